// The gateway factory's load on the private cluster: the traffic gateway manager's fixture
// (task 12, cells 101 and 102, a transient scope 00:00-03:59 on 2024-03-01) with the factory's
// dictionary (gatewayfactoryfixture.h) and hourly and quarter-hour fact tables of CELL.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testsupport/trafficmanagerfixture.h"
#include "gatewayfactoryfixture.h"
#include "gwmodel/package.h"
#include "reportcore/reportgatewayfactory.h"
#include "testing/thrown.h"
#include "trafficstore/trafficgatewaymanager.h"

namespace {

using tvtest::messageOf;

// A transient report of task 12 on CELL: its scope is written on the report's connection.
class TaskContent : public BHReportContent {
  public:
    TaskContent(LogUser& log, DateTimeScope& scope)
        : BHReportContent(log, "12", "3", "7", "0", TimeAggNone, TimeAggNone, 7, 3600, 0, 0, 0, "0"), _scope(scope) {}
    int transientReportDef() const override { return 1; }
    void storeTransientReportDef(SQLRunner& runner) override { _scope.store(runner, 0); }

  private:
    DateTimeScope& _scope;
};

class FactoryLoad : public tgm::Manager {
  public:
    void SetUp() override {
        Manager::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {
                 "DELETE FROM cvn_instance WHERE instance_id IN (101, 102)",
                 "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) VALUES (101, 7, 'c1', 'C1'),"
                 " (102, 7, 'c2', 'C2')",
                 "DROP TABLE IF EXISTS cvn_cell_h, cvn_cell_q",
                 "CREATE TABLE cvn_cell_h (instance_id int, tstamp timestamp(0), summary_id int, calls int, drops int,"
                 " numhours double precision)",
                 "INSERT INTO cvn_cell_h SELECT i, timestamp '2024-03-01 00:00' + h * interval '1 hour', 0, i + h, 1, 1"
                 " FROM unnest(ARRAY[101, 102]) i, generate_series(0, 5) h",
                 "CREATE TABLE cvn_cell_q (instance_id int, tstamp timestamp(0), summary_id int, load int)",
                 "INSERT INTO cvn_cell_q SELECT i, timestamp '2024-03-01 00:00' + q * interval '15 minutes', 0, q"
                 " FROM unnest(ARRAY[101, 102]) i, generate_series(0, 23) q",
             })
            exec(sql);
    }
    int objects(CvGateway& gateway, const char* package) {
        CvPackage* p = gateway.findPackage(package);
        return p ? p->nFilterables() : -1;
    }
};

struct FactoryRun {
    FactoryRun() : scope("12", 24), content(log, scope) {
        scope.addToHoursInDay(RWDate(1, 3, 2024), 0, 10800);
        content.setDatabase(tgm::Manager::login());
        content.addReportFieldDef(new ReportFieldDef(0, "calls", "calls", "", "calls", "7", "", "", "", "", 0, true));
        factory = std::make_unique<ReportGatewayFactory>(log, "bh", &content, handle, &scope, nullptr, 0, 0, nullptr,
                                                         false, 1, 0);
    }
    tgm::Log log;
    AbsoluteDateTimeScope scope;
    TaskContent content;
    PRContextManagerHandle handle = rgf::dictionary();
    std::unique_ptr<ReportGatewayFactory> factory;
};

}  // namespace

TEST_F(FactoryLoad, TheBuiltGatewayLoadsAndIsHandedOver) {
    writeScenario();
    FactoryRun run;
    ASSERT_EQ(run.factory->buildGateway(0), 1);
    const RWDate day(1, 3, 2024);
    ASSERT_EQ(run.factory->loadGateway(day, day), 1);
    CvGateway* loaded = run.factory->gateway();
    std::unique_ptr<TrafficGatewayManager> manager(run.factory->releaseGateway());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(&manager->gateway(), loaded);
    CvGateway& gateway = manager->gateway();
    for (const char* p : {"ElementAndTime", "TimeAndElement", "Instance", "CELL"})
        EXPECT_GE(objects(gateway, p), 0) << p;
    EXPECT_EQ(objects(gateway, "Instance"), 2);
    // Two cells over the scope's four hours.
    EXPECT_EQ(objects(gateway, "cvn_cell_h"), 8);
    EXPECT_EQ(std::unique_ptr<TrafficGatewayManager>(run.factory->releaseGateway()), nullptr);
    manager->cleanTaskData();
}

// A load that fails (a scenario without instances) deletes the traffic gateway; a second
// build builds afresh.
TEST_F(FactoryLoad, AFailedLoadLeavesNoTrafficGateway) {
    exec("TRUNCATE cvn_instance_context");
    exec("DELETE FROM cvn_instance WHERE instance_id IN (101, 102)");
    FactoryRun run;
    run.factory->buildGateway(0);
    const RWDate day(1, 3, 2024);
    EXPECT_EQ(messageOf([&] { run.factory->loadGateway(day, day); }),
              "Scenario contains no entity instances for busy-hour.");
    EXPECT_NE(messageOf([&] { run.factory->gateway(); }).find("ReportGatewayFactory::gateway(): no traffic gateway"),
              std::string::npos);
    EXPECT_EQ(std::unique_ptr<TrafficGatewayManager>(run.factory->releaseGateway()), nullptr);

    exec("INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) VALUES (101, 7, 'c1', 'C1'),"
         " (102, 7, 'c2', 'C2')");
    exec("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, localkey, fullkey)"
         " VALUES (101, 3, 7, 1, 'c1', '1.1.101'), (102, 3, 7, 1, 'c2', '1.1.102')");
    writeScenario();
    ASSERT_EQ(run.factory->buildGateway(0), 1);
    ASSERT_EQ(run.factory->loadGateway(nullptr, day, day), 1);
    EXPECT_EQ(objects(*run.factory->gateway(), "cvn_cell_h"), 8);
    std::unique_ptr<TrafficGatewayManager> manager(run.factory->releaseGateway());
    manager->cleanTaskData();
}
