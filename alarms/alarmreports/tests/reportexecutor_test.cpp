// The report executor against a stand-in report data server (fake_reportmaker.py): the
// request it sends, the lines it writes into every task log, the report generator's log
// copied and removed, and the failures (refused connection, ERROR answer, silence past the
// time-out, an answer cut off) that become the result's exception; the pool and shutdown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alarmcore/reportresult.h"
#include "alarmreports/historicalreportdef.h"
#include "alarmreports/reportexecutor.h"
#include "alarmreports/valuereportdef.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "reportsupport.h"
#include "serviceregistry/client.h"
#include "serviceregistry/monitor.h"
#include "testing/clock.h"
#include "testing/logsink.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/socket.h"
#include "testing/thrown.h"

using reporttest::DefRow;
using reporttest::Leaf;

namespace {

std::string script() {
    const char* src = std::getenv("TELVORA_SOURCE_DIR");
    return std::string(src ? src : ".") + "/testing/fake_reportmaker.py";
}

// The stand-in server with one behaviour per connection it takes.
struct ReportMaker {
    explicit ReportMaker(const std::vector<std::string>& behaviours) : peer(script(), behaviours) {
        port = peer.awaitPort();
    }
    std::string address() const { return port + "@127.0.0.1"; }
    // The requests it recorded (JSON lines), once it ended.
    std::vector<std::string> requests() {
        std::string out;
        peer.finish(30, &out);
        std::vector<std::string> lines;
        const size_t at = out.find("REQUESTS\n");
        if (at == std::string::npos) return lines;
        size_t pos = at + 9;
        while (pos < out.size()) {
            const size_t end = out.find('\n', pos);
            const std::string line = out.substr(pos, end - pos);
            if (line != "ok" && !line.empty()) lines.push_back(line);
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        return lines;
    }
    tvtest::PythonPeer peer;
    std::string port;
};

// A port on loopback with no listener.
// A loopback port that refuses connections, reserved while the test runs (a stand-in that
// was started and ended could see its port taken by another test's server meanwhile).
std::string refusedAddress() {
    static const tvtest::DeadPort dead;
    return dead.text() + "@127.0.0.1";
}

class Executor : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test runs as a process of its own, several at once over one log folder: the
        // process id as job id keeps their task logs (SA_<job>_<task>) apart.
        job = new CvSaJob(static_cast<int>(::getpid()), GetDate(RWTime(RWDate(9, 4, 2007), 14, 0, 0)));
        char tmpl[] = "/tmp/rglogs.XXXXXX";
        logDir = ::mkdtemp(tmpl);
        ::setenv("PM_PORT", "4711@pmhost", 1);
    }
    void TearDown() override {
        RWOrdered tasks;
        job->getTasks(tasks);
        std::vector<std::string> logs;
        for (size_t i = 0; i < tasks.entries(); ++i)
            logs.push_back(static_cast<CvSaTask*>(tasks.at(i))->logFileName().data());
        delete job;
        for (const std::string& log : logs) std::filesystem::remove(log);
        std::filesystem::remove_all(logDir);
        ::unsetenv("PM_PORT");
        ::unsetenv("TEST_PM_PORT");
        ::unsetenv("CV_SERVER");
    }
    // A value definition of report id `id` with `n` tasks (ids id, id + 1 ...).
    CvSaValueReportDef* valueDef(int id, int n = 1) {
        CvSaValueReportDef* def = nullptr;
        for (int i = 0; i < n; ++i) {
            CvSaTask* t = reporttest::addTask(job, {.taskId = id + i}, {{17, "calls"}});
            if (!def) {
                def = new CvSaValueReportDef(t);
                def->setReportTime(job->jobTime());
            }
            def->addTask(t);
        }
        return def;
    }
    std::unique_ptr<CvSaReportExecutor> executor(const std::string& address, int timeoutMs = 5000,
                                                 int pool = 1) {
        auto e = std::make_unique<CvSaReportExecutor>(
            log, address.c_str(), "fx@fxhost", logDir.c_str(), "ctx-9", timeoutMs, pool, 30, "ECP");
        e->startup();
        return e;
    }
    static std::string logOf(CvSaTask* task) {
        task->getLogStream().flush();
        return reporttest::readFile(task->logFileName().data());
    }
    std::vector<CvSaTask*> tasks() {
        RWOrdered all;
        job->getTasks(all);
        std::vector<CvSaTask*> out;
        for (size_t i = 0; i < all.entries(); ++i) out.push_back(static_cast<CvSaTask*>(all.at(i)));
        return out;
    }
    bool logDirEmpty() const { return std::filesystem::is_empty(logDir); }

