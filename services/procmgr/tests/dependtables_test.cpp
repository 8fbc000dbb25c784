// Tables of data dependencies against the real cvpm (started as a program, RealCvpm): the
// senders of the system (a report program's ReportDependDataMaker over its ReportPMLink,
// the loader's "cvpm" load action over its LoaderPMLink) with tables of 400,000 rows, taken
// in full in batches and the report told to wait for the running load; tables cvpm refuses
// failing their senders with its reason; tables sent whole by raw clients (Python) past
// what one message may hold, answered with the refusal; a conflict check of 50,000 x 50,000
// rows while other clients' CONNECTs are answered; loaders of their own processes (and one
// process of four loader connections) held to the bounds of one process and of all clients
// while other clients' CONNECTs are answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dependloaders.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/logbounds.h"
#include "loader/loadaction.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "procmgr/processmanager.h"
#include "reportsupport/reportdepend.h"
#include "reportsupport/reportpmlink.h"
#include "testing/cvpm.h"
#include "testing/logsink.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

RWTime at(const char* text) {
    return GetDate(text, "%Y-%m-%d %H:%M:%S").time();
}

// The loader's table of load dependencies: a row per key prefix + i for i in [first,
// first + rows), the hour 10 to 11 of 2024-03-15, source 3.
PerformTableHandle loadTable(int first, int rows, const std::string& prefix) {
    PerformTableHandle table(new PerformTable("pm_data_depend", 1));
    const char* names[] = {"FULLKEY", "FIRSTTIME", "LASTTIME", "LOADERSOURCE_ID"};
    for (int c = 0; c < 4; ++c)
        table->addColumn(new PerformColumn(table.table(), names[c], 0, 1, 0, 0, c == 0 ? 1 : 0, 0,
                                           nullptr, nullptr, static_cast<AttributeType>(0)));
    for (int i = first; i < first + rows; ++i) {
        const std::string key = prefix + std::to_string(i);
        RWOrdered keys;
        keys.insert(new RWCollectableString(key.c_str()));
        RWOrderedIterator it(keys);
        auto* row = new PerformTableRow(table, it, 4);
        keys.clearAndDestroy();
        const char* values[] = {key.c_str(), "03/15/24 10", "03/15/24 11", "3"};
        for (int v = 0; v < 4; ++v) row->setColumnValue(v, values[v]);
        table->addRow(row);
    }
    return table;
}

// A loader of the table over its own link, as the loader's "cvpm" action sends it; the
// link stays (the load runs) while the object lives.
struct RunningLoad {
    RunningLoad(const std::string& address, int first, int rows, const std::string& prefix = "cell")
        : link(RWEString(address.c_str())) {
        link.connect();
        link.sendFileName("MSC1.20240315100000.k9strip");
        LoadActionExecutor action(loadTable(first, rows, prefix), nullptr, &log, &link);
        TableLoadAction cvpm("a1", "PM_DATA_DEPEND", "cvpm", "", "");
        failed = action.run(&cvpm).errorRecorded();
    }
    tvtest::SinkCapture log;
    LoaderPMLink link;
    int failed = 0;
};

// A report program's dependencies: task 61, the keys given (or "cell<i>" for i in [0,
// rows)), 10:30 to 11:30, source 3, sent as the report programs send them (their echo on
// standard output goes to /dev/null).
void sendReport(ReportPMLink& link, const std::vector<std::string>& names) {
    ReportDependDataMaker maker(61, at("2024-03-15 10:30:00"), at("2024-03-15 11:30:00"));
    maker.addDataSource(3);
    RWOrdered instances;
    for (const std::string& key : names) instances.insert(new RWCollectableString(key.c_str()));
    RWOrderedIterator keys(instances);
    std::cout.flush();
    const tvtest::DescriptorCapture quiet(1, "/dev/null");
    try {
        maker.sendTo(link, keys);
    } catch (...) {
        std::cout.flush();
        instances.clearAndDestroy();
        throw;
    }
    std::cout.flush();
    instances.clearAndDestroy();
}

void sendReport(ReportPMLink& link, int rows) {
    std::vector<std::string> keys;
    for (int i = 0; i < rows; ++i) keys.push_back("cell" + std::to_string(i));
    sendReport(link, keys);
}

class DependTablesTest : public ::testing::Test {
  protected:
    std::string address(const tvtest::RealCvpm& cvpm) { return cvpm.port() + "@127.0.0.1"; }
    tvtest::ScratchDir dir_;
};

