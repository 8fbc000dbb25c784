// The load/report conflict table and the managers of the data-loading clients inside a
// real process manager (its daily log in a scratch folder): overlaps, the load and report
// checks, the stops through the task controller, the trace lines (CVPMTRACE is set for
// this program), the notices of finished loads on real socket pairs, the loader manager's
// commands and bulk inserts, and the dependency data-set reader.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "procmgr/dataconflict.h"
#include "procmgr/loadermanager.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"
#include "procmgr/reportmanager.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testing/thrown.h"

using tvtest::EnvVar;
using tvtest::ScratchDir;

namespace {

RWTime at(const char* text) {
    return GetDate(text, "%Y-%m-%d %H:%M:%S").time();
}

// A process manager whose task stops are recorded; a stop of the task `failOn` fails.
class RecordingPM : public CvProcessManager {
  public:
    void stopTask(int taskId) override {
        stopped.push_back(taskId);
        if (taskId == failOn) throw CvException("fx DataServer unavailable.");
    }
    std::vector<int> stopped;
    int failOn = -1000;
};

// The payloads of the frames in the bytes.
std::vector<std::string> frames(const std::string& bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint32_t length;
        std::memcpy(&length, bytes.data() + at + 4, 4);
        length = ntohl(length);
        if (at + 8 + length > bytes.size()) break;
        out.push_back(bytes.substr(at + 8, length));
        at += 8 + length;
    }
    return out;
}

// What arrives at the far end within the time.
std::string arrivedWithin(int fd, int millis) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, millis) <= 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

std::string frame(const std::string& text) {
    const uint32_t n = htonl(static_cast<uint32_t>(text.size()));
    return std::string{'\4', '\0', '\0', '\0'} + std::string(reinterpret_cast<const char*>(&n), 4) + text;
}

SmartPtr<CvXMLElement> element(const std::string& text) {
    CvXMLElement* e = CvXMLio::elementFromString(text.c_str());
    EXPECT_NE(e, nullptr) << text;
    return SmartPtr<CvXMLElement>(e);
}

// A client connection of a manager over a socket pair; the manager is detached before
// the connection goes, as the process manager does.
struct Attached {
    Attached(CvManagedProcess& m, CvProcessManager& pm) : manager(m) {
        connection = std::make_unique<CvProcessConnection>(pair.releaseNear(), &pm.dispatcher(), pm);
        manager.setConnection(connection.get());
        greeting = pair.received();
    }
    ~Attached() {
        if (manager.connection() == connection.get()) manager.setConnection(nullptr);
    }
    std::vector<std::string> answers(int millis = 300) { return frames(arrivedWithin(pair.far, millis)); }

    CvManagedProcess& manager;
    tvtest::Pair pair;
    std::unique_ptr<CvProcessConnection> connection;
    std::string greeting;
};

// A notification manager that also records, into a shared list, the order it was served in.
class OrderedNotifier : public CvNotificationManager {
  public:
    OrderedNotifier(const char* tag, CvProcessManager& pm, std::vector<std::string>& order)
        : CvNotificationManager(tag, pm), _order(order) {}
    void send(const RWEString& message) override {
        _order.push_back(name().str() + ":" + message.str());
        CvNotificationManager::send(message);
    }

  private:
    std::vector<std::string>& _order;
};

class ConflictTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"DBUSER", "DBSID", "FX_DS_PORT", "RS_DS_PORT", "ZANDOR_HOME",
                                 "PM_LOGS", "RG_LOGS", "TASKLOG"})
            env_.push_back(std::make_unique<EnvVar>(name, dir_.str()));
        pm_ = std::make_unique<RecordingPM>();
        std::vector<std::string> words{"cvpm", "-service", "0", "-l", dir_.file("L")};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        pm_->startup(args);
    }
    void TearDown() override { pm_.reset(); }

    std::string logText() {
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename().string().rfind("L.", 0) == 0)
                return tvtest::readText(e.path().string());
        return "";
    }
    CvDataConflict& table() { return pm_->dataConflict(); }

    ScratchDir dir_;
    std::vector<std::unique_ptr<EnvVar>> env_;
    std::unique_ptr<RecordingPM> pm_;
};

}  // namespace

