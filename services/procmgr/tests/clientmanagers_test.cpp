// The status viewers' manager (subscription, the answers as character data, the bounded
// output queue that never waits and never cuts a frame), the sentry's manager (started
// through scripts/sentry.sh with a sentry stand-in, commanded over its connection) and
// the task programs' activity managers, each attached to one end of a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pmfixture.h"
#include "pmwire.h"
#include "procmgr/clientmanagers.h"
#include "procmgr/reportmanager.h"

using pmtest::count;
using pmwire::Attached;
using pmwire::frames;

namespace {

class ClientManagersTest : public pmtest::PMFixture {};

std::string table(char fill, size_t size) {
    return "     Tag |         Program |   PID |    Status | Activity\n" + std::string(size, fill);
}

// The text as the character data at the end of an answer.
std::string asContent(const std::string& text) {
    std::string s(1, '>');
    s.append(text);
    s.append("</RESPONSE>");
    return s;
}

}  // namespace

// ---- status viewers ----

TEST_F(ClientManagersTest, AStatusRequestSubscribesAndTheTableComesAsCharacterData) {
    CvStatusManager viewer("pmview|321", *pm_);
    EXPECT_EQ(viewer.name(), "pmview");
    EXPECT_EQ(viewer.program(), "pmlink");
    EXPECT_EQ(viewer.transient(), 1);
    EXPECT_EQ(CvStatusManager("pmtop", *pm_).name(), "pmtop");
    Attached client(viewer, *pm_);
    pm_->updateClients();
    client.fromClient(*pm_, "<COMMAND Action=\"status\"/>");
    EXPECT_EQ(viewer.action(), "status");
    EXPECT_EQ(pm_->stateHasChanged(), 1);
    EXPECT_TRUE(client.answers(200).empty()) << "nothing at subscription";

    viewer.send(table('x', 3) + "a<b&c");
    viewer.sendFailure("bad");
    viewer.sendDone("over");
    const std::vector<std::string> got = client.answers();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].find("<RESPONSE Completed=\""), 0u) << got[0];
    const char* results[] = {"OK", "ERROR", "DONE"};
    // The table is the character data exactly, from its first blank (no indentation).
    const std::string texts[] = {table('x', 3) + "a&lt;b&amp;c", "bad", "over"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].find("<RESPONSE Completed=\""), 0u) << got[i];
        const std::string tail = "\" Result=\"" + std::string(results[i]) + "\">" + texts[i] + "</RESPONSE>";
        EXPECT_EQ(got[i].size() - got[i].find(tail), tail.size()) << got[i];
    }
}

TEST_F(ClientManagersTest, OtherActionsAndElementsAreOnlyLogged) {
    CvStatusManager viewer("pmview|1", *pm_);
    Attached client(viewer, *pm_);
    const std::string large = "<FOO A=\"" + std::string(100000, 'a') + "\"/>";
    for (const std::string& sent : {std::string("<COMMAND Action=\"stop\"/>"), std::string("<COMMAND/>"),
                                    std::string("<FOO A=\"1\"/>"), large})
        client.fromClient(*pm_, sent);
    EXPECT_TRUE(client.answers(200).empty());
    EXPECT_EQ(viewer.action(), "");
    EXPECT_TRUE(client.connection->ok());
    const std::string log = logText();
    EXPECT_NE(log.find("Invalid action: stop\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid action: \n"), std::string::npos) << log;
    EXPECT_NE(log.find("unrecognized command format: <FOO A=\"1\""), std::string::npos) << log;
    // A large element: a bounded prefix and its size.
    EXPECT_NE(log.find("unrecognized command format: <FOO A=\"" + std::string(2048 - 8, 'a') + "... ("),
              std::string::npos);
    EXPECT_LT(log.size(), 16u * 1024);
    // Without a connection nothing is written and nothing fails.
    CvStatusManager alone("pmview|2", *pm_);
    alone.send("t");
    alone.sendDone("t");
    EXPECT_EQ(alone.queuedBytes(), 0u);
}