// 400,000 rows of each kind, every report row overlapping one load row: the report's check
// counts 400,000 pairs only when both tables were taken whole; with the load gone it is free.
TEST_F(DependTablesTest, TablesOf400000RowsAreTakenInFullAndTheReportWaitsForTheRunningLoad) {
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    auto load = std::make_unique<RunningLoad>(address(cvpm), 0, 400000);
    ASSERT_EQ(load->failed, 0) << load->log.all();
    ReportPMLink report("trg", address(cvpm).c_str(), 61);
    ASSERT_EQ(report.connect(), 1);
    ASSERT_NO_THROW(sendReport(report, 400000));
    EXPECT_EQ(report.checkDataLoad(), 400000) << cvpm.log().substr(0, 4096);
    EXPECT_EQ(PMBlockOnDataLoad(&report).blockPMLink(0), 400000) << "told to wait";

    load.reset();
    EXPECT_TRUE(tvtest::eventually([&] { return report.checkDataLoad() == 0; }))
        << "the load's end frees the report";
    const std::string log = cvpm.log();
    EXPECT_EQ(log.find("refused"), std::string::npos) << log.substr(0, 4096);
    EXPECT_EQ(log.find("Error parsing XML cmd"), std::string::npos) << log.substr(0, 4096);
}

// Past CVPM_MAX_DEPEND_ROWS a batch of the clients of one process (this one: the loads and
// the report) is refused whole: the report's step and the loader's action fail with cvpm's
// reason, and what the report had sent still counts.
TEST_F(DependTablesTest, ATableOverTheProcessBoundFailsItsSenderWithTheReason) {
    const tvtest::EnvVar bound("CVPM_MAX_DEPEND_ROWS", "100000");
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const std::string reason =
        "refused the data dependencies: Too many data dependencies: 90002 held and 10000 more "
        "sent, more than 100000 for one process (CVPM_MAX_DEPEND_ROWS)";

    // Loads of the report's last row taken (cell89999) and its first row refused: the two
    // rows count, so that nine of the report's batches are taken.
    const RunningLoad edges(address(cvpm), 89999, 2);
    ASSERT_EQ(edges.failed, 0) << edges.log.all();
    ReportPMLink report("trg", address(cvpm).c_str(), 61);
    ASSERT_EQ(report.connect(), 1);
    const std::string failure = tvtest::messageOf([&] { sendReport(report, 150000); });
    EXPECT_EQ(failure, "cvpm (" + address(cvpm) + ") " + reason) << failure;
    // Its first nine batches were taken, the tenth not: the report waits for cell89999 only.
    EXPECT_EQ(report.checkDataLoad(), 1);

    const RunningLoad load(address(cvpm), 0, 150000, "other");
    EXPECT_EQ(load.failed, 1);
    EXPECT_NE(load.log.all().find("Can not send to Corvane Process Manger.\n"), std::string::npos)
        << load.log.all();
    EXPECT_NE(load.log.all().find(reason), std::string::npos) << load.log.all();
    const std::string log = cvpm.log();
    EXPECT_EQ(count(log,
                    "refused data dependencies: Too many data dependencies: 90002 held and "
                    "10000 more sent"),
              2u)
        << log.substr(0, 4096);
}

// Clients that send a table in one message: under the bound (299,000 rows) it is taken and
// the report waits for the running load of one of its keys; past it (300,100 report rows,
// 150,001 loader rows of four nodes) the table is refused and the client is told why, before
// the answer to its next command.
TEST_F(DependTablesTest, ATableSentWholePastWhatAMessageHoldsIsAnsweredWithTheRefusal) {
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    tvtest::PythonPeer peer(PEER_DIR "/pm_clients.py", {cvpm.port(), "whole"});
    const std::string tooLarge =
        "FAIL Data dependency table too large: more than 600000 nodes at line ";
    EXPECT_EQ(peer.readLine(300), "report 299000: OK 1");
    EXPECT_EQ(peer.readLine(300).rfind("report 300100: " + tooLarge, 0), 0u);
    EXPECT_EQ(peer.readLine(300).rfind("loader 150001: " + tooLarge, 0), 0u);
    EXPECT_EQ(peer.readLine(60), "ok");
    EXPECT_EQ(count(cvpm.log(), "refused data dependencies: Data dependency table too large: "),
              2u);
}

// While a check of 50,000 report rows against 50,000 load rows, each overlapping one, runs,
// other clients' CONNECTs are answered one after another; how long they waited is printed
// (a loaded machine alone may hold one past a second, so it is not judged here).
TEST_F(DependTablesTest, AFiftyThousandByFiftyThousandCheckLeavesOtherClientsAnswered) {
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    tvtest::PythonPeer peer(PEER_DIR "/pm_clients.py", {cvpm.port(), "liveness"});
    EXPECT_EQ(peer.readLine(300), "report: OK 50000");
    EXPECT_EQ(peer.readLine(60), "loader: OK 50000");
    const std::string connects = peer.readLine(60);
    EXPECT_EQ(connects.rfind("connects: ", 0), 0u) << connects;
    EXPECT_EQ(peer.readLine(60), "ok");
    std::cout << "CONNECTs answered while the check ran: " << connects << "\n";
}

