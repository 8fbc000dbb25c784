// The report engine over a loaded traffic gateway on the private cluster (the traffic
// gateway manager's fixture: cells 101 and 102, four hourly rows each): the purge of the
// objects whose instance left the task's scenario, and the name finder made over the
// gateway and handed to the busy-hour data manager, the periods and days of the gateway.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "enginefixture.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/reportnamefinder.h"
#include "testing/logsink.h"
#include "testsupport/trafficmanagerfixture.h"

namespace {

class GatewayEngine : public enginetest::Engine {
  public:
    using Engine::Engine;
    using ReportEngine::_individualTableMark;
    using ReportEngine::_nameFinder;
    using ReportEngine::_totalTableMark;
    using ReportEngine::_trafficGatewayManager;
};

struct Purge : tgm::Manager {
    tvtest::SinkCapture log;
    enginetest::Options options{"12"};
};

TEST_F(Purge, ObjectsOfInstancesOutsideTheScenarioGo) {
    writeScenario();
    tgm::ReportRun run(login());
    run.manager->load(nullptr);
    ASSERT_EQ(run.objects("cell"), 8);
    ASSERT_EQ(run.objects("cvn_cell"), 8);
    GatewayEngine engine(log, options, 0, nullptr);
    engine._trafficGatewayManager = std::move(run.manager);

    // Every instance in the scenario: nothing goes.
    engine.purgeScenarioOutsiders();
    EXPECT_EQ(log.all().find("Discarding"), std::string::npos) << log.all();
    CvGateway* gateway = engine.tsGateway();
    EXPECT_EQ(gateway->findPackage("cell")->nFilterables(), 8);

    // Cell 102 leaves the scenario: its four rows go from each package.
    ScenarioLoader loader(12, admin, 4);
    loader.addInstance(7, 101);
    loader.flush();
    engine.purgeScenarioOutsiders();
    EXPECT_EQ(log.count("Discarding 4 cell instances.\n"), 1u) << log.all();
    EXPECT_EQ(log.count("Discarding 4 cvn_cell instances.\n"), 1u) << log.all();
    EXPECT_EQ(gateway->findPackage("cell")->nFilterables(), 4);
    EXPECT_EQ(gateway->findPackage("cvn_cell")->nFilterables(), 4);
    engine._trafficGatewayManager.reset();
}

// The loaded gateway's four scope periods and one day.
TEST_F(Purge, PeriodsAndDaysOfTheLoadedGateway) {
    writeScenario();
    tgm::ReportRun run(login());
    run.manager->load(nullptr);
    ASSERT_EQ(run.manager->numDTScopePeriodsInReport(), 4);
    GatewayEngine engine(log, options, 0, nullptr);
    enginetest::Def& def = engine.define(log);
    def.setTimeAggregation(TimeAggHour);
    engine._dtsFrequencyId = 5;  // 900 s
    engine._trafficGatewayManager = std::move(run.manager);
    def.setStrategy(1);
    EXPECT_DOUBLE_EQ(engine.numPeriods(1), 4 * 15.0);  // outside the individual table
    engine._individualTableMark = 1;
    EXPECT_DOUBLE_EQ(engine.numPeriods(1), 60.0);
    def.setStrategy(2);
    EXPECT_DOUBLE_EQ(engine.numPeriods(1), 60.0);
    engine._totalTableMark = 1;
    EXPECT_DOUBLE_EQ(engine.numPeriods(3), 4 * 3.0);
    EXPECT_EQ(engine.daysInReport(), 1);
    engine._trafficGatewayManager.reset();
}

TEST_F(Purge, TheNameFinderGoesToTheBusyHourDataManager) {
    writeScenario();
    tgm::ReportRun run(login());
    run.manager->load(nullptr);
    // The report names of the run's instances.
    CvGateway& gateway = run.manager->gateway();
    CvPackage* p = gateway.addPackage("Instance");
    for (const char* c : {"instance_id", "parentinstance_id", "entity_id"})
        p->addAttributeColumn(c, CvValue::toType("INT"));
    for (const char* c : {"reportName", "localkey", "name", "label"})
        p->addAttributeColumn(c, CvValue::toType("STRING"));
    p->addIndex("Id", "unique", "hashed")->addField("instance_id");
    CvObjectBody* o = p->createManagedObject();
    p->column("instance_id")->segment(o->rowRef().segment)->setInt(o->rowRef().row, 101);
    p->column("entity_id")->segment(o->rowRef().segment)->setInt(o->rowRef().row, 7);
    p->column("reportName")->segment(o->rowRef().segment)->setString(o->rowRef().row, "North,A");
    p->buildIndexes();

    GatewayEngine engine(log, options, 0, nullptr);
    engine.define(log)._outputOptions.splitKey = "Cell,0";
    engine._bhDataManager = std::make_unique<BHDataManager>(BHDataManager::None);
    engine._trafficGatewayManager = std::move(run.manager);
    engine.createNameFinder();
    ASSERT_NE(engine._nameFinder, nullptr);
    ReportNameFinder* made = engine._nameFinder.get();
    EXPECT_EQ(engine._bhDataManager->instanceFinder(), static_cast<CvInstanceFinder*>(made));
    EXPECT_EQ(engine.reportNameForInstance(101), "North A");
    EXPECT_EQ(engine.rgSubKeyForInstance(101, 1), "=\"A\"");
    engine.createNameFinder();  // once per run
    EXPECT_EQ(engine._nameFinder.get(), made);
    engine._nameFinder.reset();
    engine._trafficGatewayManager.reset();
}

}  // namespace