TEST_F(ClientManagersTest, AViewerThatDoesNotReadNeverDelaysTheOthersAndIsDroppedAtTheBound) {
    CvStatusManager stuck("pmview|1", *pm_);
    CvStatusManager slow("pmview|2", *pm_);
    CvStatusManager reader("pmtop|3", *pm_);
    Attached a(stuck, *pm_), b(slow, *pm_), c(reader, *pm_);
    const size_t size = 200 * 1024;
    std::string slowBytes;
    size_t sentTables = 0;
    // Tables go to all three until the one that never reads is over the bound; the slow
    // one reads only every third table, the reader every one.
    while (a.connection->ok() && sentTables < 40) {
        const std::string t = table(static_cast<char>('a' + sentTables % 26), size);
        stuck.send(t);
        slow.send(t);
        reader.send(t);
        ++sentTables;
        std::string rest;
        const std::vector<std::string> got = frames(pmwire::arrivedWithin(c.pair.far, 2000), &rest);
        // The reader's socket takes each table at once or the next pass drains it.
        std::string more = rest;
        for (int i = 0; i < 50 && !more.empty() && frames(more).empty(); ++i) {
            reader.drain();
            more += pmwire::arrivedWithin(c.pair.far, 100);
        }
        const std::vector<std::string> all = got.empty() ? frames(more) : got;
        ASSERT_EQ(all.size(), 1u) << "table " << sentTables;
        EXPECT_NE(all[0].find(t.substr(t.size() - 10)), std::string::npos);
        if (sentTables % 3 == 0) slowBytes += pmwire::arrivedWithin(b.pair.far, 10);
        slow.drain();
    }
    EXPECT_EQ(a.connection->ok(), 0) << "dropped after " << sentTables << " tables";
    EXPECT_GT(sentTables, 1024u * 1024u / size) << "not before the bound";
    EXPECT_EQ(count(logText(), "Forcing connection to close: status viewer is not reading\n"), 1u);
    EXPECT_TRUE(b.connection->ok());
    EXPECT_TRUE(c.connection->ok());
    stuck.send("after");  // nothing, no failure
    EXPECT_EQ(stuck.queuedBytes(), 0u);

    // The slow one gets every table, whole and in order, as its socket drains.
    for (int i = 0; i < 400 && slow.queuedBytes() > 0; ++i) {
        slowBytes += pmwire::arrivedWithin(b.pair.far, 20);
        slow.drain();
    }
    slowBytes += pmwire::arrivedWithin(b.pair.far, 200);
    std::string rest;
    const std::vector<std::string> got = frames(slowBytes, &rest);
    EXPECT_TRUE(rest.empty()) << rest.size() << " bytes of a cut frame";
    ASSERT_EQ(got.size(), sentTables);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NE(got[i].find(asContent(table(static_cast<char>('a' + i % 26), size))),
                  std::string::npos)
            << i;
}