// Four loader connections of one process hold what one process may: the three tables that
// fit are taken, the fourth is refused past CVPM_MAX_DEPEND_ROWS with the reason; another
// process beside it is held to a bound of its own.
TEST_F(DependTablesTest, FourLoaderConnectionsOfOneProcessAreHeldToTheBoundOfOneProcess) {
    const tvtest::EnvVar bound("CVPM_MAX_DEPEND_ROWS", "100000");
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const std::string refused = "connection 4: FAIL cvpm (" + address(cvpm) +
                                ") refused the data dependencies: Too many data dependencies: "
                                "100000 held and 10000 more sent, more than 100000 for one "
                                "process (CVPM_MAX_DEPEND_ROWS)";
    std::vector<std::unique_ptr<tvtest::Child>> first, second;
    for (auto* held : {&first, &second}) {
        SCOPED_TRACE(held == &first ? "first" : "second");
        const dependloaders::Crowd crowd =
            dependloaders::crowd(DEPEND_LOADER, address(cvpm), 1, 30000, 4, 300, held);
        EXPECT_EQ(crowd.results[0], (std::vector<std::string>{"connection 1: OK", "connection 2: OK",
                                                              "connection 3: OK", refused}));
    }
    EXPECT_EQ(count(cvpm.log(), "refused data dependencies: Too many data dependencies: 100000 held"), 2u)
        << cvpm.log().substr(0, 4096);
}

// Fifteen loaders, each a process of its own, send at once more than all clients may hold:
// each table is taken, refused past CVPM_MAX_DEPEND_TOTAL with the reason, or dropped there
// while it arrived for another's (its sender told why), never more held in all; while the
// tables arrive, another client's CONNECTs are answered. A loader that comes once they hold
// what they may is refused with the reason: their tables ended, and none gives way.
TEST_F(DependTablesTest, FifteenLoadersAreHeldToTheBoundOfAllWhileOtherClientsAreAnswered) {
    const tvtest::EnvVar total("CVPM_MAX_DEPEND_TOTAL", "200000");
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    std::vector<std::unique_ptr<tvtest::Child>> held;
    const dependloaders::Crowd crowd =
        dependloaders::crowd(DEPEND_LOADER, address(cvpm), 15, 40000, 1, 300, &held);
    const std::string failed =
        "connection 1: FAIL cvpm (" + address(cvpm) + ") refused the data dependencies: ";
    const std::string tooMany = failed + "Too many data dependencies: ";
    const std::string dropped = failed + "Data dependency table dropped: its process held ";
    std::vector<int> taken;
    size_t refused = 0;
    for (size_t i = 0; i < crowd.results.size(); ++i) {
        const auto& results = crowd.results[i];
        ASSERT_EQ(results.size(), 1u);
        if (results[0] == "connection 1: OK") {
            taken.push_back(held[i]->pid());
        } else if (results[0].rfind(tooMany, 0) == 0) {
            const std::string past =
                " held by all clients and 10000 more sent, more than 200000 in all "
                "(CVPM_MAX_DEPEND_TOTAL), and ";
            EXPECT_TRUE(results[0].find(past + "this process would hold ") != std::string::npos ||
                        results[0].find(past + "the tables still arriving of processes past "
                                               "their share of ") != std::string::npos)
                << results[0];
            ++refused;
        } else {
            EXPECT_EQ(results[0].rfind(dropped, 0), 0u) << results[0];
            EXPECT_NE(results[0].find(" came past 200000 in all (CVPM_MAX_DEPEND_TOTAL)"),
                      std::string::npos)
                << results[0];
        }
    }
    EXPECT_GT(refused, 0u);
    // Every refusal found at most the bound held; the tables taken and not dropped since fit.
    const auto stillHeld = [&] {
        const std::string log = cvpm.log();
        size_t n = 0;
        for (int pid : taken)
            n += log.find("dropped data dependencies of loader|" + std::to_string(pid) + " ") ==
                 std::string::npos;
        return n;
    };
    const std::string log = cvpm.log();
    const std::string mark = "refused data dependencies: Too many data dependencies: ";
    size_t logged = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1), ++logged)
        EXPECT_LE(std::stoul(log.substr(at + mark.size())), 200000u);
    EXPECT_EQ(logged, refused);
    EXPECT_LE(stillHeld() * 40000, 200000u);
    EXPECT_GT(stillHeld(), 0u);
    EXPECT_FALSE(crowd.connectLost);
    EXPECT_FALSE(crowd.connectSeconds.empty()) << "no CONNECT was answered while the tables arrived";
    std::cout << "CONNECTs answered while the tables arrived: " << crowd.connectSeconds.size()
              << ", slowest " << crowd.slowest() << " s, median " << crowd.median() << " s\n";

    // Another loader while they hold theirs: taken when it fits, else refused, none of the
    // tables that ended dropped for it.
    const size_t before = stillHeld();
    tvtest::Child later(dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 10000, 1, "later"));
    const std::vector<std::string> result = dependloaders::resultsOf(later, 1, 300);
    ASSERT_EQ(result.size(), 1u);
    if (before * 40000 + 10000 > 200000) {
        EXPECT_EQ(result[0].rfind(tooMany + std::to_string(before * 40000) +
                                      " held by all clients and 10000 more sent, more than "
                                      "200000 in all (CVPM_MAX_DEPEND_TOTAL), and the tables "
                                      "still arriving of processes past their share of ",
                                  0),
                  0u)
            << result[0];
    } else {
        EXPECT_EQ(result[0], "connection 1: OK");
    }
    EXPECT_EQ(stillHeld(), before) << "no table that ended gave way";
}