    // A zone with a daylight-saving change (2007-03-25) for the midnight and weekday cases.
    tvtest::TimeZone zone{"Europe/Berlin"};
    tvtest::SinkCapture log;
    CvSaJob* job = nullptr;
    std::string logDir;
};

}  // namespace

TEST_F(Executor, AThreeTaskReportWritesEveryStepIntoEachTaskLog) {
    ReportMaker server({"answer"});
    ASSERT_FALSE(server.port.empty());
    auto e = executor(server.address());
    CvSaValueReportDef* def = valueDef(11, 3);
    CvSaReportResult result = e->runReport(def).redeem();
    ASSERT_NE(result.getBody(), nullptr);
    EXPECT_EQ(result.exception(), nullptr) << result.exception()->why();
    RWOrdered packages;
    result.getPackages(packages);
    EXPECT_EQ(packages.entries(), 2u);
    const std::vector<std::string> order = {
        "Enqueuing report 11 (SequenceNumber = ",
        "Running report 11",
        "+++++++++++++++++++++++++REPORT QUERY ValueReportDef+++++++++++++++++++++++++",
        "<QUERY Type=\"TRG\">",
        "++++++++++++++++++++++END REPORT QUERY ValueReportDef++++++++++++++++++++++",
        "Request sent to reportmaker for ValueReportDef",
        "CvSaReportExecutor::doReport() Response received from reportmaker for ValueReportDef",
        "+++++++++++++++++++++++++++REPORT LOG ValueReportDef+++++++++++++++++++++++++++",
        "log line from reportmaker",
        "+++++++++++++++++++++++++++END REPORT LOG ValueReportDef++++++++++++++++++++++++++++",
        "Finished report 11"};
    for (CvSaTask* t : tasks()) {
        SCOPED_TRACE(t->taskId());
        const std::string text = logOf(t);
        size_t pos = 0;
        for (const std::string& piece : order) {
            const size_t found = text.find(piece, pos);
            ASSERT_NE(found, std::string::npos) << piece << "\n" << text;
            pos = found + piece.size();
        }
        EXPECT_EQ(text.find("Running report 11", text.find("Running report 11") + 1),
                  std::string::npos);
    }
    e->shutdown(-1);
    EXPECT_TRUE(logDirEmpty());
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& r = requests[0];
    EXPECT_NE(r.find("\"spoolFile\": \"-\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"cvpmService\": \"4711@pmhost\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"scenarioDS\": \"fx@fxhost\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"dsTimeout\": \"5\""), std::string::npos) << r;  // seconds
    EXPECT_NE(r.find("\"waitForDataLoadTime\": \"30\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"entityNameForDepend\": \"ECP\""), std::string::npos) << r;
    EXPECT_NE(r.find("ctx-9"), std::string::npos) << r;
    EXPECT_NE(r.find("<QUERY Type=\\\"GATEWAY\\\">"), std::string::npos) << r;
    EXPECT_NE(r.find("<CLASS Name=\\\"ElementAndTime\\\">"), std::string::npos) << r;
}

