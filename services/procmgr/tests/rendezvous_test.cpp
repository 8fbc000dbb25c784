// The client rendezvous of a real process manager on its own loopback socket: transient
// managers made by program name, managed services proven by their child's token, the end
// of connections that have gone, the status table sent to watching clients, the operators'
// commands and the task programs' activity. Clients are raw sockets driven one pass at a
// time, the landed PMLink and Python peers while the loop runs on a thread of its own.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "pmlink/pmlink.h"
#include "procmgr/adminmanager.h"
#include "procmgr/alertmanager.h"
#include "procmgr/clientmanagers.h"
#include "procmgr/loadermanager.h"
#include "procmgr/reportmanager.h"
#include "rendezvous.h"
#include "testing/peer.h"

using pmtest::count;
using pmtest::RawClient;

namespace {

const char* const kHeader = "     Tag |         Program |   PID |    Status | Activity";

class RendezvousTest : public pmtest::RendezvousFixture {};

// Keeps each answer, as the operators' command client shows them.
class RecordingLink : public PMLink {
  public:
    using PMLink::PMLink;
    void commandResponse(int ok, RWEString message) override {
        calls.push_back((ok ? "OK " : "ERROR ") + message.str());
    }
    void commandDone(RWEString message) override { calls.push_back("DONE " + message.str()); }
    std::vector<std::string> calls;
};

// ---- transient clients ----

TEST_F(RendezvousTest, TransientConnectIsAnsweredOkLoggedAndTaggedWithPidAndTask) {
    RawClient withTask(port_);
    withTask.send(transient("pmlink", "4711", " TaskId=\"52\""));
    EXPECT_EQ(answered(withTask), std::vector<std::string>{"<RESPONSE Result=\"OK\"/>"});
    RawClient without(port_);
    without.send(transient("pmlink", "4712"));
    EXPECT_EQ(answered(without), std::vector<std::string>{"<RESPONSE Result=\"OK\"/>"});

    const std::string log = logText();
    EXPECT_NE(log.find(": accepted connection from: pmlink (pid=4711) (taskid=52)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(": accepted connection from: pmlink (pid=4712)\n"), std::string::npos);
    EXPECT_EQ(count(log, "accepting pmlink connection.\n"), 2u);
    ASSERT_NE(byTag("pmlink|4711|52"), nullptr);
    ASSERT_NE(byTag("pmlink|4712"), nullptr);
    EXPECT_NE(dynamic_cast<CvAdminManager*>(byTag("pmlink|4711|52")), nullptr);
    // The Tag column shows the manager's name, the program name of the tag; the PID column
    // the client's pid.
    const std::string table = pm_->statusMessage().data();
    EXPECT_EQ(count(table, "  pmlink |          pmlink |  4711 |   running | "), 1u) << table;
    EXPECT_EQ(count(table, "  pmlink |          pmlink |  4712 |   running | "), 1u) << table;

    // Gone clients take their managers with them.
    withTask.close();
    without.close();
    for (int i = 0; i < 20 && pm_->connectionCount() > 0; ++i) pm_->runPass(20);
    EXPECT_EQ(pm_->connectionCount(), 0u);
    EXPECT_EQ(byTag("pmlink|4711|52"), nullptr);
    EXPECT_EQ(byTag("pmlink|4712"), nullptr);
    EXPECT_EQ(count(logText(), "closing transient connection: pmlink|4711|52\n"), 1u);
}

TEST_F(RendezvousTest, EveryTransientNameGetsItsManagerAndProgramLabel) {
    struct Case {
        const char* process;
        const char* program;
        const std::type_info& type;
    };
    const std::vector<Case> cases{
        {"pmlink", "pmlink", typeid(CvAdminManager)},
        {"pmtop", "pmlink", typeid(CvStatusManager)},
        {"pmview", "pmlink", typeid(CvStatusManager)},
        {"erm", "ERManager", typeid(CvTrafficReportManager)},
        {"trg", "reportmaker", typeid(CvTrafficReportManager)},
        {"vrq", "vrq", typeid(CvConfigReportManager)},
        {"udr", "udrmaker", typeid(CvConfigReportManager)},
        {"cpfm", "udrmaker", typeid(CvTrafficReportManager)},
        {"pcmdm", "udrmaker", typeid(CvTrafficReportManager)},
        {"cpfc", "reportmaker", typeid(CvTrafficReportManager)},
        {"pcmdc", "reportmaker", typeid(CvTrafficReportManager)},
        {"loader", "loader", typeid(CvLoaderManager)},
        {"runproc", "runproc", typeid(CvRunProcManager)},
        {"purgetask", "purgetask", typeid(CvPurgeTaskManager)},
        {"rgz", "rgz", typeid(CvReportGroupManager)},
        {"qsx", "qsx", typeid(CvQsxManager)},
        {"notify", "notify", typeid(CvNotificationManager)},
        {"pmdeps", "pmdeps", typeid(CvLoaderManager)},
        {"agp", "agp", typeid(CvAGPManager)},
        {"eap", "eap", typeid(CvEAPManager)},
        {"eadd", "dictimporter", typeid(CvDictImporterManager)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.process);
        CvManagedProcess* m = pm_->createTransientManager(c.process, 77, 5);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(typeid(*m), c.type);
        EXPECT_EQ(std::string(m->CvManagedProcess::name().data()),
                  std::string(c.process) + "|77|5");
        EXPECT_EQ(std::string(m->program().data()), c.program);
        EXPECT_EQ(m->transient(), 1);
        pm_->addManagedProcess(m);  // owned (and deleted) by the process manager
    }
    const std::string log = logText();
    EXPECT_EQ(count(log, "accepting status manager connection.\n"), 2u);
    EXPECT_EQ(count(log, "accepting pmdeps connection.\n"), 1u);
    EXPECT_EQ(count(log, "accepting pmlink connection.\n"), 1u);
}

TEST_F(RendezvousTest, MalformedRendezvousRequestsCloseTheConnectionWithTheirReason) {
    struct Case {
        std::string sent;
        std::string logged;
    };
    const std::vector<Case> cases{
        {transient("pmlink", "0"),
         "Forcing connection to close: invalid CONNECT args for transient rendezvous: "
         "\"pmlink/0\"\n"},
        {transient("pmlink", "-3"),
         "Forcing connection to close: invalid CONNECT args for transient rendezvous: "
         "\"pmlink/-3\"\n"},
        {"<CONNECT Type=\"transient\" Pid=\"9\"/>",
         "Forcing connection to close: invalid CONNECT args for transient rendezvous: \"/9\"\n"},
        {transient("PMLINK", "9"),
         "Forcing connection to close: Unrecognized transient process name: PMLINK\n"},
        {"<COMMAND Action=\"status\"/>",
         "Forcing connection to close: rendezvous request rejected (invalid): <COMMAND"},
        {"<CONNECT Type=\"Transient\" Process=\"pmlink\" Pid=\"9\"/>",
         "Forcing connection to close: rendezvous request rejected (invalid): <CONNECT "
         "Type=\"Transient\""},
        {"<CONNECT Process=\"pmlink\" Pid=\"9\"/>",
         "Forcing connection to close: rendezvous request rejected (invalid): <CONNECT "
         "Process=\"pmlink\""},
        {managed("zz", ""),
         "Forcing connection to close: Invalid process tag for managed process rendezvous: zz\n"},
        // A large name: a bounded prefix and its size.
        {transient(std::string(100000, 'q'), "9"),
         "Forcing connection to close: Unrecognized transient process name: " +
             std::string(2048, 'q') + "... (100000 bytes)\n"},
    };
    std::vector<std::string> args{std::to_string(port_), "refuse"};
    for (const Case& c : cases) args.push_back(c.sent);
    startLoop();
    {
        tvtest::PythonPeer peer(PEER_DIR "/rendezvous_clients.py", args);
        for (const Case& c : cases) EXPECT_EQ(peer.readLine(30), "closed") << c.sent;
    }
    stopLoop();
    const std::string log = logText();
    for (const Case& c : cases) EXPECT_EQ(count(log, c.logged), 1u) << c.logged << "\n" << log;
    EXPECT_EQ(log.find("accepting pmlink connection."), std::string::npos);
    EXPECT_EQ(pm_->connectionCount(), 0u);
}

TEST_F(RendezvousTest, AConnectionWithoutRendezvousIsClosedAfterThirtySeconds) {
    pmtest::FakeMonotonic clock;  // connections are timed on it from their accept
    RawClient silent(port_);
    RawClient joined(port_);
    joined.send(transient("qsx", "31"));
    EXPECT_EQ(answered(joined).size(), 1u);
    clock.advance(29);
    pm_->runPass(20);
    EXPECT_FALSE(silent.closedByPeer(100));
    clock.advance(1.5);
    EXPECT_TRUE(closed(silent));
    EXPECT_FALSE(joined.closedByPeer(100)) << "a connection with its rendezvous stays";
    EXPECT_EQ(count(logText(), "Forcing connection to close: no rendezvous within 30s\n"), 1u);
    EXPECT_EQ(pm_->connectionCount(), 1u);
}

// ---- status viewers and task programs ----

TEST_F(RendezvousTest, StatusViewersGetTheTableAfterPassesThatChangedStateOnly) {
    for (const char* name : {"pmtop", "pmview"}) {
        SCOPED_TRACE(name);
        RawClient viewer(port_);
        viewer.send(transient(name, "606"));
        ASSERT_EQ(answered(viewer), std::vector<std::string>{"<RESPONSE Result=\"OK\"/>"});
        pm_->runPass(20);  // the rendezvous changed the table
        viewer.send("<COMMAND Action=\"status\"/>");
        std::vector<std::string> got = answered(viewer);
        ASSERT_EQ(got.size(), 1u) << "one table after the pass";
        const std::string& table = got[0];
        EXPECT_EQ(table.rfind("<RESPONSE Completed=\"", 0), 0u) << table;
        const size_t body = table.find("Result=\"OK\">");
        ASSERT_NE(body, std::string::npos) << table;
        const std::string text = table.substr(body + 12);
        EXPECT_EQ(text.rfind(std::string(kHeader), 0), 0u) << text;
        EXPECT_NE(text.find("\n" + std::string(78, '=') + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(8 - std::string(name).size(), ' ') + name +
                            " |          pmlink |   606 |   running | "),
                  std::string::npos)
            << text;
        for (int i = 0; i < 5; ++i) pm_->runPass(20);
        EXPECT_TRUE(viewer.frames(100).empty()) << "no change, no table";
        RawClient other(port_);  // a change: another client joins
        other.send(transient("agp", "1"));
        EXPECT_EQ(answered(other).size(), 1u);
        pm_->runPass(20);
        EXPECT_EQ(viewer.frames(200).size(), 1u);
        viewer.send("<COMMAND Action=\"stop\"/>");
        pm_->runPass(20);
    }
    EXPECT_EQ(count(logText(), "Invalid action: stop\n"), 2u);
}

TEST_F(RendezvousTest, TaskProgramsReportTheirActivityIntoTheTable) {
    startLoop();
    {
        PMLink runproc("runproc", std::to_string(port_), "transient");
        EXPECT_EQ(runproc.connect(), 1);
        runproc.setActivity("purging");
        PMLink qsx("qsx", std::to_string(port_), "transient");
        EXPECT_EQ(qsx.connect(), 1);
        qsx.send("<COMMAND Type=\"name\" Activity=\"x\"/>");
        qsx.setActivity("study 4");
        tvtest::sleepMillis(300);
        stopLoop();
        for (int i = 0; i < 50; ++i) {
            if (std::string(pm_->statusMessage().data()).find("study 4") != std::string::npos)
                break;
            pm_->runPass(20);
        }
        const std::string table = pm_->statusMessage().data();
        const std::string pid = std::to_string(::getpid());
        const std::string shown = RWEString::format("%5d", ::getpid()).data();
        EXPECT_NE(table.find(" runproc |         runproc | " + shown + " |   running | purging"),
                  std::string::npos)
            << table;
        EXPECT_NE(table.find("     qsx |             qsx | " + shown + " |   running | study 4"),
                  std::string::npos)
            << table;
        ASSERT_NE(byTag("runproc|" + pid), nullptr);
    }
    EXPECT_EQ(count(logText(), "unrecognized command from qsx: Type = \"name\"\n"), 1u);
    RawClient raw(port_);
    raw.send(transient("runproc", "8"));
    EXPECT_EQ(answered(raw).size(), 1u);
    raw.send("<COMMAND Type=\"name\"/>");
    for (int i = 0; i < 5; ++i) pm_->runPass(20);
    EXPECT_EQ(count(logText(), "unrecognized command from runproc: Type = \"name\"\n"), 1u);
}

// ---- the operators' commands ----

TEST_F(RendezvousTest, StartAllIsAnsweredAtOncePerActionAndDoneAndCheckSeesItRunning) {
    CvPMSwitches s = quiet();
    s.sentry = true;
    build(s, "");
    startLoop();
    RecordingLink link("pmlink", std::to_string(port_), "transient");
    ASSERT_EQ(link.connect(), 1);
    link.send("<COMMAND Action=\"check\"/>");
    while (link.calls.size() < 3) ASSERT_EQ(link.select(20000), 1);
    EXPECT_EQ(link.calls, (std::vector<std::string>{"OK ", "ERROR Telvora is not running.",
                                                    "DONE check: Done"}));
    link.calls.clear();

    link.send("<COMMAND Action=\"start\" Set=\"ALL\"/>");
    while (link.calls.empty() || link.calls.back().rfind("DONE", 0) != 0)
        ASSERT_EQ(link.select(60000), 1) << "no DONE after " << link.calls.size() << " answers";
    ASSERT_GE(link.calls.size(), 3u);
    EXPECT_EQ(link.calls.front(), "OK system start in progress");
    EXPECT_EQ(link.calls.back(), "DONE start ALL");
    // One answer per action as it begins, the group's close action last.
    size_t processing = 0;
    for (size_t i = 1; i + 2 < link.calls.size(); ++i) {
        EXPECT_EQ(link.calls[i].rfind("OK processing: (", 0), 0u) << link.calls[i];
        ++processing;
    }
    EXPECT_EQ(link.calls[link.calls.size() - 2], "OK processing: start ALL");
    EXPECT_EQ(count(pmtest::joined(link.calls), "OK processing: (fx)"), 1u)
        << pmtest::joined(link.calls);
    link.calls.clear();

    link.send("<COMMAND Action=\"start\"/>");
    ASSERT_EQ(link.select(20000), 1);
    // (the client's reader drops the trailing line end; the frame holds it, as the raw
    // client's test shows)
    EXPECT_EQ(link.calls, std::vector<std::string>{
                              "ERROR Error. Start command failed: unrecognized start command:"});
    link.calls.clear();

    // Every service up (the sentry configured): one DONE.
    link.send("<COMMAND Action=\"check\"/>");
    ASSERT_EQ(link.select(20000), 1);
    EXPECT_EQ(link.select(500), 0) << "nothing after the DONE";
    EXPECT_EQ(link.calls, std::vector<std::string>{"DONE check: Telvora is running."});
    stopLoop();
    const std::string log = logText();
    EXPECT_EQ(count(log, ": start ALL\n") - count(log, "action: start ALL\n"), 1u) << log;
    EXPECT_EQ(count(log, "CMD   OK: system start in progress\n"), 1u);
    EXPECT_EQ(count(log, "CMD FAIL: Error. Start command failed: unrecognized start command: \n"),
              1u);
    EXPECT_EQ(count(log, "sending DONE to client...\n"), 3u);
    EXPECT_GE(processing, 4u);
}

TEST_F(RendezvousTest, CommandSetsFailuresAndTheStatusListing) {
    build(quiet(), "");
    RawClient admin(port_);
    admin.send(transient("pmlink", "5"));
    ASSERT_EQ(answered(admin).size(), 1u);
    struct Case {
        std::string sent;
        const char* answer;  // a part of the one answer; null: nothing is answered
    };
    // A large set name and a large action reach the log as a bounded prefix and their size.
    const std::string large(100000, 'q');
    const std::string shown = std::string(2048, 'q') + "... (100000 bytes)";
    const std::vector<Case> cases{
        {"<COMMAND Action=\"stop\" Set=\"" + large + "\"/>",
         "Result=\"ERROR\">Error. Stop command failed: unrecognized stop command: qqqq"},
        {"<COMMAND Action=\"" + large + "\"/>", nullptr},
        {"<COMMAND Action=\"start\"/>",
         "Result=\"ERROR\">Error. Start command failed: unrecognized start command: \n<"},
        {"<COMMAND Action=\"resume\" Set=\"xyz\"/>",
         "Result=\"ERROR\">Error. Resume command failed: unrecognized resume command: xyz\n<"},
        {"<COMMAND Action=\"suspend\" Set=\"q\"/>",
         "Result=\"ERROR\">Error. Suspend command failed: unrecognized suspend command: q\n<"},
        {"<COMMAND Action=\"stop\" Set=\"nothing\"/>",
         "Result=\"ERROR\">Error. Stop command failed: unrecognized stop command: nothing\n<"},
        {"<COMMAND Action=\"pause\" Set=\"sn\"/>", nullptr},
        {"<COMMAND Action=\"Start\" Set=\"all\"/>", nullptr},
        {"<QUERY/>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.substr(0, 80));
        admin.send(c.sent);
        if (!c.answer) {
            for (int i = 0; i < 5; ++i) pm_->runPass(20);
            EXPECT_TRUE(admin.frames(100).empty());
            continue;
        }
        const std::vector<std::string> got = answered(admin);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].find(c.answer), std::string::npos) << got[0];
    }
    admin.send("<COMMAND Action=\"status\"/>");
    const std::vector<std::string> listing = answered(admin);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].rfind(std::string(kHeader), 0), 0u) << listing[0];
    EXPECT_NE(listing[0].find("\n      fx |      DataServer |       |           | "),
              std::string::npos)
        << listing[0];
    EXPECT_NE(listing[0].find("  pmlink |          pmlink |     5 |   running | stop nothing "),
              std::string::npos)
        << "the activity is the last queued command; status leaves it\n"
        << listing[0];
    const std::string log = logText();
    EXPECT_EQ(count(log, "Invalid action: pause\n"), 1u);
    EXPECT_EQ(count(log, "Invalid action: Start\n"), 1u);
    EXPECT_EQ(count(log, "unrecognized command format: <QUERY/>\n"), 1u) << log;
    EXPECT_EQ(count(log, "CMD FAIL:"), 1u) << "only a start writes the CMD lines";
    EXPECT_EQ(count(log, "unrecognized stop command: " + shown + "\n"), 1u);
    EXPECT_EQ(count(log, ": stop " + std::string(2048 - 5, 'q') + "... (100005 bytes)\n"), 1u);
    EXPECT_EQ(count(log, "Invalid action: " + shown + "\n"), 1u);
    EXPECT_LT(log.size(), 64u * 1024);
}