TEST_F(ClientManagersTest, TwentyViewersThreeNeverReadingWhileAReportProgramAsksAHundredTimes) {
    // Each pass serves the report program's request, then sends every subscribed viewer the
    // table and drains the queues, as the loop's status step does.
    CvReportManager report("trg|9", *pm_, "reportmaker");
    Attached program(report, *pm_);
    std::vector<std::unique_ptr<CvStatusManager>> viewers;
    std::vector<std::unique_ptr<Attached>> ends;
    std::vector<std::string> bytes(20);
    for (int i = 0; i < 20; ++i) {
        viewers.push_back(std::make_unique<CvStatusManager>("pmview|" + std::to_string(i), *pm_));
        ends.push_back(std::make_unique<Attached>(*viewers.back(), *pm_));
        ends.back()->fromClient(*pm_, "<COMMAND Action=\"status\"/>");
        ASSERT_EQ(viewers.back()->action(), "status");
    }
    const size_t size = 30 * 1024;
    for (int pass = 0; pass < 100; ++pass) {
        program.pair.send(pmwire::frame("<COMMAND Type=\"BlockOnDataLoad\"/>"));
        pm_->dispatch(100);
        const std::string t = table(static_cast<char>('a' + pass % 26), size);
        for (auto& v : viewers) {
            v->send(t);
            v->drain();
        }
        const std::vector<std::string> answer = program.answers(1000);
        ASSERT_EQ(answer.size(), 1u) << "pass " << pass;
        EXPECT_NE(answer[0].find("Blocked=\"0\""), std::string::npos);
        for (int i = 3; i < 20; ++i) bytes[i] += pmwire::arrivedWithin(ends[i]->pair.far, 0);
    }
    for (int round = 0; round < 200; ++round) {
        size_t left = 0;
        for (int i = 3; i < 20; ++i) {
            viewers[i]->drain();
            left += viewers[i]->queuedBytes();
            bytes[i] += pmwire::arrivedWithin(ends[i]->pair.far, 0);
        }
        if (left == 0) break;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ends[i]->connection->ok(), 0) << i;
    EXPECT_EQ(count(logText(), "Forcing connection to close: status viewer is not reading\n"), 3u);
    for (int i = 3; i < 20; ++i) {
        EXPECT_TRUE(ends[i]->connection->ok()) << i;
        std::string rest;
        const std::vector<std::string> got = frames(bytes[i], &rest);
        EXPECT_TRUE(rest.empty()) << i;
        ASSERT_EQ(got.size(), 100u) << i;
        for (size_t k = 0; k < got.size(); ++k)
            ASSERT_NE(got[k].find(asContent(table(static_cast<char>('a' + k % 26), size))),
                      std::string::npos)
                << i << " " << k;
    }
}

// ---- the sentry ----

class SentryTest : public ClientManagersTest {
  protected:
    void SetUp() override {
        ClientManagersTest::SetUp();
        std::filesystem::copy_file(std::string(PEER_DIR) + "/../../../scripts/sentry.sh",
                                   dir_.file("bin/sentry.sh"));
        // The sentry stand-in: records its pid and arguments, then waits for its signal.
        script("bin/sentry", "echo \"$$ $*\" >> " + dir_.file("sentry.run") + "\nexec sleep 60");
    }
};

TEST_F(SentryTest, StartRunsTheScriptWhichBecomesTheSentryAndSigtermEndsIt) {
    tvtest::EnvVar def("SENTRY_DEF", std::string("/control/a b.def"));
    tvtest::EnvVar ld("SENTRY_LOG_DIR", std::nullopt);
    tvtest::EnvVar cp("SENTRY_COMMANDER", std::nullopt);
    tvtest::EnvVar cv("SENTRY_CVPM", std::nullopt);
    tvtest::EnvVar prog("SENTRY_PROGRAM", std::nullopt);
    auto* sentry = new CvSentryManager("sn", *pm_);
    pm_->addManagedProcess(sentry);
    EXPECT_EQ(sentry->program(), "sentry");
    ASSERT_EQ(sentry->start(), 1);
    const int pid = sentry->pid();
    EXPECT_EQ(sentry->start(), 0) << "a second start forks nothing";
    EXPECT_EQ(sentry->pid(), pid);
    ASSERT_TRUE(tvtest::eventually([&] { return !recorded("sentry.run").empty(); }));
    EXPECT_EQ(recorded("sentry.run"),
              std::to_string(pid) + " -def /control/a b.def -exitWhenOrphaned\n")
        << "the script's process is the sentry itself";
    EXPECT_NE(logText().find("(sn) started.\n"), std::string::npos);
    EXPECT_EQ(sentry->stop(), 1);
    EXPECT_TRUE(reaped(sentry));
    EXPECT_NE(logText().find("(sn) process terminated:  stopped by signal := 15\n"), std::string::npos)
        << logText();
    EXPECT_EQ(sentry->stop(), 0);
}

