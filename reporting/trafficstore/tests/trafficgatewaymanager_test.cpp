// The traffic gateway manager against the private cluster: a fixture report (task 12,
// focal entity cell (7) with cells 101 and 102, hourly rows on 2024-03-01 in a fact table
// of the test, a transient scope 00:00-03:59, scenario rows written by a ScenarioLoader)
// loaded on the "CvGateway" pool; the failures, the hours per period, the instance gateway
// and the clean-up.
#include "trafficstore/trafficgatewaymanager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "dbext/dbmanager.h"
#include "formula/value.h"
#include "gatewaydeffixture.h"
#include "gwmodel/package.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "sysutil/passwordcollector.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "threadkit/serverpool.h"
#include "trafficstore/instancegateway.h"
#include "trafficstore/packagedefs.h"
#include "trafficstore/scenarioloader.h"

namespace {

using tvtest::messageOf;

// Log lines kept; traces go to a text.
class Log : public tvtest::SinkCapture {
  public:
    std::ostream& errorStream() override { return traces; }
    std::ostringstream traces;
};

// A transient report: its scope is written on the report's connection.
class TransientContent : public BHReportContent {
  public:
    TransientContent(LogUser& log, DateTimeScope& scope)
        : BHReportContent(log, "R1", "3", "7", "0", TimeAggNone, TimeAggNone, 1, 3600, 0, 0, 0, "0"),
          _scope(scope) {}
    int transientReportDef() const override { return 1; }
    void storeTransientReportDef(SQLRunner& runner) override { _scope.store(runner, 0); }

  private:
    DateTimeScope& _scope;
};

class SummaryControl : public RawAggregationControl {
  public:
    explicit SummaryControl(const char* id) : RawAggregationControl(2, TimeAggNone), _id(id) {}
    RWEString summaryId() const override { return _id; }

  private:
    RWEString _id;
};

struct ReportRun {
    ReportRun(const DbConnectionDef& login, int frequency = 7, const char* summary = "0", int dtPeriod = 24)
        : scope("12", dtPeriod),
          content(log, scope),
          control(new SummaryControl(summary)),
          def(&content, login, control, "cvc_hourly", &scope, "7", "Traffic", nullptr, &data) {
        scope.addToHoursInDay(RWDate(1, 3, 2024), 0, 10800);
        ReportPackageDef* cell = def.packageDef("cell", "7", 1);
        ReportPackageDef* t = cell->createPackageDef("cvn_cell", true, "cvn_cell_traffic", frequency, "0", false,
                                                     false, CvRepository::DATABASE, 1);
        t->addAttribute(INT, "drops", "cvn_cell_traffic", "drops", "-", "", "0", 0);
        def.summaryPackageDef(1, "7");  // the focal class relates to both summaries
        def.summaryPackageDef(2, "7");
        def.matrixPackageDef();
        manager = std::make_unique<TrafficGatewayManager>(log, PRContextManagerHandle(), &content, def, 12, login,
                                                          nullptr, 7, 0, sources, nullptr, 0);
    }
    int objects(const char* package) {
        CvPackage* p = manager->gateway().findPackage(package);
        return p ? p->nFilterables() : -1;
    }
    Log log;
    AbsoluteDateTimeScope scope;
    TransientContent content;
    AggregationController control;
    gwdef::TestReportData data;
    ReportGatewayDef def;
    RWOrdered sources;
    std::unique_ptr<TrafficGatewayManager> manager;
};

class Manager : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        wasCollected = PasswordCollector::init_.load();
        wasCached = PasswordCollector::_cachedPassword_;
        const RWEString own = tvtest::envText("DBPASSWD");
        PasswordCollector::_cachedPassword_ = own.isNull() ? RWEString("tg14-secret") : own;
        PasswordCollector::init_ = true;
        admin = open().connection();
        for (const char* sql : {
                 "TRUNCATE rg_dtscope, rg_trunc, rg_tstamp_range, rg_scenario, rg_scenario_remap, rg_busyhour_mv,"
                 " rg_instance_tree_mv, cvn_instance_context, cv_frequency, rg_tasklist, pm_scenario_instance,"
                 " cvd_col_def, cv_file_table_map, cv_file_control, cv_available_data",
                 "INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (7, 'hour', 3600)",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, localkey,"
                 " fullkey) VALUES (101, 3, 7, 1, 'c1', '1.1.101'), (102, 3, 7, 1, 'c2', '1.1.102')",
                 "DROP TABLE IF EXISTS cvn_cell_traffic",
                 "CREATE TABLE cvn_cell_traffic (instance_id int, tstamp timestamp(0), summary_id int, drops int)",
                 "INSERT INTO cvn_cell_traffic SELECT i, timestamp '2024-03-01 00:00' + h * interval '1 hour', 0, h"
                 " FROM unnest(ARRAY[101, 102]) i, generate_series(0, 5) h",
                 // The transient definition's resolution: the stored scope's preparation.
                 "CREATE OR REPLACE FUNCTION rg_util.resolveReportDef(task_id integer, scenario_id integer,"
                 " job_time timestamp(0), frequency_id integer, trending varchar) RETURNS void LANGUAGE sql AS"
                 " $$ SELECT rg_util.prepareReportTables(task_id, trending) $$",
             })
            exec(sql);
        // The file class reads its data file from the folder named after the package.
        ::mkdir("All", 0755);
        std::ofstream("All/All.txt") << "1\n2\n3\n";
    }
    void TearDown() override {
        RWEDBManager::tidy();
        PasswordCollector::_cachedPassword_ = wasCached;
        PasswordCollector::init_ = wasCollected;
    }
    void exec(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::string value(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        if (!r.isValid()) return "error: " + std::string(r.status().message().data());
        RWDBReader rd = r.table().reader();
        RWCString v;
        if (rd()) rd >> v;
        return v.data();
    }
    void writeScenario() {
        ScenarioLoader loader(12, admin, 4);
        loader.addInstance(7, 101);
        loader.addInstance(7, 102);
        loader.flush();
    }
    std::string taskRows() {
        return value("SELECT (SELECT count(*) FROM rg_dtscope WHERE task_id = 12) + (SELECT count(*) FROM rg_trunc"
                     " WHERE task_id = 12) + (SELECT count(*) FROM rg_tstamp_range WHERE task_id = 12)");
    }
    static DbConnectionDef login() {
        return DbConnectionDef(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), RWEString());
    }

    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
    RWDBConnection admin;
    bool wasCollected = false;
    RWEString wasCached;
};

}  // namespace