TEST_F(RendezvousTest, TheStatusColumnShowsSuspendedRunningOrNothing) {
    auto* sentry = new CvSentryManager("sn", *pm_);
    pm_->addManagedProcess(sentry);
    pmwire::Attached wire(*sentry, *pm_);
    auto rowOf = [&](const std::string& tag) {
        const std::string table = pm_->statusMessage().data();
        const size_t at = table.find("\n" + std::string(8 - tag.size(), ' ') + tag + " |");
        return at == std::string::npos ? std::string()
                                       : table.substr(at + 1, table.find('\n', at + 1) - at - 1);
    };
    EXPECT_EQ(rowOf("sn"),
              "      sn |          sentry |       |           |                               ");
    ASSERT_EQ(sentry->suspend(), 1);
    EXPECT_EQ(rowOf("sn"),
              "      sn |          sentry |       | suspended |                               ");
    ASSERT_EQ(sentry->resume(), 1);
    EXPECT_EQ(rowOf("sn"),
              "      sn |          sentry |       |           |                               ");
    // An activity is cut at 80 characters.
    RawClient task(port_);
    task.send(transient("eap", "3"));
    ASSERT_EQ(answered(task).size(), 1u);
    task.send("<COMMAND Type=\"Name\" Activity=\"" + std::string(100, 'a') + "\"/>");
    for (int i = 0; i < 5; ++i) pm_->runPass(20);
    EXPECT_EQ(rowOf("eap"),
              "     eap |             eap |     3 |   running | " + std::string(80, 'a'));
    wire.detach();
}