TEST_F(ConflictTest, OverlapsOfClosedRangesSourcesAndKeys) {
    CvManagedProcess loader("loader|1", *pm_);
    CvManagedProcess report("rpt|2", *pm_);
    struct Case {
        const char* loadKey;
        int loadSource;
        const char* reportKey;
        int reportSource;
        const char* reportStart;
        const char* reportEnd;
        int expected;
    } cases[] = {
        {"K", 7, "K", 7, "2024-03-15 11:00:00", "2024-03-15 12:00:00", 1},  // touching
        {"K", 7, "K", 7, "2024-03-15 11:00:01", "2024-03-15 12:00:00", 0},
        {"K", 7, "K", 7, "2024-03-15 09:00:00", "2024-03-15 10:00:00", 1},  // touching before
        {"K", 7, "K", 7, "2024-03-15 09:00:00", "2024-03-15 09:59:59", 0},
        {"K", 7, "K", 7, "2024-03-15 10:15:00", "2024-03-15 10:30:00", 1},  // inside
        {"K", 7, "K", -1, "2024-03-15 10:00:00", "2024-03-15 11:00:00", 1},
        {"K", -1, "K", 7, "2024-03-15 10:00:00", "2024-03-15 11:00:00", 1},
        {"K", 7, "K", 8, "2024-03-15 10:00:00", "2024-03-15 11:00:00", 0},
        {"K", 7, "k", 7, "2024-03-15 10:00:00", "2024-03-15 11:00:00", 0},
        {"K", 7, "K ", 7, "2024-03-15 10:00:00", "2024-03-15 11:00:00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reportKey) + "/" + std::to_string(c.reportSource) + " " +
                     c.reportStart);
        CvLoadDataDepend l(&loader, c.loadSource, c.loadKey, at("2024-03-15 10:00:00"),
                           at("2024-03-15 11:00:00"));
        CvReportDataDepend r(&report, 99, c.reportSource, c.reportKey, at(c.reportStart),
                             at(c.reportEnd));
        EXPECT_EQ(l.overlap(r), c.expected);
        EXPECT_EQ(r.overlap(l), c.expected);
        // The table's checks count the same pair.
        table().addLoadDataDepend(&loader, c.loadSource, c.loadKey, at("2024-03-15 10:00:00"),
                                  at("2024-03-15 11:00:00"));
        table().addReportDataDepend(&report, 99, c.reportSource, c.reportKey, at(c.reportStart),
                                    at(c.reportEnd));
        EXPECT_EQ(table().reportDataDepend(&report), c.expected);
        EXPECT_EQ(table().loadDataDepend(&loader), c.expected);
        EXPECT_EQ(table().clearAll(), 1);
    }
    EXPECT_EQ(pm_->stopped.size(), 5u);
}

TEST_F(ConflictTest, TheBaseAndTheTextForms) {
    CvManagedProcess owner("o", *pm_);
    CvDataDepend bare(&owner);
    EXPECT_EQ(bare.loaderSourceId(), -1);
    EXPECT_EQ(bare.taskId(), -1);
    EXPECT_FALSE(bare.start().isValid());
    EXPECT_EQ(bare.fullKey(), "");
    CvReportDataDepend r(&owner, 17, 3, "cell_hourly", at("2007-04-09 15:00:00"),
                         at("2007-04-09 14:00:00"));
    EXPECT_EQ(r.taskId(), 17);
    EXPECT_EQ(r.cData(), "cell_hourly|2007-04-09 15:00:00|2007-04-09 14:00:00|3")
        << "start after end is kept as given";
    EXPECT_TRUE(bare.isEqual(&r)) << "entries of one owner are equal";
    EXPECT_EQ(bare.compareTo(&r), 0);
    EXPECT_EQ(bare.hash(), r.hash());
    CvManagedProcess other("p", *pm_);
    CvDataDepend another(&other);
    EXPECT_FALSE(another.isEqual(&r));
    EXPECT_NE(another.compareTo(&r), 0);

    CvConnectionId a(12, 30), b(12, 31), c(13, 1);
    EXPECT_EQ(a.description(), "12/30");
    EXPECT_LT(a.compareTo(&b), 0);
    EXPECT_LT(b.compareTo(&c), 0);
    CvConnectionId same(12, 30);
    EXPECT_TRUE(a.isEqual(&same));
    EXPECT_FALSE(a.isEqual(&b));
    EXPECT_EQ(a.hash(), 42u);
}