TEST_F(Manager, TheFixtureReportLoadsOnThePool) {
    writeScenario();
    ReportRun run(login());
    run.manager->setFocalEntityName("cell");
    run.manager->load(nullptr);
    EXPECT_EQ(run.objects("cell"), 8);
    EXPECT_EQ(run.objects("cvn_cell"), 8);
    EXPECT_EQ(run.objects("ElementAndTime"), 2);
    EXPECT_EQ(run.objects("All"), 3);
    EXPECT_EQ(run.objects("Matrix"), 0);
    EXPECT_EQ(run.manager->numDaysInReport(), 1);
    EXPECT_EQ(run.manager->numHoursInReport(), 4);
    EXPECT_EQ(run.manager->numDTScopePeriodsInReport(), 4);
    const std::string traces = run.log.traces.str();
    const size_t finish = traces.find("TrafficGatewayManager::finishLoad()");
    ASSERT_NE(finish, std::string::npos) << traces;
    EXPECT_NE(traces.find("<REPOSITORY", finish), std::string::npos) << traces;
    EXPECT_NE(traces.find("period=24 -> 1.0"), std::string::npos) << traces;
    const std::string password = PasswordCollector::_cachedPassword_.data();
    EXPECT_EQ(traces.find(password), std::string::npos);
    EXPECT_EQ(run.log.all().find(password), std::string::npos);
    EXPECT_NE(run.log.all().find("TrafficGatewayManager::__cvThreadPoolSize := "), std::string::npos);
    EXPECT_NE(run.log.all().find("TrafficGatewayManager::DB := "), std::string::npos);
    EXPECT_EQ(run.manager->hoursPerPeriod(), "1.0");

    // Relations rebuilt without duplicating; the instance gateway; the clean-up.
    run.manager->rebuildRelations();
    EXPECT_EQ(run.objects("cell"), 8);
    std::unique_ptr<CvInstanceGateway> instances(run.manager->makeInstanceGateway());
    EXPECT_EQ(instances->package()->nFilterables(), 2);
    EXPECT_NE(taskRows(), "0");
    run.manager->cleanTaskData();
    EXPECT_EQ(taskRows(), "0");
    EXPECT_EQ(value("SELECT count(*) FROM rg_scenario WHERE task_id = 12"), "0");
}