// ---- managed services ----

TEST_F(RendezvousTest, AManagedRendezvousNeedsTheChildsTokenAndOneConnectionAtATime) {
    CvPMSwitches s = quiet();
    s.thresholdWatch = true;
    build(s, "");
    CvManagedProcess* sa = service("sa");
    ASSERT_NE(sa, nullptr);
    ASSERT_EQ(sa->start(), 1);
    std::string token;
    ASSERT_TRUE(tvtest::eventually([&] { return !(token = tokenOf(sa->pid())).empty(); }));
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(std::getenv("CV_PM_TOKEN"), nullptr) << "cvpm keeps no token of its own";

    for (const std::string& sent :
         {managed("sa", ""), managed("sa", token.substr(1) + "0"), managed("sa", "x")}) {
        SCOPED_TRACE(sent);
        RawClient stranger(port_);
        stranger.send(sent);
        EXPECT_TRUE(closed(stranger));
    }
    EXPECT_EQ(count(logText(),
                    "Forcing connection to close: Unauthorised rendezvous attempted "
                    "by: sa\n"),
              3u);
    EXPECT_FALSE(sa->connected());

    RawClient first(port_);
    first.send(managed("sa", token));
    EXPECT_EQ(answered(first), std::vector<std::string>{"<RESPONSE Result=\"OK\"/>"});
    EXPECT_TRUE(sa->connected());
    RawClient second(port_);
    second.send(managed("sa", token));
    EXPECT_TRUE(closed(second));
    EXPECT_EQ(
        count(logText(), "Forcing connection to close: Duplicate rendezvous attempted by: sa\n"),
        1u);
    first.close();
    for (int i = 0; i < 20 && sa->connected(); ++i) pm_->runPass(20);
    EXPECT_FALSE(sa->connected());
    EXPECT_EQ(service("sa"), sa) << "a service manager outlives its connection";
    EXPECT_EQ(count(logText(), "closing managed connection: sa\n"), 1u);
    RawClient third(port_);
    third.send(managed("sa", token));
    EXPECT_EQ(answered(third), std::vector<std::string>{"<RESPONSE Result=\"OK\"/>"});
    EXPECT_EQ(count(logText(), "accepted connection from: sa\n"), 2u);

    // A new child gets a new token; the old one proves nothing.
    third.close();
    sa->stop();
    ASSERT_TRUE(reaped(sa));
    ASSERT_EQ(sa->start(), 1);
    std::string renewed;
    ASSERT_TRUE(tvtest::eventually([&] { return !(renewed = tokenOf(sa->pid())).empty(); }));
    EXPECT_NE(renewed, token);
    RawClient stale(port_);
    stale.send(managed("sa", token));
    EXPECT_TRUE(closed(stale));
    EXPECT_EQ(logText().find(token), std::string::npos) << "a token never reaches the log";
    EXPECT_EQ(logText().find(renewed), std::string::npos);
}