TEST_F(SentryTest, CommandsGoOverTheSentrysConnectionOnceItHasConnected) {
    auto* sentry = new CvSentryManager("sn", *pm_);
    pm_->addManagedProcess(sentry);
    ASSERT_EQ(sentry->start(), 1);
    for (int (CvSentryManager::*op)() : {&CvSentryManager::suspend, &CvSentryManager::pause,
                                         &CvSentryManager::halt, &CvSentryManager::resume})
        EXPECT_EQ((sentry->*op)(), 0) << "not connected yet";
    EXPECT_EQ(sentry->suspended(), 0);
    Attached link(*sentry, *pm_);
    EXPECT_EQ(sentry->suspend(), 1);
    EXPECT_EQ(sentry->suspended(), 1);
    EXPECT_EQ(sentry->pause(), 1);
    EXPECT_EQ(sentry->halt(), 1);
    EXPECT_EQ(sentry->suspended(), 1);
    EXPECT_EQ(sentry->resume(), 1);
    EXPECT_EQ(sentry->suspended(), 0) << "resume clears the flag after a halt";
    const std::vector<std::string> got = link.answers();
    EXPECT_EQ(got, (std::vector<std::string>{"<COMMAND Action=\"suspend\"/>",
                                             "<COMMAND Action=\"suspend\"/>",
                                             "<COMMAND Action=\"halt\"/>",
                                             "<COMMAND Action=\"resume\"/>"}));
    link.pair.closeFar();
    pm_->dispatch(500);
    EXPECT_EQ(sentry->halt(), 0) << "the connection has gone";
    link.detach();
}

// ---- task programs ----

TEST_F(ClientManagersTest, TaskProgramsReportTheirActivity) {
    CvEAPManager eap("eap|55|8", *pm_);
    CvAGPManager agp("agp|56", *pm_);
    CvDictImporterManager eadd("eadd|57", *pm_);
    struct Label {
        CvActivityManager* m;
        const char* name;
        const char* program;
    } labels[] = {{&eap, "eap", "eap"}, {&agp, "agp", "agp"}, {&eadd, "eadd", "dictimporter"}};
    for (const Label& l : labels) {
        EXPECT_EQ(l.m->name(), l.name);
        EXPECT_EQ(l.m->program(), l.program);
        EXPECT_EQ(l.m->transient(), 1);
        EXPECT_EQ(l.m->start() + l.m->stop() + l.m->running() + l.m->suspend(), 0);
    }
    Attached client(eap, *pm_);
    pm_->updateClients();
    client.fromClient(*pm_, "<COMMAND Type=\"Name\" Activity=\"docpublisher\"/>");
    EXPECT_EQ(eap.activity(), "docpublisher");
    EXPECT_EQ(pm_->stateHasChanged(), 1);
    client.fromClient(*pm_, "<COMMAND Type=\"Name\"/>");
    EXPECT_EQ(eap.activity(), "");
    client.fromClient(*pm_, "<COMMAND Type=\"Name\" Activity=\"x\"/>");
    pm_->updateClients();
    for (const char* sent : {"<COMMAND Type=\"name\" Activity=\"y\"/>", "<COMMAND Activity=\"y\"/>",
                             "<NAME Type=\"Name\" Activity=\"y\"/>"})
        client.fromClient(*pm_, sent);
    EXPECT_EQ(eap.activity(), "x");
    EXPECT_EQ(pm_->stateHasChanged(), 0);
    EXPECT_TRUE(client.answers(200).empty()) << "no answers";

    Attached importer(eadd, *pm_);
    importer.fromClient(*pm_, "<COMMAND Type=\"name\"/>");
    const std::string log = logText();
    EXPECT_NE(log.find("unrecognized command from dictimporter: Type = \"name\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("unrecognized command from eap: Type = \"name\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("unrecognized command from eap: Type = \"\"\n"), std::string::npos) << log;
    EXPECT_EQ(count(log, "unrecognized command"), 3u) << log;
}
