// The traffic gateway manager's fixture on the private cluster: a report run of task 12
// (focal entity cell (7) with cells 101 and 102, hourly rows on 2024-03-01 in a fact table
// of the test, a transient scope 00:00-03:59) and the fixture's set-up and probes.
#pragma once

#include <gtest/gtest.h>

#include "trafficstore/trafficgatewaymanager.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "formula/value.h"
#include "testsupport/gatewaydeffixture.h"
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

namespace tgm {

// Log lines kept; traces go to a text.
class Log : public tvtest::SinkCapture {
  public:
    std::ostream& errorStream() override { return traces; }
    std::ostringstream traces;
};

// A transient report: its scope is written on the report's connection. With transient 0 the
// tables are prepared by the procedure the busy hours, normalisation and call-failure type choose.
class TransientContent : public BHReportContent {
  public:
    TransientContent(LogUser& log, DateTimeScope& scope)
        : BHReportContent(log, "R1", "3", "7", "0", TimeAggNone, TimeAggNone, 1, 3600, 0, 0, 0, "0"),
          _scope(scope) {}
    int transientReportDef() const override { return transient; }
    void storeTransientReportDef(SQLRunner& runner) override { _scope.store(runner, 0); }
    int isCPFail() const override { return cpFail; }
    int getCPFailType() const override { return cpFailType; }
    int transient = 1;
    int cpFail = 0;
    int cpFailType = 0;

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
    // link: the process-manager link the dependency goes to (loader source 55, waiting up to
    // loaderWait seconds); task: the report task.
    ReportRun(const DbConnectionDef& login, int frequency = 7, const char* summary = "0", int dtPeriod = 24,
              ReportPMLink* link = nullptr, int task = 12, int loaderWait = 0)
        : scope(RWEString(std::to_string(task).c_str()), dtPeriod),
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
        sources.insert(new RWCollectableInt(55));
        manager = std::make_unique<TrafficGatewayManager>(log, PRContextManagerHandle(), &content, def, task, login,
                                                          link, 7, loaderWait, sources, nullptr, 0);
    }
    ~ReportRun() {
        manager.reset();
        sources.clearAndDestroy();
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
  public:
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
                 // The start-of-week test puts a view in the table's place.
                 "DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_views WHERE viewname = 'cvn_cell_traffic') THEN"
                 " DROP VIEW cvn_cell_traffic; END IF; END $$",
                 "DROP TABLE IF EXISTS cvn_cell_traffic, cvn_cell_traffic_rows",
                 "CREATE TABLE cvn_cell_traffic (instance_id int, tstamp timestamp(0), summary_id int, drops int)",
                 "INSERT INTO cvn_cell_traffic SELECT i, timestamp '2024-03-01 00:00' + h * interval '1 hour', 0, h"
                 " FROM unnest(ARRAY[101, 102]) i, generate_series(0, 5) h",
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
    void writeScenario(int task = 12, const std::vector<int>& cells = {101, 102}) {
        ScenarioLoader loader(task, admin, 4);
        for (int cell : cells) loader.addInstance(7, cell);
        loader.flush();
    }
    std::string taskRows(int task = 12) {
        const std::string t = std::to_string(task);
        return value("SELECT (SELECT count(*) FROM rg_dtscope WHERE task_id = " + t +
                     ") + (SELECT count(*) FROM rg_trunc WHERE task_id = " + t +
                     ") + (SELECT count(*) FROM rg_tstamp_range WHERE task_id = " + t + ")");
    }
    static DbConnectionDef login() {
        return DbConnectionDef(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), RWEString());
    }

    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
    RWDBConnection admin;
    bool wasCollected = false;
    RWEString wasCached;
};

// The fixture report loaded with the pool size read from CV_THREADPOOL_SIZE: the pool and
// the log line hold `size` threads; correction: the trace of a corrected setting ("": none).
inline void loadsWithThePoolSize(Manager& test, int size, const std::string& correction) {
    test.writeScenario();
    ReportRun run(Manager::login());
    run.manager->load(nullptr);
    EXPECT_EQ(run.objects("cvn_cell"), 8);
    EXPECT_EQ(TrafficGatewayManager::threadPoolSize(), size);
    EXPECT_EQ(CvServerPoolManager::common().threads("CvGateway"), size);
    EXPECT_NE(run.log.all().find("TrafficGatewayManager::__cvThreadPoolSize := " + std::to_string(size) + "\n"),
              std::string::npos)
        << run.log.all();
    const std::string traces = run.log.traces.str();
    if (correction.empty())
        EXPECT_EQ(traces.find("CV_THREADPOOL_SIZE"), std::string::npos) << traces;
    else
        EXPECT_NE(traces.find(correction), std::string::npos) << traces;
}

}  // namespace tgm