TEST_F(ConflictTest, LoadCheckCountsEveryPairAndStopsEachTaskOnceInAscendingOrder) {
    CvManagedProcess loader("loader|1", *pm_);
    CvManagedProcess otherLoader("loader|9", *pm_);
    CvManagedProcess reportA("rpt|2", *pm_);
    CvManagedProcess reportB("rpt|3", *pm_);
    ASSERT_NE(std::getenv("CVPMTRACE"), nullptr) << "ctest sets CVPMTRACE for this program";
    tvtest::CaptureStdout out;
    table().addReportDataDepend(&reportA, 52, -1, "K", at("2024-03-15 10:00:00"),
                                at("2024-03-15 10:30:00"));
    table().addReportDataDepend(&reportB, 52, 7, "K", at("2024-03-15 10:30:00"),
                                at("2024-03-15 12:00:00"));
    table().addReportDataDepend(&reportB, 7, 7, "K", at("2024-03-15 09:00:00"),
                                at("2024-03-15 10:00:00"));
    table().addReportDataDepend(&reportB, 8, 7, "other", at("2024-03-15 09:00:00"),
                                at("2024-03-15 12:00:00"));
    table().addLoadDataDepend(&loader, 7, "K", at("2024-03-15 10:00:00"), at("2024-03-15 11:00:00"));
    table().addLoadDataDepend(&otherLoader, 7, "other", at("2024-03-15 10:00:00"),
                              at("2024-03-15 11:00:00"));
    EXPECT_EQ(table().loadDataDepend(&loader), 3);
    EXPECT_EQ(pm_->stopped, (std::vector<int>{7, 52}));
    const std::string text = out.take();
    size_t lines = 0;
    for (size_t p = text.find("DATALOAD CONFLICT: "); p != std::string::npos;
         p = text.find("DATALOAD CONFLICT: ", p + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << text;
    EXPECT_NE(text.find("DATALOAD CONFLICT: RPT(K|2024-03-15 09:00:00|2024-03-15 10:00:00|7) "
                        "LOAD(K|2024-03-15 10:00:00|2024-03-15 11:00:00|7) STOPTASK(7)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ADDING REPT DATA DEPEND: 52,K, -1, 2024/03/15 10:00:00, "
                        "2024/03/15 10:30:00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ADDING LOAD DATA DEPEND: K, 7, 2024/03/15 10:00:00, 2024/03/15 11:00:00\n"),
              std::string::npos)
        << text;
    // The report check only counts: B holds two overlapping pairs of its three entries on K.
    pm_->stopped.clear();
    EXPECT_EQ(table().reportDataDepend(&reportB), 3) << "52 and 7 with the K load, 8 with other";
    EXPECT_EQ(table().reportDataDepend(&reportA), 1);
    EXPECT_TRUE(pm_->stopped.empty());
    EXPECT_EQ(table().reportEntries(), 4u);
    EXPECT_EQ(table().loadEntries(), 2u) << "the checks leave the entries in the table";
}

TEST_F(ConflictTest, AFailingStopLeavesTheCheckAndStopsNoLaterTask) {
    CvManagedProcess loader("loader|1", *pm_);
    CvManagedProcess report("rpt|2", *pm_);
    for (int task : {30, 10, 20})
        table().addReportDataDepend(&report, task, -1, "K", at("2024-03-15 10:00:00"),
                                    at("2024-03-15 11:00:00"));
    table().addLoadDataDepend(&loader, 1, "K", at("2024-03-15 10:00:00"), at("2024-03-15 11:00:00"));
    pm_->failOn = 20;
    EXPECT_EQ(tvtest::messageOf([&] { table().loadDataDepend(&loader); }),
              "fx DataServer unavailable.");
    EXPECT_EQ(pm_->stopped, (std::vector<int>{10, 20}));
    EXPECT_EQ(table().reportEntries(), 3u);
}

TEST_F(ConflictTest, ClearingALoaderNotifiesEveryClientInRegistrationOrder) {
    std::vector<std::string> order;
    auto* first = new OrderedNotifier("notify|11", *pm_, order);
    auto* second = new OrderedNotifier("notify|12", *pm_, order);
    pm_->addManagedProcess(first);
    pm_->addManagedProcess(second);
    Attached a(*first, *pm_);
    Attached b(*second, *pm_);
    table().addNotificationManager(first);
    table().addNotificationManager(second);

    CvManagedProcess loader("loader|1", *pm_);
    CvManagedProcess report("rpt|2", *pm_);
    table().addLoadDataDepend(&loader, 7, "K", at("2024-03-15 10:00:00"), at("2024-03-15 11:00:00"));
    table().addLoadDataDepend(&loader, 7, "K", at("2024-03-15 11:00:00"), at("2024-03-15 12:00:00"));
    table().addReportDataDepend(&report, 5, 7, "K", at("2024-03-15 10:00:00"),
                                at("2024-03-15 11:00:00"));

    table().clearDependData(&report);
    EXPECT_TRUE(a.answers().empty()) << "a report's dependencies go without notice";
    EXPECT_EQ(table().reportEntries(), 0u);

    table().clearDependData(&loader);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "notify:K|2024-03-15 10:00:00|2024-03-15 11:00:00|7",
                         "notify:K|2024-03-15 10:00:00|2024-03-15 11:00:00|7",
                         "notify:K|2024-03-15 11:00:00|2024-03-15 12:00:00|7",
                         "notify:K|2024-03-15 11:00:00|2024-03-15 12:00:00|7"}));
    for (Attached* client : {&a, &b}) {
        const std::vector<std::string> got = client->answers();
        ASSERT_EQ(got.size(), 2u);
        const char* contents[] = {"K|2024-03-15 10:00:00|2024-03-15 11:00:00|7",
                                  "K|2024-03-15 11:00:00|2024-03-15 12:00:00|7"};
        for (size_t i = 0; i < 2; ++i) {
            SmartPtr<CvXMLElement> e = element(got[i]);
            ASSERT_NE(e.get(), nullptr);
            EXPECT_EQ(e->getNodeName(), "RESPONSE");
            EXPECT_EQ(e->getAttribute("Result"), "OK");
            EXPECT_FALSE(e->getAttribute("Completed").isNull());
            EXPECT_EQ(e->getCharacterDataString(), contents[i]);
        }
    }
    EXPECT_EQ(table().loadEntries(), 0u);
    table().clearDependData(&loader);
    EXPECT_TRUE(a.answers().empty()) << "nothing left to tell";
    EXPECT_EQ(table().clearAll(), 0) << "an empty table";

    // A client that has left is no longer told.
    table().removeNotificationManager(first);
    table().addLoadDataDepend(&loader, 7, "K", at("2024-03-15 10:00:00"), at("2024-03-15 11:00:00"));
    table().clearDependData(&loader);
    EXPECT_TRUE(a.answers().empty());
    EXPECT_EQ(b.answers().size(), 1u);
}

TEST_F(ConflictTest, WithoutNotificationClientsClearingOnlyRemoves) {
    CvManagedProcess loader("loader|1", *pm_);
    CvManagedProcess keep("loader|2", *pm_);
    table().addLoadDataDepend(&loader, 7, "K", at("2024-03-15 10:00:00"), at("2024-03-15 11:00:00"));
    table().addLoadDataDepend(&keep, 7, "K", at("2024-03-15 10:00:00"), at("2024-03-15 11:00:00"));
    table().clearDependData(&loader);
    EXPECT_EQ(table().loadEntries(), 1u);
    EXPECT_EQ(table().clearAll(), 1);
    EXPECT_EQ(table().clearAll(), 0);
}

