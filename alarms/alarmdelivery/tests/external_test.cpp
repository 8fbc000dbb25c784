// The external KPI path on the private cluster: legal KPI values, block writes in one
// transaction, the deletion and second store of rows already there, the stand-in script
// started without a shell, its alarms raised and cleared, SAEXT_ALARM purged, and the
// script's failures (exit status, signal, time-out) failing only their task.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "alarmcore/systemvariables.h"
#include "alarmdelivery/alarmgenerator.h"
#include "alarmdelivery/extalarmtable.h"
#include "alarmdelivery/extkpitable.h"
#include "alarmdelivery/statetable.h"
#include "deliverysupport.h"
#include "kitext/exception.h"
#include "testing/capture.h"
#include "testing/scratch.h"
#include "testing/socket.h"

using namespace deliverytest;
namespace fs = std::filesystem;

namespace {

class Input : public CvSaTaskProducer {
  protected:
    void run() override {}
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class External : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        scratch = std::make_unique<tvtest::ScratchDir>(tvtest::ScratchDir::Enter);  // the task logs
        for (const char* t : {"sa_state", "saext_kpi_tab", "saext_alarm"}) exec(std::string("delete from ") + t);
        // The script stand-in where the generator looks for it, reaching the test database.
        const fs::path bin = fs::path(std::getenv("ZANDOR_HOME")) / "pm/extra/saext/bin";
        fs::create_directories(bin);
        // Test programs run side by side share the folder: a copy renamed into place never
        // writes over a script another one runs.
        const fs::path copy = bin / ("saext.ksh." + std::to_string(::getpid()));
        fs::copy_file(SAEXT_STANDIN, copy, fs::copy_options::overwrite_existing);
        fs::rename(copy, bin / "saext.ksh");
        setenv("PGDATABASE", tvtest::TestDatabase::instance().name().data(), 1);
        for (const char* v : {"SAEXT_STANDIN_EXIT", "SAEXT_STANDIN_SLEEP", "SAEXT_STANDIN_KILL"}) unsetenv(v);
        setenv("SAEXT_STANDIN_LIMIT", "90", 1);
        vars = std::make_unique<CvSaSystemVariables>(login());
    }
    void TearDown() override {
        generator.reset();
        vars.reset();
        RWEDBManager::tidy();
        scratch.reset();
    }

    void makeGenerator(int blockSize = 4000) {
        vars->extStoreBlockSize = blockSize;
        state = new CvSaStateTable(login(), nullptr);
        kpi = new CvSaExtKpiTable(login(), nullptr, *vars);
        generator = std::make_unique<CvSaAlarmGenerator>(state, kpi, new CvSaExtAlarmTable(login()), input);
        state->refresh();
    }