// Four loaders whose tables ended (each sent in two batches, its load running) hold all that
// all clients may but the few rows of a report: a fifth is refused with the reason, which
// names the total; none of the four is dropped, and a report on their keys still sees each
// running load.
TEST_F(DependTablesTest, FourLoadersWhoseTablesEndedKeepThemWhenAFifthWouldPassTheTotal) {
    const tvtest::EnvVar total("CVPM_MAX_DEPEND_TOTAL", "80008");
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    std::vector<std::unique_ptr<tvtest::Child>> held;
    const dependloaders::Crowd crowd =
        dependloaders::crowd(DEPEND_LOADER, address(cvpm), 4, 20000, 1, 300, &held);
    for (const auto& results : crowd.results)
        ASSERT_EQ(results, std::vector<std::string>{"connection 1: OK"});

    tvtest::Child fifth(dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 10000, 1, "fifth"));
    EXPECT_EQ(
        dependloaders::resultsOf(fifth, 1, 120),
        std::vector<std::string>{
            "connection 1: FAIL cvpm (" + address(cvpm) +
            ") refused the data dependencies: Too many data dependencies: 80000 held by all "
            "clients and 10000 more sent, more than 80008 in all (CVPM_MAX_DEPEND_TOTAL), and "
            "the tables still arriving of processes past their share of 16001 (the total "
            "over 5 processes) do not make room"})
        << cvpm.log().substr(0, 4096);
    const std::string log = cvpm.log();
    EXPECT_EQ(count(log, "dropped data dependencies of"), 0u) << log.substr(0, 4096);
    // The first and the last key of each loader's table.
    std::vector<std::string> keys;
    for (int i = 0; i < 4; ++i)
        for (const char* row : {"0", "19999"})
            keys.push_back("l" + std::to_string(i) + "-1-" + row);
    ReportPMLink report("trg", address(cvpm).c_str(), 61);
    ASSERT_EQ(report.connect(), 1);
    ASSERT_NO_THROW(sendReport(report, keys));
    EXPECT_EQ(report.checkDataLoad(), 8) << "each load still guards its data";
}

// Four processes hold all that all clients may, in tables whose last batch they keep back:
// a loader that comes then is taken at once, the process holding the most giving way (its
// table dropped); its sender hears why with its next batch, the others' last batches are
// taken.
TEST_F(DependTablesTest, ALoaderIsTakenWhileFourProcessesHoldTheTotalInTablesTheyDoNotEnd) {
    const tvtest::EnvVar rows("CVPM_MAX_DEPEND_ROWS", "100000");
    const tvtest::EnvVar total("CVPM_MAX_DEPEND_TOTAL", "360000");
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    std::vector<std::unique_ptr<tvtest::Child>> holders;
    // 90,000 rows each, so that the row of a last batch fits the bound of one process.
    const dependloaders::Crowd crowd =
        dependloaders::crowd(DEPEND_LOADER, address(cvpm), 4, 90000, 1, 300, &holders, true);
    for (const auto& results : crowd.results)
        ASSERT_EQ(results, std::vector<std::string>{"connection 1: held"});

    tvtest::Child honest(
        dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 10000, 1, "honest"));
    EXPECT_EQ(dependloaders::resultsOf(honest, 1, 120),
              std::vector<std::string>{"connection 1: OK"})
        << cvpm.log().substr(0, 4096);
    const std::string log = cvpm.log();
    EXPECT_EQ(count(log, "dropped data dependencies of loader|"), 1u) << log.substr(0, 4096);
    const std::string why =
        "Data dependency table dropped: its process held 90000, more than its share of 72000 (the "
        "total "
        "over 5 processes), when another's 10000 came past 360000 in all (CVPM_MAX_DEPEND_TOTAL)";
    int gaveWay = 0;
    for (const auto& holder : holders)
        if (log.find("dropped data dependencies of loader|" + std::to_string(holder->pid()) +
                     " (90000 entries): " + why + "\n") != std::string::npos)
            gaveWay = holder->pid();
    EXPECT_NE(gaveWay, 0) << log.substr(0, 4096);

    for (const auto& holder : holders) ::kill(holder->pid(), SIGUSR1);
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder->pid());
        const std::string expected = holder->pid() == gaveWay
                                         ? "connection 1: FAIL cvpm (" + address(cvpm) +
                                               ") refused the data dependencies: " + why
                                         : "connection 1: OK";
        EXPECT_EQ(dependloaders::resultsOf(*holder, 1, 120), std::vector<std::string>{expected});
    }
}