TEST_F(ConflictTest, LoaderManagerCommands) {
    auto* loader = new CvLoaderManager("loader|4242|17", *pm_, "loader");
    pm_->addManagedProcess(loader);
    Attached client(*loader, *pm_);
    EXPECT_EQ(loader->name(), "loader");
    EXPECT_EQ(loader->program(), "loader");
    EXPECT_EQ(loader->transient(), 1);
    EXPECT_EQ(loader->activity(), "");

    loader->processMessage(element("<COMMAND Type=\"Conflict\"/>"));
    std::vector<std::string> got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("<RESPONSE Completed=\"", 0), 0u) << got[0];
    EXPECT_NE(got[0].find("\" Result=\"OK\" Blocked=\"0\"/>"), std::string::npos) << got[0];
    EXPECT_EQ(got[0].size(), std::string("<RESPONSE Completed=\"2024-03-15 10:00:00\" Result=\"OK\" "
                                         "Blocked=\"0\"/>")
                                 .size());

    loader->processMessage(element("<COMMAND Type=\"conflict\"/>"));
    got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("Result=\"FAIL\" Blocked=\"unrecognised command: conflict\"/>"),
              std::string::npos)
        << got[0];
    loader->processMessage(element("<COMMAND/>"));
    got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("Result=\"FAIL\" Blocked=\"unrecognised command: \"/>"), std::string::npos);
    EXPECT_NE(loader->xmlResponse(0, "a\"&b").str().find("Blocked=\"a&quot;&amp;b\"/>"),
              std::string::npos);

    while (pm_->stateHasChanged()) pm_->updateClients();
    loader->processMessage(element("<COMMAND Type=\"File\" Name=\"MSC1.20040305101500.k9strip\"/>"));
    EXPECT_EQ(loader->activity(), "MSC1.20040305101500.k9strip");
    EXPECT_EQ(pm_->stateHasChanged(), 1);
    loader->processMessage(element("<COMMAND Type=\"File\"/>"));
    EXPECT_EQ(loader->activity(), "");
    loader->processMessage(element("<OTHER Type=\"Conflict\"/>"));
    EXPECT_TRUE(client.answers().empty()) << "File commands and other elements get no answer";
}

namespace {

std::string bulkInsert(const std::vector<std::string>& rows) {
    std::string text =
        "<RESPONSE Type=\"DB\"><BULKINSERT><SCHEMA><CLASS Name=\"pm_data_depend\">"
        "<DATAMEMBER Name=\"FULLKEY\" Type=\"INT\"/><DATAMEMBER Name=\"FIRSTTIME\" Type=\"DATE\"/>"
        "<DATAMEMBER Name=\"LASTTIME\" Type=\"DATE\"/>"
        "<DATAMEMBER Name=\"LOADERSOURCE_ID\" Type=\"INT\"/></CLASS></SCHEMA>\n  <DATA>\n";
    for (const std::string& row : rows) text += "    <OBJECT><![CDATA[" + row + "]]></OBJECT>\n";
    return text + "  </DATA></BULKINSERT></RESPONSE>";
}

}  // namespace

TEST_F(ConflictTest, ABulkInsertEntersLoadDependenciesStopsTheReportAndAnswersNothing) {
    auto* loader = new CvLoaderManager("pmdeps|4243", *pm_, "pmdeps");
    pm_->addManagedProcess(loader);
    Attached client(*loader, *pm_);
    CvManagedProcess report("rpt|2", *pm_);
    table().addReportDataDepend(&report, 61, -1, "K", at("2024-03-15 10:30:00"),
                                at("2024-03-15 10:45:00"));
    table().addReportDataDepend(&report, 62, -1, "K", at("2024-03-16 10:30:00"),
                                at("2024-03-16 10:45:00"));

    loader->processMessage(
        element(bulkInsert({"K\t03/15/24 10\t03/15/24 11\t7", "K2\t03/15/24 12\t03/15/24 13\t8"})));
    EXPECT_EQ(table().loadEntries(), 2u);
    EXPECT_EQ(pm_->stopped, (std::vector<int>{61}));
    EXPECT_TRUE(client.answers().empty()) << "a bulk insert is not answered";
    EXPECT_NE(logText().find(": received data-depend bulk insert QUERY\n"), std::string::npos);

    // The count travels on a Conflict command; the check stops the task again.
    loader->processMessage(element("<COMMAND Type=\"Conflict\"/>"));
    const std::vector<std::string> got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("Result=\"OK\" Blocked=\"1\"/>"), std::string::npos) << got[0];

    // A record whose time does not read is refused; the next record is entered.
    pm_->stopped.clear();
    loader->processMessage(
        element(bulkInsert({"K\tgarbage\t03/16/24 11\t7", "K\t03/16/24 10\t03/16/24 11\t7"})));
    EXPECT_EQ(table().loadEntries(), 3u);
    EXPECT_EQ(pm_->stopped, (std::vector<int>{61, 62}));
    EXPECT_NE(logText().find(": Unreadable time in data dependency: K\tgarbage\t03/16/24 11\t7\n"),
              std::string::npos)
        << logText();
}