    CvSaTask* task(const Model& model, int severity = 2, int clientFd = -1) {
        auto* job = new CvSaJob(5, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"));
        job->remoteClientFD(clientFd);
        DefSpec spec;
        spec.timeRangeId = 6;
        auto* t = new CvSaTask(job, spec.id, spec.taskId);
        job->addTask(t);
        CvSaDef* def = definition(spec);
        def->addThreshold(leaf("T", 90, severity));
        t->alarmDef(def);
        t->setValueReportResult(result(t, model));
        return t;
    }

    // Runs the task: the task passed on (null when it was dropped) and its log.
    CvSaTask* run(CvSaTask* t, std::string& log) {
        const std::string name = t->logFileName().data();
        generator->generateExternalAlarms(t);
        CvSaTask* out = generator->dequeueTask(0);
        log = readFile(name);
        return out;
    }
    void finish(CvSaTask* t) {
        t->setFailed(0);
        CvSaJob::removeAndDestroy(t);
    }

    static Model three() {
        Model m;
        m.instances = {{"17", "A=17", "a"}, {"18", "A=18", "b"}, {"19", "A=19", "c"}};
        m.current = {{"17", 0, "95"}, {"18", 0, "96"}, {"19", 0, "50"}};
        return m;
    }

    std::unique_ptr<tvtest::ScratchDir> scratch;
    Input input;
    std::unique_ptr<CvSaSystemVariables> vars;
    CvSaStateTable* state = nullptr;
    CvSaExtKpiTable* kpi = nullptr;
    std::unique_ptr<CvSaAlarmGenerator> generator;
};

TEST_F(External, LegalKpiValues) {
    const struct {
        const char* text;
        bool plain;
        bool leZero;
    } cases[] = {
        {"", false, false},      {"12.5", true, true},    {" 12.5 ", true, true}, {"2e200", false, false},
        {"1e400", false, false}, {"0", false, true},      {"-5", false, true},    {"1e-135", false, true},
        {"abc", false, false},   {"nan", false, false},   {"inf", false, false},  {"12x", false, false},
        {"1e126", true, true},   {"-1e127", false, false},
    };
    for (int leZero = 0; leZero < 2; ++leZero) {
        vars->extStoreLeZero = leZero;
        CvSaExtKpiTable table(login(), nullptr, *vars);
        for (const auto& c : cases)
            EXPECT_EQ(table.isLegalValue(c.text), leZero ? c.leZero : c.plain) << '"' << c.text << "\" " << leZero;
    }
}

TEST_F(External, BlocksOfTheSetSizeInOneTransaction) {
    vars->extStoreBlockSize = 2;
    CvSaExtKpiTable table(login(), nullptr, *vars);
    EXPECT_THROW(table.addData("1", "5"), CvException);
    table.addData("1", "abc");  // illegal: skipped before any check
    auto* job = new CvSaJob(5, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"));
    auto* t = new CvSaTask(job, 30, 3);
    job->addTask(t);
    t->alarmDef(definition(DefSpec{}));
    table.initialize(t);
    EXPECT_THROW(table.initialize(t), CvException);
    for (int i = 1; i <= 5; ++i) table.addData(std::to_string(i).c_str(), "7.5");
    EXPECT_EQ(table.blockWrites(), 2);
    EXPECT_EQ(count("select count(*) from saext_kpi_tab"), 0);  // not committed yet
    table.flush();
    EXPECT_EQ(table.blockWrites(), 3);
    EXPECT_FALSE(table.inTransaction());
    EXPECT_EQ(count("select count(*) from saext_kpi_tab where sa_id = 30 and correlation_task_id = 3"), 5);
    finish(t);
}

TEST_F(External, ScriptAlarmsRaisedClearedAndPurged) {
    exec("insert into sa_state values (19, 7)");
    exec("insert into saext_kpi_tab values (17, '2004-03-01 01:00:00', 30, 3, 1)");
    exec("insert into saext_alarm values (9, '5', localtimestamp(0) - interval '49 hours'),"
         " (9, '6', localtimestamp(0) - interval '47 hours')");
    const std::string args = (fs::current_path() / "args").string();
    fs::remove(args);
    setenv("SAEXT_STANDIN_ARGS", args.c_str(), 1);
    makeGenerator();
    std::string log;
    CvSaTask* t = run(task(three()), log);
    unsetenv("SAEXT_STANDIN_ARGS");
    ASSERT_NE(t, nullptr) << log;
    EXPECT_NE(log.find("Data already exists in KPI table, starting deletion..."), std::string::npos) << log;
    EXPECT_NE(log.find("Deletion complete.  Purged rows: 1"), std::string::npos);
    EXPECT_EQ(readFile(args), "taskid=3 tstamp=200403010100 period=900\n");
    const auto alarms = alarmsOf(t);
    ASSERT_EQ(alarms.size(), 3u);
    EXPECT_EQ(alarms[0]->instanceId, 17);
    EXPECT_EQ(alarms[0]->severity, 2);
    EXPECT_EQ(alarms[1]->instanceId, 18);
    EXPECT_EQ(alarms[1]->severity, 2);
    EXPECT_EQ(alarms[2]->instanceId, 19);
    EXPECT_EQ(alarms[2]->severity, 0);
    EXPECT_EQ(std::string(alarms[2]->additionalText.data()).rfind("Automatically cleared: ", 0), 0u);
    EXPECT_EQ(count("select count(*) from saext_kpi_tab where sa_id = 30"), 3);
    EXPECT_EQ(count("select count(*) from saext_alarm where task_id = 3"), 0);
    EXPECT_EQ(count("select count(*) from saext_alarm"), 1);
    EXPECT_EQ(count("select count(*) from saext_alarm where instance_id = '6'"), 1);
    EXPECT_EQ(state->alarmExists(17, 7), 1);
    EXPECT_EQ(state->alarmExists(19, 7), 0);
    finish(t);
}

TEST_F(External, ScriptFailuresFailOnlyTheirTask) {
    makeGenerator();
    generator->scriptTimeout(1);
    const struct {
        const char* what;
        const char* variable;
        const char* value;
        const char* code;
    } cases[] = {
        {"exit 3", "SAEXT_STANDIN_EXIT", "3", "Code      : 3\n"},
        {"killed", "SAEXT_STANDIN_KILL", "1", "Code      : 137\n"},
        {"hangs", "SAEXT_STANDIN_SLEEP", "30", "Code      : timeout\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exec("delete from saext_kpi_tab");
        setenv(c.variable, c.value, 1);
        std::string log;
        EXPECT_EQ(run(task(three()), log), nullptr);
        unsetenv(c.variable);
        EXPECT_NE(log.find("An exception occurred while storing external alarms for Alarm 30 (drops)\nsaext.ksh failed\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(c.code), std::string::npos) << log;
        EXPECT_EQ(count("select count(*) from saext_kpi_tab"), 3);  // committed before the script ran
    }
    // The next task goes through.
    exec("delete from saext_kpi_tab");
    std::string log;
    CvSaTask* t = run(task(three()), log);
    ASSERT_NE(t, nullptr) << log;
    EXPECT_EQ(alarmsOf(t).size(), 2u);
    finish(t);
}

TEST_F(External, AFailureMidwayLeavesTheStateTableAsBefore) {
    makeGenerator();
    Model m = three();
    m.instances = {{"17", "A=17", "a"}, {"18", "A=18", "b"}, {"99", "A=99", "z"}};  // 99: no "Current" object
    std::string log;
    tvtest::Pair client;
    EXPECT_EQ(run(task(m, 2, client.near), log), nullptr);
    EXPECT_NE(log.find("No \"Current\" object for instance 99"), std::string::npos) << log;
    EXPECT_NE(client.received().find("Task Failed"), std::string::npos);
    EXPECT_EQ(state->alarmExists(17, 7), 0);
    EXPECT_EQ(state->alarmExists(18, 7), 0);
    EXPECT_EQ(state->entries(), 0u);
    // A failed task's script rows stay.
    EXPECT_EQ(count("select count(*) from saext_alarm where task_id = 3"), 2);
}

TEST_F(External, AFailedFetchFailsTheTaskInsteadOfClearingEverything) {
    exec("insert into sa_state values (17, 7), (18, 7), (19, 7)");
    makeGenerator();
    setenv("SAEXT_STANDIN_EXIT", "0", 1);  // ends well without touching the table
    exec("alter table saext_alarm rename to saext_alarm_gone");
    tvtest::CaptureStderr capture;
    std::string log;
    CvSaTask* t = run(task(three()), log);
    exec("alter table saext_alarm_gone rename to saext_alarm");
    EXPECT_EQ(t, nullptr);
    EXPECT_NE(log.find("An exception occurred while storing external alarms for Alarm 30 (drops)"), std::string::npos)
        << log;
    EXPECT_EQ(state->entries(), 3u);
}

TEST_F(External, ASessionEndedDuringABlockWriteDropsOnlyItsTask) {
    // The session ends itself while COPY stores the row of instance 666.
    exec("create or replace function saext_test_kill() returns trigger language plpgsql as $$ begin"
         " if new.instance_id = 666 then perform pg_terminate_backend(pg_backend_pid()); end if;"
         " return new; end $$");
    exec("create trigger saext_test_kill before insert on saext_kpi_tab for each row execute function saext_test_kill()");
    makeGenerator(2);
    Model m = three();
    m.instances.push_back({"666", "A=666", "k"});
    m.current.push_back({"666", 0, "97"});
    tvtest::CaptureStderr capture;
    std::string log;
    EXPECT_EQ(run(task(m), log), nullptr);
    EXPECT_NE(log.find("An exception occurred while storing external alarms for Alarm 30 (drops)"), std::string::npos)
        << log;
    EXPECT_EQ(count("select count(*) from saext_kpi_tab"), 0);  // the first block rolled back too
    CvSaTask* t = run(task(three()), log);
    exec("drop trigger saext_test_kill on saext_kpi_tab");
    ASSERT_NE(t, nullptr) << log;
    EXPECT_EQ(count("select count(*) from saext_kpi_tab"), 3);
    EXPECT_EQ(alarmsOf(t).size(), 2u);
    finish(t);
}

}  // namespace