TEST_F(Manager, NoScenarioInstanceRollsTheRunBack) {
    exec("TRUNCATE cvn_instance_context");
    ReportRun run(login());
    std::string message = "(none)";
    try {
        run.manager->load(nullptr);
    } catch (const CvException& e) {
        message = e.why();

    }
    EXPECT_EQ(message, "Scenario contains no entity instances for busy-hour.");
    EXPECT_NE(run.log.traces.str().find("Failed: Scenario contains no entity instances for busy-hour."),
              std::string::npos);
    EXPECT_EQ(taskRows(), "0");
}

TEST_F(Manager, MissingDataFailsTheCheckAndCommitsNothing) {
    writeScenario();
    exec("INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (900, 90, 'drops')");
    exec("INSERT INTO cv_file_table_map (file_type_id, table_id) VALUES (80, 90)");
    exec("INSERT INTO cv_file_control (file_type_id, file_type, entity_id) VALUES ('80', 'cells', 7)");
    ReportRun run(login());
    RWOrdered fields;
    fields.insert(new RWCollectableInt(900));
    std::string message = "(none)";
    try {
        run.manager->load(nullptr, fields);
    } catch (const CvDataAvailabilityException& e) {
        message = e.why();
    }
    fields.clearAndDestroy();
    EXPECT_EQ(message, "Data Availability Check failed.");
    EXPECT_EQ(taskRows(), "0");
}

TEST(HoursPerPeriod, FollowsTheSmallestFrequencyAndTheScope) {
    const struct {
        int frequency, dtPeriod;
        const char* text;
    } cases[] = {
        {5, 24, "0.25"}, {1, 24, "1.0/60"}, {4, 24, "1.0/6"}, {0, 24, "1.0"}, {8, 1, "24"},
        {0, 0, "1.0"},   {3, 24, "5.0/60"}, {2, 24, "2.0/60"}, {6, 24, "0.5"}, {12, 24, "1.0"},
        {9, 1, "24"},    {7, 96, "0.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + "/" + std::to_string(c.dtPeriod));
        EXPECT_EQ(std::string(TrafficGatewayManager::hoursPerPeriodText(c.frequency, c.dtPeriod).data()), c.text);
    }
}

TEST_F(Manager, ConfigureGivesTheBuilderItsHoursAndWidensOnlyForASummary) {
    const struct {
        int frequency;
        const char* summary;
        int dtPeriod;
        const char* hours;
        bool widened;
    } cases[] = {
        {1, "0", 24, "1.0/60", false},
        {7, "", 24, "1.0", false},
        {7, "5", 24, "1.0", true},
        {7, "5", 0, "1.0", false},
        {8, "0", 1, "24", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + "/" + c.summary + "/" + std::to_string(c.dtPeriod));
        ReportRun run(login(), c.frequency, c.summary, c.dtPeriod);
        const RWTime before = run.scope.lastTime();
        run.manager->configure();
        EXPECT_EQ(std::string(run.manager->hoursPerPeriod().data()), c.hours);
        EXPECT_EQ(run.scope.lastTime() != before, c.widened);
    }
}

TEST_F(Manager, MatrixCallbacksCompareByIdWithoutAComparer) {
    ReportRun run(login());
    TrafficGatewayManager& m = *run.manager;
    CvTstampId a(5), b(9);
    EXPECT_LT(m.trafficMatrixCompareTo(&a, &b), 0);
    EXPECT_GT(m.trafficMatrixCompareTo(&b, &a), 0);
    EXPECT_TRUE(m.trafficMatrixIsEqual(&a, &a));
    m.compareTstamp(new CvCompareTstamp);
    m.compareTstamp(new CvCompareTstamp);  // the first one is destroyed (ASan sees a leak otherwise)
    EXPECT_LT(m.trafficMatrixCompareTo(&a, &b), 0);
    EXPECT_EQ(m.findTstampId(5), nullptr);
    CvTimeTable table;
    table.add(5);
    m.timeTable(&table);
    EXPECT_EQ(m.findTstampId(5), table.get(5));
    EXPECT_EQ(m.instanceTimeDescriptor(1, RWTime()), -1);
    EXPECT_EQ(m.times(), nullptr);
    EXPECT_EQ(m.secondsPerPeriod(), 3600);
}