TEST_F(ConflictTest, ARejectedBulkInsertClosesTheConnectionAndNothingOfTheManagerOutlivesIt) {
    std::vector<std::string> order;
    auto* notifier = new OrderedNotifier("notify|1", *pm_, order);
    pm_->addManagedProcess(notifier);
    table().addNotificationManager(notifier);
    {
        CvLoaderManager loader("loader|4244", *pm_, "loader");
        Attached client(loader, *pm_);
        loader.processMessage(element(bulkInsert({"K\t03/15/24 10\t03/15/24 11\t7"})));
        client.connection->setManagedProcess(&loader);
        // Text outside any CDATA section fails the message inside the connection's reader.
        client.pair.send(frame("<RESPONSE>loose words<DATA/></RESPONSE>"));
        client.connection->readable();
        EXPECT_FALSE(client.connection->ok());
        EXPECT_NE(logText().find("Forcing connection to close: Unexpected text entry in XML.\n"),
                  std::string::npos)
            << logText();
        EXPECT_EQ(table().loadEntries(), 1u);
        CvNotificationManager gone("notify|2", *pm_);
        table().addNotificationManager(&gone);
    }
    // Destroyed, the managers leave no entry and no client behind; notices go out only
    // when a connection's end clears the dependencies.
    EXPECT_EQ(table().loadEntries(), 0u);
    EXPECT_TRUE(order.empty());
    CvManagedProcess loader("loader|5", *pm_);
    table().addLoadDataDepend(&loader, 7, "K", at("2024-03-15 10:00:00"), at("2024-03-15 11:00:00"));
    table().clearDependData(&loader);
    EXPECT_EQ(order, (std::vector<std::string>{"notify:K|2024-03-15 10:00:00|2024-03-15 11:00:00|7"}));
}

// One frame of the text into the connection, sent from a thread of its own while the
// connection reads (a frame larger than the socket's buffer would wait for the reader).
void deliver(Attached& a, const std::string& text) {
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        a.pair.send(frame(text));
        sent = true;
    });
    const int fd = a.connection->fd();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) a.connection->readable();
        int waiting = 0;
        if (sent && (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0)) break;
    }
    sender.join();
}

// A table in batches: each batch is answered once taken, a loader's check runs once its
// table is whole (its last batch answered with the count), a report's batches only enter.
TEST_F(ConflictTest, TableBatchesAreAnsweredAndALoadersCheckRunsOnceItsTableIsWhole) {
    auto* loader = new CvLoaderManager("loader|4245", *pm_, "loader");
    pm_->addManagedProcess(loader);
    Attached client(*loader, *pm_);
    CvManagedProcess report("rpt|2", *pm_);
    table().addReportDataDepend(&report, 61, -1, "K2", at("2024-03-15 12:30:00"),
                                at("2024-03-15 12:45:00"));
    const auto batch = [](const char* more, const std::string& row) {
        std::string text = bulkInsert({row});
        return text.insert(text.find('>'), std::string(" More=\"") + more + "\"");
    };
    loader->processMessage(element(batch("1", "K\t03/15/24 10\t03/15/24 11\t7")));
    std::vector<std::string> got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("\" Result=\"OK\" Blocked=\"0\"/>"), std::string::npos) << got[0];
    EXPECT_TRUE(pm_->stopped.empty()) << "no check before the table is whole";
    loader->processMessage(element(batch("0", "K2\t03/15/24 12\t03/15/24 13\t8")));
    got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("\" Result=\"OK\" Blocked=\"1\"/>"), std::string::npos) << got[0];
    EXPECT_EQ(pm_->stopped, (std::vector<int>{61}));
    EXPECT_EQ(table().loadEntries(), 2u);

    auto* reporter = new CvReportManager("trg|4246|62", *pm_, "reportmaker");
    pm_->addManagedProcess(reporter);
    Attached reportClient(*reporter, *pm_);
    const std::string rows =
        "<QUERY Type=\"DB\"%><BULKINSERT><SCHEMA/><DATA><OBJECT><![CDATA[62\tK\t"
        "2024/03/15 10:30:00\t2024/03/15 10:45:00\t7]]></OBJECT></DATA></BULKINSERT></QUERY>";
    for (const char* more : {" More=\"1\"", " More=\"0\"", ""}) {
        SCOPED_TRACE(more);
        std::string text = rows;
        reporter->processMessage(element(text.replace(text.find('%'), 1, more)));
        got = reportClient.answers(more[0] ? 2000 : 300);
        if (more[0]) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_NE(got[0].find("\" Result=\"OK\" Blocked=\"0\"/>"), std::string::npos) << got[0];
        } else {
            EXPECT_TRUE(got.empty()) << "a whole table is answered only when it is refused";
        }
    }
    EXPECT_EQ(reporter->conflict(), 3);
}