// 400 processes of cvpm's user each hold one batch of a table they never end, together the
// total, so that each process's share (the total over 401) is less than one batch: an honest
// loader's table of one batch is still taken, ten of the holders past their share giving way.
TEST_F(DependTablesTest, FourHundredHoldersOfOneBatchEachLetAnHonestLoaderLoad) {
    const tvtest::EnvVar total("CVPM_MAX_DEPEND_TOTAL", "400000");
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    tvtest::PythonPeer holders(PEER_DIR "/pm_clients.py",
                               {cvpm.port(), "holders", "400", "1000", "0"});
    ASSERT_EQ(holders.readLine(300), "held 400") << cvpm.log().substr(0, 4096);
    ASSERT_EQ(holders.readLine(60).rfind("pids: ", 0), 0u);

    tvtest::Child honest(
        dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 10000, 1, "honest"));
    EXPECT_EQ(dependloaders::resultsOf(honest, 1, 120),
              std::vector<std::string>{"connection 1: OK"})
        << cvpm.log().substr(0, 4096);
    const std::string log = cvpm.log();
    EXPECT_EQ(count(log,
                    " (1000 entries): Data dependency table dropped: its process held 1000, more "
                    "than its share of 997 (the total over 401 processes), when another's 10000 "
                    "came past 400000 in all (CVPM_MAX_DEPEND_TOTAL)\n"),
              10u)
        << log.substr(0, 4096);
    EXPECT_EQ(count(log, "dropped data dependencies of"), 10u);
}

// Tables never ended go within their life's bound: holders of one batch once their next is
// overdue, and holders that send one entry before each wait is out (as one every 150 s against
// 180) once CVPM_DEPEND_BATCH_SECONDS and as much again for each batch's rows they hold have
// passed since their first batch (a dripper that a loaded machine held past its wait goes for
// that instead, but not all four), each with its reason; a loader beside them is taken.
TEST_F(DependTablesTest, TablesNeverEndedAreDroppedWithinTheirLife) {
    const int wait = 8;
    const tvtest::EnvVar bound("CVPM_DEPEND_BATCH_SECONDS", std::to_string(wait));
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const long long begun = tvtest::steadyMillis();
    tvtest::PythonPeer quiet(PEER_DIR "/pm_clients.py",
                             {cvpm.port(), "holders", "20", "1000", "0"});
    tvtest::PythonPeer dripping(PEER_DIR "/pm_clients.py", {cvpm.port(), "holders", "4", "1", "2"});
    std::vector<std::string> pids[2];
    for (auto* peer : {&quiet, &dripping}) {
        const std::string held = peer->readLine(120);
        ASSERT_EQ(held.rfind("held ", 0), 0u) << held;
        const std::string line = peer->readLine(60);
        ASSERT_EQ(line.rfind("pids: ", 0), 0u) << line;
        std::istringstream list(line.substr(6));
        for (std::string pid; list >> pid;) pids[peer == &dripping].push_back(pid);
    }
    ASSERT_EQ(pids[0].size(), 20u);
    ASSERT_EQ(pids[1].size(), 4u);
    const std::string quietWhy =
        "Data dependency table dropped: no batch of it came within 8 s "
        "(CVPM_DEPEND_BATCH_SECONDS)\n";
    // A few entries each: the bound of a table of a few rows is CVPM_DEPEND_BATCH_SECONDS.
    const std::string oldWhy =
        "Data dependency table dropped: it did not end within 8 s of its first batch "
        "(CVPM_DEPEND_BATCH_SECONDS, and as much again for each 10000 entries it holds)\n";
    // How many of the holders' tables were dropped for each reason; -1 while one is not.
    const auto dropped = [&](const std::vector<std::string>& of, const std::string& why) {
        const std::string log = cvpm.log();
        int n = 0;
        for (const std::string& pid : of) {
            const size_t at = log.find("dropped data dependencies of loader|" + pid + " (");
            if (at == std::string::npos) return -1;
            const size_t line = log.find('\n', at);
            n += log.substr(at, line + 1 - at).find(why) != std::string::npos;
        }
        return n;
    };
    EXPECT_TRUE(tvtest::eventually([&] { return dropped(pids[0], quietWhy) == 20; }, 120000))
        << cvpm.log().substr(0, 8192);
    EXPECT_TRUE(tvtest::eventually([&] { return dropped(pids[1], oldWhy) >= 0; }, 120000))
        << cvpm.log().substr(0, 8192);
    EXPECT_GE(dropped(pids[1], oldWhy), 1) << cvpm.log().substr(0, 8192);
    EXPECT_EQ(dropped(pids[1], oldWhy) + dropped(pids[1], quietWhy), 4);
    std::cout << "every table never ended dropped " << (tvtest::steadyMillis() - begun) / 1000.0
              << " s after the holders began (their bound: " << wait
              << " s after their first batch)\n";
    EXPECT_EQ(count(cvpm.log(), "dropped data dependencies of"), 24u) << "each once";

    tvtest::Child loader(
        dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 30000, 1, "loader"));
    EXPECT_EQ(dependloaders::resultsOf(loader, 1, 120),
              std::vector<std::string>{"connection 1: OK"});
}