TEST_F(Executor, TheProcessManagerAddressFallsBackToTheTestPortAndAHost) {
    struct Case {
        const char* pm;
        const char* testPm;
        const char* server;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "4800@other", nullptr, "4800@other"},
        {nullptr, "4800", nullptr, "4800@localhost"},
        {nullptr, "4800", "cvhost", "4800@cvhost"},
        {"", "4801@x", nullptr, "4801@x"},
    };
    std::vector<std::string> behaviours(std::size(cases), "answer");
    ReportMaker server(behaviours);
    auto e = executor(server.address());
    int id = 40;
    for (const Case& c : cases) {
        c.pm ? ::setenv("PM_PORT", c.pm, 1) : ::unsetenv("PM_PORT");
        c.testPm ? ::setenv("TEST_PM_PORT", c.testPm, 1) : ::unsetenv("TEST_PM_PORT");
        c.server ? ::setenv("CV_SERVER", c.server, 1) : ::unsetenv("CV_SERVER");
        EXPECT_EQ(e->runReport(valueDef(id++)).redeem().exception(), nullptr);
    }
    e->shutdown(-1);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_NE(requests[i].find("\"cvpmService\": \"" + std::string(cases[i].expected) + "\""),
                  std::string::npos)
            << requests[i];
}

TEST_F(Executor, FailuresBecomeTheResultsException) {
    struct Case {
        const char* behaviour;
        const char* text;
    };
    const Case cases[] = {
        {"error", "report generator failed"},
        {"silent", ""},
        {"cut", ""},
    };
    int id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ReportMaker server({c.behaviour});
        auto e = executor(server.address(), 1500);
        CvSaValueReportDef* def = valueDef(id++);
        CvSaTask* task = tasks().back();
        CvSaReportResult result = e->runReport(def).redeem();
        ASSERT_NE(result.exception(), nullptr);
        EXPECT_NE(std::string(result.exception()->why()).find(c.text), std::string::npos)
            << result.exception()->why();
        const std::string text = logOf(task);
        EXPECT_NE(text.find("Exception caught while running report " +
                            std::to_string(def->reportId()) + "\nException: "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("log line from reportmaker"), std::string::npos) << text;
        EXPECT_NE(text.find("Finished report"), std::string::npos);
        e->shutdown(-1);
        server.requests();
        EXPECT_TRUE(logDirEmpty());
    }
}

TEST_F(Executor, ARefusedConnectionFailsTheReportAndRemovesTheLogName) {
    auto e = executor(refusedAddress());
    CvSaValueReportDef* def = valueDef(11);
    CvSaTask* task = tasks().back();
    CvSaReportResult result = e->runReport(def).redeem();
    ASSERT_NE(result.exception(), nullptr);
    EXPECT_EQ(std::string(result.exception()->why()).rfind("Cannot connect to DataServer: ", 0), 0u)
        << result.exception()->why();
    const std::string text = logOf(task);
    EXPECT_NE(text.find("Finished report 11"), std::string::npos);
    // A log never written gives an empty block.
    EXPECT_NE(text.find("REPORT LOG ValueReportDef+++++++++++++++++++++++++++\n\n+++"),
              std::string::npos)
        << text;
    e->shutdown(-1);
    EXPECT_TRUE(logDirEmpty());
}

