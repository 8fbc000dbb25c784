// The report engine and the report dispatcher with the real executor, a stand-in report
// data server (fake_reportmaker.py) and the private cluster's sa_snap.sa_new_taskid: the
// grouping of a job's tasks, the task-log lines, the historical ids, the hand-over of
// tasks whose reports are all back, and the jobs and tasks that fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alarmreports/reportdispatcher.h"
#include "alarmreports/reportengine.h"
#include "alarmreports/reportexecutor.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/db.h"
#include "reportsupport.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/peer.h"
#include "testing/socket.h"
#include "testing/program.h"

using reporttest::DefRow;
using reporttest::Leaf;

namespace {

std::string script() {
    const char* src = std::getenv("TELVORA_SOURCE_DIR");
    return std::string(src ? src : ".") + "/testing/fake_reportmaker.py";
}

// The database connection of the engine, counting its requests; with `dropArgs` the
// answers lose their ARG elements (a procedure answer without the new id).
class Counting : public XMLQueryInterface {
  public:
    Counting(XMLQueryInterface* inner, bool dropArgs) : _inner(inner), _dropArgs(dropArgs) {}
    CvXMLElement* executeQuery(CvXMLElement& query) override {
        sent.push_back(CvXMLio::writeToString(&query).data());
        CvXMLElement* answer = _inner->executeQuery(query);
        if (_dropArgs && answer) {
            RWOrdered args;
            answer->getNamedElements(args, "DATASET.ARG");
            for (size_t i = 0; i < args.entries(); ++i) {
                auto* arg = static_cast<CvXMLElement*>(args.at(i));
                static_cast<CvXMLElement*>(arg->getParentNode())->removeChild(arg);
                delete arg;
            }
        }
        return answer;
    }
    std::vector<std::string> sent;

  private:
    std::unique_ptr<XMLQueryInterface> _inner;
    bool _dropArgs;
};

// The stage after the engine: a queue without a thread.
class Output : public CvSaTaskProducer {
  protected:
    void run() override {}
};
class Input : public CvSaJobProducer {
  protected:
    void run() override {}
};

class Engine : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        char tmpl[] = "/tmp/rglogs.XXXXXX";
        logDir = ::mkdtemp(tmpl);
    }
    void start(const std::vector<std::string>& behaviours, bool dropArgs = false,
               const std::string& address = "") {
        if (!behaviours.empty()) {
            server = std::make_unique<tvtest::PythonPeer>(script(), behaviours);
            port = server->awaitPort();
            ASSERT_FALSE(port.empty());
        }
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        connection = std::make_unique<Counting>(new LocalXMLQueryConnection(def, "SaReportEngine"),
                                                dropArgs);
        executor = std::make_unique<CvSaReportExecutor>(
            log, (address.empty() ? port + "@127.0.0.1" : address).c_str(), "fx@fxhost",
            logDir.c_str(), "ctx", 5000, 2, 0, "ECP");
        executor->startup();
        engine = std::make_unique<CvSaReportEngine>(connection.get(), *executor, input);
        dispatcher = std::make_unique<CvSaReportDispatcher>(*engine);
        engine->setDispatcher(dispatcher.get());
        dispatcher->startup();
    }
    void TearDown() override {
        if (dispatcher) dispatcher->shutdown();
        if (executor) executor->shutdown(-1);
        engine.reset();
        dispatcher.reset();
        executor.reset();
        if (server) server->finish(30, nullptr);
        for (const std::string& log : logs) std::filesystem::remove(log);
        if (!logDir.empty()) std::filesystem::remove_all(logDir);
        connection.reset();
        RWEDBManager::tidy();
        PgTest::TearDown();
    }
    CvSaJob* newJob(int id) {
        return new CvSaJob(id, GetDate(RWTime(RWDate(9, 4, 2007), 14, 0, 0)));
    }
    CvSaTask* add(CvSaJob* job, const DefRow& row, std::initializer_list<Leaf> leaves) {
        CvSaTask* t = reporttest::addTask(job, row, leaves);
        logs.push_back(t->logFileName().data());
        return t;
    }
    static std::string logOf(const std::string& file) { return reporttest::readFile(file); }
    // The tasks handed on, waiting until `n` came.
    std::vector<CvSaTask*> dispatched(size_t n) {
        std::vector<CvSaTask*> out;
        tvtest::eventually(
            [&] {
                while (CvSaTask* t = engine->dequeueTask(0)) out.push_back(t);
                return out.size() >= n;
            },
            20000);
        return out;
    }

    // A zone with a daylight-saving change (2007-03-25) for the midnight and weekday cases.
    tvtest::TimeZone zone{"Europe/Berlin"};
    tvtest::SinkCapture log;
    Input input;
    std::unique_ptr<tvtest::PythonPeer> server;
    std::string port;
    std::unique_ptr<Counting> connection;
    std::unique_ptr<CvSaReportExecutor> executor;
    std::unique_ptr<CvSaReportEngine> engine;
    std::unique_ptr<CvSaReportDispatcher> dispatcher;
    std::string logDir;
    std::vector<std::string> logs;
};

}  // namespace