// A table whose next batch does not come within CVPM_DEPEND_BATCH_SECONDS is dropped; its
// sender hears why when it sends its last batch. A table whose batches come goes on.
TEST_F(DependTablesTest, ATableWhoseNextBatchIsOverdueIsDroppedAndItsSenderToldWhy) {
    const tvtest::EnvVar bound("CVPM_DEPEND_BATCH_SECONDS", "5");
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    tvtest::Child holder(
        dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 30000, 1, "holder", true));
    ASSERT_EQ(dependloaders::resultsOf(holder, 1, 120),
              std::vector<std::string>{"connection 1: held"});
    const std::string why =
        "Data dependency table dropped: no batch of it came within 5 s (CVPM_DEPEND_BATCH_SECONDS)";
    const std::string line = "dropped data dependencies of loader|" + std::to_string(holder.pid()) +
                             " (30000 entries): " + why + "\n";
    EXPECT_TRUE(
        tvtest::eventually([&] { return cvpm.log().find(line) != std::string::npos; }, 60000))
        << cvpm.log().substr(0, 4096);

    tvtest::Child loader(
        dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 50000, 1, "loader"));
    EXPECT_EQ(dependloaders::resultsOf(loader, 1, 120),
              std::vector<std::string>{"connection 1: OK"});
    ::kill(holder.pid(), SIGUSR1);
    EXPECT_EQ(dependloaders::resultsOf(holder, 1, 120),
              std::vector<std::string>{"connection 1: FAIL cvpm (" + address(cvpm) +
                                       ") refused the data dependencies: " + why});
    EXPECT_EQ(count(cvpm.log(), "dropped data dependencies of"), 1u) << cvpm.log().substr(0, 4096);
}

// A table refused before its last batch leaves the link's next table its own: the loader's
// first table (two batches, the first past the total) is refused with the reason, and its
// next table on the same connection is taken.
TEST_F(DependTablesTest, ATableRefusedBeforeItsLastBatchLeavesTheLinksNextTableTaken) {
    const tvtest::EnvVar bound("CVPM_MAX_DEPEND_TOTAL", "5000");
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    tvtest::Child loader({DEPEND_LOADER, address(cvpm), "20000", "1", "twice", "again"});
    const std::vector<std::string> results = dependloaders::resultsOf(loader, 2, 120);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0],
              "connection 1: FAIL cvpm (" + address(cvpm) +
                  ") refused the data dependencies: Too many data dependencies: 0 held by all clients and 10000 "
                  "more sent, more than 5000 in all (CVPM_MAX_DEPEND_TOTAL), and this process would hold 10000, "
                  "more than its share of 5000 (the total over 1 processes)");
    EXPECT_EQ(results[1], "connection 1 again: OK") << cvpm.log().substr(0, 4096);
}

// The descriptors process `pid` holds.
size_t descriptorsOf(int pid) {
    size_t n = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error))
        ++n;
    return n;
}