// A table that would take its client's process, or all clients, past their bound is refused
// whole, with the reason, and the client stays; a whole one is refused the same way, and a
// table that ended never gives way to it.
TEST_F(ConflictTest, ATableThatWouldTakeItsClientPastTheBoundIsRefusedWhole) {
    table().setOwnerLimit(3);
    auto* loader = new CvLoaderManager("loader|4247", *pm_, "loader");
    pm_->addManagedProcess(loader);
    Attached client(*loader, *pm_);
    const std::string two =
        bulkInsert({"A\t03/15/24 10\t03/15/24 11\t7", "B\t03/15/24 10\t03/15/24 11\t7"});
    loader->processMessage(element(two));
    EXPECT_TRUE(client.answers().empty());
    loader->processMessage(element(two));
    const std::vector<std::string> got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u);
    const std::string reason =
        "Too many data dependencies: 2 held and 2 more sent, more than 3 for one process "
        "(CVPM_MAX_DEPEND_ROWS)";
    EXPECT_NE(got[0].find("\" Result=\"FAIL\" Blocked=\"" + reason + "\"/>"), std::string::npos)
        << got[0];
    EXPECT_EQ(table().loadEntries(), 2u) << "nothing of the refused table";
    EXPECT_TRUE(client.connection->ok());
    EXPECT_NE(logText().find(": refused data dependencies: " + reason + "\n"), std::string::npos)
        << logText();
    // One more row still fits.
    loader->processMessage(element(bulkInsert({"C\t03/15/24 10\t03/15/24 11\t7"})));
    EXPECT_EQ(table().ownerEntries(loader), 3u);

    // Another client within its share of what all may hold (2 of 4): the first's table
    // ended (its load may still run), so it does not give way and the other's is refused
    // with the reason, which names the total; one row that fits is taken.
    table().setTotalLimit(4);
    table().setBatchRows(1);
    auto* other = new CvLoaderManager("loader|4249", *pm_, "loader");
    pm_->addManagedProcess(other);
    Attached second(*other, *pm_);
    other->processMessage(element(two));
    const std::vector<std::string> refused = second.answers(2000);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("\" Result=\"FAIL\" Blocked=\"Too many data dependencies: 3 held "
                              "by all clients and 2 more sent, more than 4 in all "
                              "(CVPM_MAX_DEPEND_TOTAL), and the tables still arriving of "
                              "processes past their share of 2 (the total over 2 processes) do "
                              "not make room\"/>"),
              std::string::npos)
        << refused[0];
    EXPECT_EQ(table().ownerEntries(loader), 3u);
    EXPECT_EQ(table().ownerEntries(other), 0u);
    EXPECT_EQ(logText().find("dropped data dependencies of"), std::string::npos) << logText();
    other->processMessage(element(bulkInsert({"D\t03/15/24 10\t03/15/24 11\t7"})));
    EXPECT_TRUE(second.answers().empty());
    EXPECT_EQ(table().ownerEntries(other), 1u);
    EXPECT_EQ(table().ownerEntries(loader), 3u);
}

// The records of one text whose times do not read are one line: their count and the first
// three, each cut as client text; one alone is its own line as before.
TEST_F(ConflictTest, TheUnreadableRecordsOfOneTextAreOneLine) {
    CvManagedProcess owner("loader|5", *pm_);
    const std::string longKey(3000, 'k');
    std::string text = "<DATASET>";
    for (int i = 0; i < 5; ++i) {
        text += "<OBJECT><![CDATA[";
        text += i == 0 ? longKey : RWEString::format("K%d", i).str();
        text += "\tnot a time\t03/15/24 11\t7]]></OBJECT>";
    }
    text += "<OBJECT><![CDATA[K\t03/15/24 10\t03/15/24 11\t7]]></OBJECT></DATASET>";
    CvXMLDataDepend(table(), &owner, 0).parse(text.c_str());
    EXPECT_EQ(table().loadEntries(), 1u);
    const std::string first = longKey + "\tnot a time\t03/15/24 11\t7";
    EXPECT_NE(logText().find(": Unreadable time in 5 data dependencies, the first 3: [1] " +
                             first.substr(0, 2048) + "... (" + std::to_string(first.size()) +
                             " bytes) [2] K1\tnot a time\t03/15/24 11\t7 [3] "
                             "K2\tnot a time\t03/15/24 11\t7\n"),
              std::string::npos)
        << logText();
    EXPECT_EQ(logText().find("K3\tnot a time"), std::string::npos);
    EXPECT_EQ(logText().find("Unreadable time in data dependency"), std::string::npos);
    // The same through the element a connection read, and a reader failure after the faults.
    const SmartPtr<CvXMLElement> read = element(text);
    CvXMLDataDepend(table(), &owner, 0).enter(*read);
    EXPECT_NE(logText().find("Unreadable time in 5 data dependencies",
                             logText().find("Unreadable time in 5") + 1),
              std::string::npos);
    EXPECT_EQ(
        tvtest::messageOf([&] {
            CvXMLDataDepend(table(), &owner, 0)
                .parse(
                    "<DATASET><OBJECT><![CDATA[Z\tno\t03/15/24 11\t7]]></OBJECT> word </DATASET>");
        }),
        "Unexpected text entry in XML.");
    EXPECT_NE(logText().find(": Unreadable time in data dependency: Z\tno\t03/15/24 11\t7\n"),
              std::string::npos)
        << logText();
}