TEST_F(Engine, TasksEqualButForThresholdsShareOneValueReport) {
    start({"answer", "answer"});
    tvtest::CaptureStderr trace;
    CvSaJob* job = newJob(7);
    CvSaTask* a = add(job, {.taskId = 21}, {{17, "calls"}});
    CvSaTask* b = add(job, {.taskId = 22}, {{23, "drops", 1, 3}});
    CvSaTask* c =
        add(job, {.taskId = 23, .frequencyId = 5, .frequencySeconds = 3600}, {{17, "calls"}});
    const std::string logA = a->logFileName().data(), logB = b->logFileName().data(),
                      logC = c->logFileName().data();
    engine->processJob(job);
    EXPECT_TRUE(connection->sent.empty());  // no historical report: no new task id
    EXPECT_NE(trace.text().find("No historical reports are required for Job 7"), std::string::npos)
        << trace.text();
    const std::vector<CvSaTask*> out = dispatched(3);
    ASSERT_EQ(out.size(), 3u);
    for (CvSaTask* t : out) {
        EXPECT_EQ(t->anyReportsPending(), 0);
        EXPECT_EQ(t->errorRunningReport(), 0);
        t->getLogStream().flush();
    }
    for (const std::string& file : {logA, logB}) {
        const std::string text = logOf(file);
        EXPECT_NE(text.find("Value report defintion generated. Id = 21"), std::string::npos)
            << text;
        EXPECT_NE(text.find("2 reports to run"), std::string::npos);
        EXPECT_NE(text.find("Finished report 21"), std::string::npos);
    }
    EXPECT_NE(logOf(logA).find("Dispatched task 21"), std::string::npos);
    const std::string textC = logOf(logC);
    EXPECT_NE(textC.find("Value report defintion generated. Id = 23"), std::string::npos) << textC;
    EXPECT_NE(textC.find("2 reports to run"), std::string::npos);
    EXPECT_NE(textC.find("Dispatched task 23"), std::string::npos);
    for (CvSaTask* t : out) CvSaJob::removeAndDestroy(t);
}

TEST_F(Engine, AHistoricalReportGetsANewTaskIdAndItsTaskIsDispatchedOnceBothAreBack) {
    start({"late", "answer"});
    CvSaJob* job = newJob(8);
    CvSaTask* a = add(job, {.taskId = 31}, {{17, "calls", 3}});
    const std::string logA = a->logFileName().data();
    engine->processJob(job);
    ASSERT_EQ(connection->sent.size(), 1u);
    EXPECT_NE(connection->sent[0].find("sa_snap.sa_new_taskid"), std::string::npos)
        << connection->sent[0];
    const std::vector<CvSaTask*> out = dispatched(1);
    ASSERT_EQ(out.size(), 1u);
    out[0]->getLogStream().flush();
    const std::string text = logOf(logA);
    EXPECT_NE(text.find("Historical report defintion generated. Id = "), std::string::npos) << text;
    EXPECT_NE(text.find("2 reports to run"), std::string::npos);
    const size_t first = text.find("Dispatched task 31");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Dispatched task 31", first + 1), std::string::npos);
    EXPECT_NE(out[0]->getValueReportResult().getBody(), nullptr);
    EXPECT_NE(out[0]->getHistoricalReportResult().getBody(), nullptr);
    CvSaJob::removeAndDestroy(out[0]);
}

TEST_F(Engine, ANewTaskIdWithoutArgFailsThatJobOnly) {
    start({"answer"}, true);
    CvSaJob* bad = newJob(9);
    CvSaTask* t = add(bad, {.taskId = 41}, {{17, "calls", 2}});
    const std::string file = t->logFileName().data();
    engine->processJob(bad);  // the job and its task are gone
    EXPECT_NE(logOf(file).find("CvSaReportEngine:No new task_id returned"), std::string::npos)
        << logOf(file);
    CvSaJob* good = newJob(10);
    add(good, {.taskId = 42}, {{17, "calls"}});
    engine->processJob(good);
    const std::vector<CvSaTask*> out = dispatched(1);
    ASSERT_EQ(out.size(), 1u);
    CvSaJob::removeAndDestroy(out[0]);
}

TEST_F(Engine, ARefusedConnectionDropsTheTaskWithTheDispatchersMessage) {
    const tvtest::DeadPort dead;  // refuses connections and stays reserved meanwhile
    start({}, false, dead.text() + "@127.0.0.1");
    CvSaJob* job = newJob(11);
    CvSaTask* t = add(job, {.taskId = 11, .name = "drop watch"}, {{17, "calls"}});
    const std::string file = t->logFileName().data();
    engine->processJob(job);
    EXPECT_TRUE(tvtest::eventually(
        [&] { return logOf(file).find("Deleting task") != std::string::npos; }, 60000));
    const std::string text = logOf(file);
    EXPECT_NE(text.find("Finished report 11"), std::string::npos);
    EXPECT_NE(
        text.find("An exception occurred when running value report for Alarm def 11 (drop watch)\n"
                  "Cannot connect to DataServer: "),
        std::string::npos)
        << text;
}