// Another user opens 800 connections a second to cvpm and says nothing on any (20 s of it,
// not a minute: the places fill in well under a second, and each flood connection goes
// within kOtherUserRendezvousSeconds): cvpm holds no more of them than its places for
// connections before their rendezvous; meanwhile the system's loader has every one of its
// twelve tables taken, pmlink's CONNECTs are answered within kConnectSlowest, no rendezvous
// is blamed on its client for cvpm's own want of descriptors, and the log grows within its
// bound for such clients.
TEST_F(DependTablesTest, AnotherUsersSilentFloodLeavesTheSystemsLoaderAndPmlinkAnswered) {
    if (!tvtest::canRunAsOtherUser() || tvtest::otherUsersPython().empty())
        GTEST_SKIP() << "running a process as another user needs root";
    const double kConnectSlowest = 2.0;
    const int seconds = 20;
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    const size_t logBefore = cvpm.log().size();
    tvtest::Child flood(
        tvtest::asOtherUser({tvtest::otherUsersPython(), PEER_DIR "/flood_clients.py", cvpm.port(),
                             "800", std::to_string(seconds)}));
    ASSERT_EQ(flood.readLine(30), "flooding");
    std::atomic<bool> flooding{true};
    std::string summary;
    std::thread ends([&] {
        summary = flood.readLine(seconds + 60);
        flooding = false;
    });
    size_t most = 0;
    std::thread watch([&] {
        while (flooding.load()) {
            most = std::max(most, descriptorsOf(cvpm.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<std::vector<std::string>> results;
    std::thread loads([&] {
        // The system's loader, one table after another on twelve connections, twice.
        for (int round = 0; round < 2; ++round) {
            tvtest::Child loader(dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 1000, 12,
                                                           "r" + std::to_string(round)));
            results.push_back(dependloaders::resultsOf(loader, 12, 120));
        }
    });
    const dependloaders::Connects connects =
        dependloaders::timedConnects(address(cvpm), [&] { return flooding.load(); });
    loads.join();
    ends.join();
    watch.join();
    ASSERT_EQ(results.size(), 2u);
    for (const auto& round : results) {
        ASSERT_EQ(round.size(), 12u);
        for (size_t c = 0; c < 12; ++c)
            EXPECT_EQ(round[c], "connection " + std::to_string(c + 1) + ": OK")
                << cvpm.log().substr(0, 4096);
    }
    EXPECT_FALSE(connects.connectLost);
    EXPECT_FALSE(connects.connectSeconds.empty());
    EXPECT_LT(connects.slowest(), kConnectSlowest);
    EXPECT_LE(most, CvProcessManager::kUnprovenPlaces + 100) << "descriptors of cvpm";
    const std::string log = cvpm.log();
    EXPECT_EQ(count(log, "does not hold its connection"), 0u);
    EXPECT_EQ(count(log, "accept() Error"), 0u);
    // What such clients cause is logged within the bound of all of them together, the flood
    // and the minute after it.
    const double allowed = kitext::kProcessClientLines.totalBytesPerSecond * (seconds + 60.0) +
                           2.0 * kitext::kProcessClientLines.totalBurstBytes;
    EXPECT_LE(static_cast<double>(log.size() - logBefore), allowed);
    std::cout << "flood: " << summary << "; cvpm held at most " << most
              << " descriptors; CONNECTs answered meanwhile: " << connects.connectSeconds.size()
              << ", slowest " << connects.slowest() << " s, median " << connects.median()
              << " s; the log grew " << log.size() - logBefore << " bytes\n";
}

// cvpm under a file limit of 300: clients that hold every descriptor but those kept for its
// own checks (the pid check reads /proc) are refused as they come, each closed at once and
// logged within a bound as cvpm's want, not the client's fault; a loader that comes then is
// closed the same way, never told it "does not hold its connection"; once some clients go,
// its table is taken, its pid checked.
TEST_F(DependTablesTest, ClientsPastTheDescriptorsCvpmKeepsAreRefusedAndNeverBlamed) {
    const std::string wrapper = dir_.file("cvpm-300");
    {
        std::ofstream script(wrapper);
        script << "#!/bin/sh\nexec /usr/bin/prlimit --nofile=300:300 " << CVPM_PROGRAM
               << " \"$@\"\n";
    }
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const tvtest::RealCvpm cvpm(wrapper, dir_.str());
    tvtest::PythonPeer holders(PEER_DIR "/pm_clients.py", {cvpm.port(), "pmlinks", "310"});
    const std::string held = holders.readLine(120);
    ASSERT_EQ(held.rfind("held ", 0), 0u) << held << cvpm.log().substr(0, 4096);
    const size_t refusedAt = held.find(", refused ");
    ASSERT_NE(refusedAt, std::string::npos) << held;
    const unsigned long refused = std::stoul(held.substr(refusedAt + 10));
    EXPECT_GT(refused, 0u) << held;
    EXPECT_LE(std::stoul(held.substr(5)), 300u - CvProcessManager::kReservedDescriptors) << held;

    tvtest::Child early(dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 1000, 1, "early"));
    const std::vector<std::string> first = dependloaders::resultsOf(early, 1, 120);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rfind("connection 1: FAIL ", 0), 0u) << first[0];

    // Once cvpm has seen twenty of them go.
    const size_t closed = count(cvpm.log(), "closing transient connection: pmlink|");
    ::kill(holders.pid(), SIGUSR1);
    ASSERT_EQ(holders.readLine(60), "released 20");
    ASSERT_TRUE(tvtest::eventually(
        [&] { return count(cvpm.log(), "closing transient connection: pmlink|") >= closed + 20; }));
    tvtest::Child later(dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 1000, 1, "later"));
    EXPECT_EQ(dependloaders::resultsOf(later, 1, 120), std::vector<std::string>{"connection 1: OK"})
        << cvpm.log().substr(0, 4096);
    std::cout << held << "; the loader before: " << first[0] << "\n";
    const std::string log = cvpm.log();
    const std::string line =
        "Connection refused - no descriptor free for it (the clients hold all but those): 64 of "
        "the descriptors are kept for cvpm's own checks\n";
    EXPECT_GE(count(log, line), 1u) << log.substr(0, 4096);
    EXPECT_LE(count(log, line), refused + 1);
    EXPECT_EQ(count(log, "does not hold its connection"), 0u);
    EXPECT_EQ(count(log, "Unauthorised"), 0u);
    EXPECT_EQ(count(log, "accept() Error"), 0u);
}

// Two processes of another user each holding as many "pmlink" rendezvous as cvpm's file
// limit lets them (995 each under a limit of 2,000: the shape of 9,990 each under 20,000,
// at a size the sanitizers run in): the connections of users other than cvpm's hold at
// most half the descriptors beyond the reserve, so that while they hold theirs the system's
// loader has every one of its twenty tables taken (twice), pmlink's CONNECTs are answered within
// kConnectSlowest, and the log grows within the bound of such clients.
TEST_F(DependTablesTest, AnotherUsersRendezvousHoldNoDescriptorTheSystemsLoaderAndPmlinkNeed) {
    if (!tvtest::canRunAsOtherUser() || tvtest::otherUsersPython().empty())
        GTEST_SKIP() << "running a process as another user needs root";
    const double kConnectSlowest = 2.0;
    const long kLimit = 2000;
    const int kEach = 995;
    const std::string wrapper = dir_.file("cvpm-limited");
    {
        std::ofstream script(wrapper);
        script << "#!/bin/sh\nexec /usr/bin/prlimit --nofile=" << kLimit << ":" << kLimit << " " << CVPM_PROGRAM
               << " \"$@\"\n";
    }
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const tvtest::RealCvpm cvpm(wrapper, dir_.str());
    const size_t logBefore = cvpm.log().size();
    const auto begun = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<tvtest::Child>> holders;
    for (int i = 0; i < 2; ++i)
        holders.push_back(std::make_unique<tvtest::Child>(tvtest::asOtherUser(
            {tvtest::otherUsersPython(), PEER_DIR "/pm_clients.py", cvpm.port(), "pmlinks", std::to_string(kEach)})));
    unsigned long held = 0, refused = 0;
    for (const auto& holder : holders) {
        const std::string line = holder->readLine(300);
        ASSERT_EQ(line.rfind("held ", 0), 0u) << line << holder->rest() << cvpm.log().substr(0, 4096);
        held += std::stoul(line.substr(5));
        refused += std::stoul(line.substr(line.find(", refused ") + 10));
    }
    // They asked for more than half of what clients may take: the bound refused some, or
    // closed their oldest for their newcomers.
    EXPECT_GT(count(cvpm.log(), "too many connections of users other than cvpm's") +
                  count(cvpm.log(), "among the connections of users other than cvpm's given to a newcomer"),
              0u);
    const size_t most = descriptorsOf(cvpm.pid());
    const long otherUsersPart = (kLimit - CvProcessManager::kReservedDescriptors) / 2;
    EXPECT_LE(static_cast<long>(most), otherUsersPart + CvProcessManager::kReservedDescriptors)
        << "descriptors of cvpm";

    // The system's loader, one table after another on twenty connections, twice.
    std::atomic<bool> loading{true};
    std::vector<std::string> results;
    std::thread loads([&] {
        for (int round = 0; round < 2; ++round) {
            tvtest::Child loader(
                dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 1000, 20, "r" + std::to_string(round)));
            const std::vector<std::string> got = dependloaders::resultsOf(loader, 20, 120);
            results.insert(results.end(), got.begin(), got.end());
        }
        loading = false;
    });
    const dependloaders::Connects connects =
        dependloaders::timedConnects(address(cvpm), [&] { return loading.load(); });
    loads.join();
    const auto taken = std::count_if(results.begin(), results.end(), [](const std::string& r) {
        return r.size() > 4 && r.compare(r.size() - 4, 4, ": OK") == 0;
    });
    EXPECT_EQ(taken, 40) << ::testing::PrintToString(results) << cvpm.log().substr(0, 4096);
    EXPECT_FALSE(connects.connectLost);
    EXPECT_FALSE(connects.connectSeconds.empty());
    EXPECT_LT(connects.slowest(), kConnectSlowest);
    holders.clear();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    const std::string log = cvpm.log();
    EXPECT_EQ(count(log, "accept() Error"), 0u);
    const double allowed = kitext::kProcessClientLines.totalBytesPerSecond * seconds +
                           2.0 * kitext::kProcessClientLines.totalBurstBytes;
    EXPECT_LE(static_cast<double>(log.size() - logBefore), allowed);
    std::cout << "two holders of " << kEach << " rendezvous each: " << held << " answered, " << refused
              << " refused; cvpm held " << most << " descriptors of " << kLimit << "; the loader's tables taken: " << taken
              << " of 40; CONNECTs answered meanwhile: " << connects.connectSeconds.size() << ", slowest "
              << connects.slowest() << " s; the log grew " << log.size() - logBefore << " bytes in " << seconds
              << " s\n";
}