// What one client causes to be logged is bounded in bytes a second: past the burst its lines
// are counted, and the next one written says how many were not; another client's lines, and
// lines of no client, are written meanwhile.
TEST_F(ConflictTest, WhatOneClientCausesToBeLoggedIsBounded) {
    const std::string line(1000, 'x');
    const size_t burstLines = CvProcessManager::kClientLogBurstBytes / (line.size() + 1);
    {
        const CvProcessManager::ClientLog client(*pm_, "pid 9");
        for (size_t i = 0; i < burstLines + 50; ++i)
            pm_->timedLog("flood " + RWEString(line.c_str()) + "\n");
    }
    {
        const CvProcessManager::ClientLog other(*pm_, "uid 5");
        pm_->timedLog("another client's line\n");
    }
    pm_->timedLog("no client's line\n");
    const auto count = [&](const std::string& what) {
        const std::string log = logText();
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    const size_t written = count(": flood x");
    EXPECT_GE(written, burstLines - 5);
    EXPECT_LT(written, burstLines + 50);
    EXPECT_EQ(count("another client's line\n"), 1u);
    EXPECT_EQ(count("no client's line\n"), 1u);
    // Once the bound has refilled, the client's next line follows the count of those not written.
    EXPECT_TRUE(tvtest::eventually([&] {
        const CvProcessManager::ClientLog client(*pm_, "pid 9");
        pm_->timedLog("later\n");
        return count("later\n") > 0;
    }));
    EXPECT_NE(logText().find(" lines suppressed (pid 9)\n"), std::string::npos)
        << logText().substr(0, 2000);
    EXPECT_EQ(logText().find("lines suppressed (uid 5)"), std::string::npos);
}

// A table the reader fails on is answered with the reason before its connection closes; a
// text of more nodes than a message may hold is answered when its client sends tables, and
// any other unreadable text only logged.
TEST_F(ConflictTest, UnreadableTablesAreAnsweredWithTheReason) {
    auto* loader = new CvLoaderManager("loader|4248", *pm_, "loader");
    pm_->addManagedProcess(loader);
    Attached client(*loader, *pm_);
    client.connection->setManagedProcess(loader);
    // 600,001 elements: more nodes than a table message may hold.
    std::string nodes = "<RESPONSE>";
    for (int i = 0; i < 600001; ++i) nodes += "<X/>";
    nodes += "</RESPONSE>";
    for (const std::string& text : {std::string("<unclosed"), nodes}) deliver(client, text);
    std::vector<std::string> got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u) << "the unclosed text gets no answer";
    EXPECT_NE(got[0].find(
                  "\" Result=\"FAIL\" Blocked=\"Data dependency table too large: more than 600000 "
                  "nodes at line 1 (a table goes in batches, each one message)\"/>"),
              std::string::npos)
        << got[0];
    EXPECT_TRUE(client.connection->ok());

    client.pair.send(
        frame("<RESPONSE><DATASET><OBJECT><![CDATA[K\t03/15/24 10\t03/15/24 11\t7]]></OBJECT>"
              "loose words</DATASET></RESPONSE>"));
    client.connection->readable();
    got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("\" Result=\"FAIL\" Blocked=\"Unexpected text entry in XML.\"/>"),
              std::string::npos)
        << got[0];
    EXPECT_FALSE(client.connection->ok());
    EXPECT_EQ(table().loadEntries(), 1u) << "what came before the fault stays";

    // A client that sends no tables is not answered for a text past its bound (10,000 nodes).
    CvManagedProcess plain("pmlink|1", *pm_);
    Attached other(plain, *pm_);
    other.connection->setManagedProcess(&plain);
    std::string command = "<COMMAND>";
    for (int i = 0; i < 20000; ++i) command += "<X/>";
    other.pair.send(frame(command + "</COMMAND>"));
    other.connection->readable();
    EXPECT_TRUE(other.answers().empty());
}

TEST_F(ConflictTest, NotificationManagerListensOnly) {
    auto* notifier = new CvNotificationManager("notify|77", *pm_);
    pm_->addManagedProcess(notifier);
    Attached client(*notifier, *pm_);
    EXPECT_EQ(notifier->name(), "notify");
    EXPECT_EQ(notifier->program(), "notify");
    EXPECT_EQ(notifier->action(), "notify");
    EXPECT_EQ(notifier->transient(), 1);

    while (pm_->stateHasChanged()) pm_->updateClients();
    notifier->processMessage(element("<COMMAND Action=\"Name\" Activity=\"watching\"/>"));
    EXPECT_EQ(notifier->activity(), "watching");
    EXPECT_EQ(pm_->stateHasChanged(), 0) << "the activity does not mark the table";
    notifier->processMessage(element("<COMMAND Action=\"name\" Activity=\"other\"/>"));
    EXPECT_EQ(notifier->activity(), "watching");
    notifier->processMessage(element("<STATUS A=\"1\"/>"));
    EXPECT_TRUE(client.answers().empty());
    const std::string log = logText();
    EXPECT_NE(log.find(": Invalid action: name\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": unrecognized command format: <STATUS A=\"1\""), std::string::npos) << log;

    notifier->sendDone("all & done");
    std::vector<std::string> got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u);
    SmartPtr<CvXMLElement> done = element(got[0]);
    EXPECT_EQ(done->getAttribute("Result"), "DONE");
    EXPECT_EQ(done->getCharacterDataString(), "all & done");
    notifier->sendFailure("bad");
    got = client.answers(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(element(got[0])->getAttribute("Result"), "ERROR");

    // Gone: nothing is sent and nothing fails.
    client.pair.closeFar();
    notifier->sendDone("late");
    notifier->send("late");
}

// ---- the dependency data-set reader ----