TEST_F(Executor, APoolOfTwoRunsFourLateReportsAndShutdownWaitsForRunningOnes) {
    ReportMaker server({"late", "late", "late", "late"});
    auto e = executor(server.address(), 10000, 2);
    std::vector<RWTIOUResult<CvSaReportResult>> futures;
    for (int i = 0; i < 4; ++i) futures.push_back(e->runReport(valueDef(70 + i)));
    EXPECT_FALSE(futures[0].ready());
    for (auto& f : futures) EXPECT_EQ(f.redeem().exception(), nullptr);
    e->shutdown(-1);
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(Executor, ShutdownFailsTheQueuedReportsAndWaitsForTheRunningOne) {
    ReportMaker server({"late"});
    auto e = executor(server.address(), 10000, 1);
    RWTIOUResult<CvSaReportResult> running = e->runReport(valueDef(75));
    RWTIOUResult<CvSaReportResult> queued = e->runReport(valueDef(76));
    for (int i = 0; i < 100 && logOf(tasks().front()).find("Request sent") == std::string::npos;
         ++i)
        ::usleep(20000);
    e->shutdown(-1);
    ASSERT_TRUE(running.ready());
    EXPECT_EQ(running.redeem().exception(), nullptr);
    ASSERT_TRUE(queued.ready());
    ASSERT_NE(queued.redeem().exception(), nullptr);
    EXPECT_NE(std::string(queued.redeem().exception()->why()).find("destroyed"), std::string::npos);
    server.requests();
}

TEST_F(Executor, ShutdownZeroReturnsWhileAReportRuns) {
    ReportMaker server({"late"});
    auto e = executor(server.address());
    RWTIOUResult<CvSaReportResult> f = e->runReport(valueDef(80));
    for (int i = 0; i < 100 && logOf(tasks().back()).find("Request sent") == std::string::npos; ++i)
        ::usleep(20000);
    e->shutdown(0);
    EXPECT_FALSE(f.ready());
    e.reset();  // the destructor waits for the running report
    ASSERT_TRUE(f.ready());
    EXPECT_EQ(f.redeem().exception(), nullptr);
    server.requests();
}

TEST_F(Executor, ExtractResponseLiftsTheStatusDataSet) {
    auto e = executor(refusedAddress());
    const auto parse = [](const char* text) { return CvXMLio::elementFromString(text); };
    struct Case {
        const char* answer;
        const char* failure;
    };
    const Case cases[] = {
        {"<RESPONSE/>", "Unable to find Status tag in RepGen XML"},
        {"<RESPONSE><Status><ERROR Message=\"bad\"/></Status></RESPONSE>",
         "DataServer error message : bad"},
        {"<RESPONSE><Status/></RESPONSE>", "Report Generator Status block is empty"},
        {"<RESPONSE><Status><X/></Status></RESPONSE>",
         "Unable to find Status.DATASET tag in RepGen XML"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CvXMLElement> a(parse(c.answer));
        EXPECT_EQ(tvtest::messageOf([&] { e->extractResponse(a.get()); }), c.failure);
    }
    std::unique_ptr<CvXMLElement> ok(
        parse("<RESPONSE><Status><DATASET Separator=\"|\"/></Status></RESPONSE>"));
    e->extractResponse(ok.get());
    EXPECT_EQ(std::string(CvXMLio::writeToString(ok.get(), CvXMLio::XMLCompact).data()),
              "<RESPONSE><DATASET Separator=\"|\"/></RESPONSE>");
    e->shutdown(-1);
}

TEST_F(Executor, TheRegistrysBestReportServerIsUsedAndAnEmptyAnswerKeepsTheConfiguredOne) {
    CvServiceMonitor monitor{"0"};
    monitor.startup();
    ASSERT_TRUE(tvtest::eventually([&] { return monitor.boundPort() > 0; }));
    const std::string port = std::to_string(monitor.boundPort());
    ReportMaker registered({"answer", "answer"});
    ReportMaker configured({"answer"});
    auto e = executor(configured.address());
    // A bare service is asked on localhost; no "RS" provider yet: the configured server.
    ::setenv("CvServiceMonitorPort", port.c_str(), 1);
    EXPECT_EQ(e->runReport(valueDef(90)).redeem().exception(), nullptr);
    {
        CvServiceProvider provider((port + "@127.0.0.1").c_str(), "RS",
                                   registered.address().c_str(), "1");
        EXPECT_EQ(e->runReport(valueDef(91)).redeem().exception(), nullptr);
        ::setenv("CvServiceMonitorPort", (port + "@127.0.0.1").c_str(), 1);
        EXPECT_EQ(e->runReport(valueDef(92)).redeem().exception(), nullptr);
    }
    ::unsetenv("CvServiceMonitorPort");
    e->shutdown(-1);
    EXPECT_EQ(configured.requests().size(), 1u);
    EXPECT_EQ(registered.requests().size(), 2u);
}