// Only processes of cvpm's own user may hold dependency tables: a loader of another user is
// refused as it binds, with the reason, and its connection closed.
TEST_F(DependTablesTest, ALoaderOfAnotherUserIsRefusedAsItBinds) {
    if (!tvtest::canRunAsOtherUser())
        GTEST_SKIP() << "running a process as another user needs root";
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, dir_.str());
    tvtest::Child other(tvtest::asOtherUser(
        dependloaders::loaderArgs(DEPEND_LOADER, address(cvpm), 10, 1, "other")));
    // Its output up to its result: the link prints what cvpm sent it.
    std::string output;
    for (std::string line = other.readLine(60); !line.empty(); line = other.readLine(60)) {
        output += line + "\n";
        if (line.rfind("connection 1: ", 0) == 0) break;
    }
    EXPECT_NE(output.find("connection 1: FAIL "), std::string::npos) << output;
    const std::string why = "Unauthorised rendezvous attempted by: loader: pid " +
                            std::to_string(other.pid()) + " runs as uid " +
                            std::to_string(tvtest::kOtherUid) + ", not as cvpm's user (uid " +
                            std::to_string(::geteuid()) +
                            "): only processes of cvpm's own user may hold data dependencies";
    EXPECT_NE(output.find("cvpm sent: 0: " + why + "\n"), std::string::npos) << output;
    EXPECT_TRUE(tvtest::eventually([&] {
        return cvpm.log().find("Forcing connection to close: " + why + "\n") != std::string::npos;
    })) << cvpm.log().substr(0, 4096);
    EXPECT_EQ(count(cvpm.log(), "received data-depend bulk insert QUERY"), 0u);
}

}  // namespace