TEST_F(ConflictTest, DataSetReaderFieldsSeparatorsAndOrder) {
    CvManagedProcess owner("rpt|5", *pm_);
    struct Case {
        const char* name;
        int kind;
        std::string text;
        std::vector<std::string> texts;  // the entries' text forms, in table order
        int taskId;                      // of the first report entry
    } cases[] = {
        {"report record", 1,
         "<DATASET><DATA><OBJECT><![CDATA[17\tcell_hourly\t2007/04/09 14:00:00\t2007/04/09 "
         "15:00:00\t3]]></OBJECT></DATA></DATASET>",
         {"cell_hourly|2007-04-09 14:00:00|2007-04-09 15:00:00|3"}, 17},
        {"load record, hours only", 0,
         "<DATASET><OBJECT><![CDATA[K\t04/09/07 14\t04/09/07 15\t3]]></OBJECT></DATASET>",
         {"K|2007-04-09 14:00:00|2007-04-09 15:00:00|3"}, -1},
        {"one-character separator", 0,
         "<DATASET Separator=\"|\"><OBJECT><![CDATA[K|04/09/07 14|04/09/07 15|3]]></OBJECT></DATASET>",
         {"K|2007-04-09 14:00:00|2007-04-09 15:00:00|3"}, -1},
        {"only the first character of a longer separator", 0,
         "<DATASET Separator=\";,\"><OBJECT><![CDATA[K;04/09/07 14;04/09/07 15;3,x]]></OBJECT></DATASET>",
         {"K|2007-04-09 14:00:00|2007-04-09 15:00:00|3"}, -1},
        {"empty separator keeps TAB", 0,
         "<DATASET Separator=\"\"><OBJECT><![CDATA[K\t04/09/07 14\t04/09/07 15\t3]]></OBJECT></DATASET>",
         {"K|2007-04-09 14:00:00|2007-04-09 15:00:00|3"}, -1},
        {"three objects in document order, wrapped, blanks between", 0,
         "<X>\n <DATASET>\n  <OBJECT><![CDATA[A\t04/09/07 14\t04/09/07 15\t1]]></OBJECT>\n"
         "  <OBJECT><![CDATA[B\t04/09/07 14\t04/09/07 15\t2]]></OBJECT>\n"
         "  <OBJECT><![CDATA[C\t04/09/07 14\t04/09/07 15\t3]]></OBJECT>\n </DATASET>\n</X>",
         {"A|2007-04-09 14:00:00|2007-04-09 15:00:00|1", "B|2007-04-09 14:00:00|2007-04-09 15:00:00|2",
          "C|2007-04-09 14:00:00|2007-04-09 15:00:00|3"},
         -1},
        {"a missing source reads 0, extra fields are ignored", 1,
         "<DATASET><OBJECT><![CDATA[x\tK\t2007/04/09 14:00:00\t2007/04/09 15:00:00]]></OBJECT>"
         "<OBJECT><![CDATA[4\tK\t2007/04/09 14:00:00\t2007/04/09 15:00:00\t-1\tmore]]></OBJECT>"
         "</DATASET>",
         {"K|2007-04-09 14:00:00|2007-04-09 15:00:00|0", "K|2007-04-09 14:00:00|2007-04-09 15:00:00|-1"},
         0},
        {"a missing time is refused", 0,
         "<DATASET><OBJECT><![CDATA[K\t04/09/07 14]]></OBJECT>"
         "<OBJECT><![CDATA[K\t04/09/07 14\t04/09/07 15\t3]]></OBJECT></DATASET>",
         {"K|2007-04-09 14:00:00|2007-04-09 15:00:00|3"}, -1},
        {"a report time in the load format is refused", 1,
         "<DATASET><OBJECT><![CDATA[1\tK\t04/09/07 14\t04/09/07 15\t3]]></OBJECT></DATASET>", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CvXMLDataDepend reader(table(), &owner, c.kind);
        reader.parse(c.text);
        // Read the entries back through the notices of a listening client.
        std::vector<std::string> order;
        OrderedNotifier listener("n", *pm_, order);
        table().addNotificationManager(&listener);
        if (c.kind == 0) {
            table().clearDependData(&owner);
            std::vector<std::string> texts;
            for (const std::string& o : order) texts.push_back(o.substr(2));
            EXPECT_EQ(texts, c.texts);
        } else {
            // Report entries: each overlaps a wildcard load on its key and range.
            CvManagedProcess probe("probe", *pm_);
            EXPECT_EQ(table().reportEntries(), c.texts.size());
            for (const std::string& t : c.texts) {
                const std::string key = t.substr(0, t.find('|'));
                table().addLoadDataDepend(&probe, -1, key.c_str(), at("2007-04-09 14:30:00"),
                                          at("2007-04-09 14:30:00"));
            }
            pm_->stopped.clear();
            table().loadDataDepend(&probe);
            if (c.taskId >= 0 && !pm_->stopped.empty()) {
                EXPECT_EQ(pm_->stopped.front(), c.taskId);
            }
            EXPECT_EQ(pm_->stopped.empty(), c.texts.empty());
            table().clearAll();
        }
        table().removeNotificationManager(&listener);
        table().clearAll();
    }
}

TEST_F(ConflictTest, DataSetReaderFailures) {
    CvManagedProcess owner("loader|5", *pm_);
    struct Case {
        const char* text;
        const char* message;
        size_t entered;
    } cases[] = {
        {"<DATASET><OBJECT><![CDATA[K\t04/09/07 14\t04/09/07 15\t3]]></OBJECT><OBJECT>",
         "XML. Invalid input.", 1},
        {"", "XML. Invalid input.", 0},
        {"<DATASET><OBJECT><![CDATA[K\t04/09/07 14\t04/09/07 15\t3]]></OBJECT> word </DATASET>",
         "Unexpected text entry in XML.", 1},
        {"<DATASET><![CDATA[K\t04/09/07 14]]></DATASET>",
         "XML error. Unexpected CDATA when not in OBJECT: K\t04/09/07 14", 0},
        {"<DATASET><OBJECT/><![CDATA[K]]></DATASET>", "XML error. Unexpected CDATA when not in OBJECT: K", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CvXMLDataDepend reader(table(), &owner, 0);
        EXPECT_EQ(tvtest::messageOf([&] { reader.parse(c.text); }), c.message);
        EXPECT_EQ(table().loadEntries(), c.entered) << "what came before the fault stays";
        table().clearAll();
    }
}