// ---- reliability ----

TEST_F(RendezvousTest, TwentyClientsComeAndGoWhileAStartAllRuns) {
    build(everything(), "");
    std::string failure;
    std::mutex guard;
    looping_ = true;
    loop_ = std::thread([&] {
        try {
            pm_->startAll(nullptr);
            while (looping_.load()) pm_->runPass(20);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(guard);
            failure = e.what();
        }
    });
    {
        tvtest::PythonPeer peer(PEER_DIR "/rendezvous_clients.py",
                                {std::to_string(port_), "crowd", "20"});
        EXPECT_EQ(peer.readLine(90), "ok");
    }
    tvtest::sleepMillis(500);
    stopLoop();
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(passUntil([&] { return !pm_->actionInProgress() && pm_->connectionCount() == 0; }));
    EXPECT_EQ(pmtest::joined(processNames()), "tm sc al fx sn sa ag eh pab pas")
        << "every transient manager went with its connection";
    const std::string log = logText();
    EXPECT_EQ(count(log, "closing transient connection: pmlink|"), 20u);
    EXPECT_EQ(log.find("not found. Addr"), std::string::npos);
    EXPECT_EQ(log.find("Found duplicate process"), std::string::npos);
    EXPECT_EQ(log.find("shutting down from failure"), std::string::npos);
}

}  // namespace
