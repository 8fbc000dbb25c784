// The report engine's traffic gateway: the gateway definition built from the definition
// (the report's or a handoff counter's entity), its failures (no entity context, an unknown
// data-dependency entity), the manager's focal entity and normalisation, and the load over
// the traffic fixture on the private cluster with the instance names of the independent
// data server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "callfail/cpfailcount.h"
#include "configurefixture.h"
#include "enginetablesfixture.h"
#include "instancenamespeer.h"
#include "reportdefs/absolutedatetimescope.h"
#include "testing/thrown.h"
#include "trafficstore/cpfailpackages.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/trafficgatewaymanager.h"

namespace {

using tvtest::messageOf;

class GatewayOptions : public configtest::Options {
  public:
    using configtest::Options::Options;
    RWEString fxDataService() const override { return address; }
    int dsTimeout() const override { return 20; }
    RWEString address;
};

class Engine : public configtest::Engine {
  public:
    using configtest::Engine::Engine;
    void sleepSeconds(int) override {}
};

// The cell dictionary of the table fixture with the hours counted in cvn_cell and rg_reap
// a calculation over drops.
PRContextManagerHandle gatewayDictionary() {
    PRContextManagerHandle handle = enginetables::cellDictionary("S", 1);
    PRContextManager* m = handle.getBody();
    CvStringTokenizer t("107|3|7|DOUBLE|NUMHOURS|A|A|A|||10|numhours|0|3", '|', 0, '\x7f');
    m->addAttribute(t, nullptr);
    m->addPDC("7", "3", "rg_reap", "S", "S", "S", "", "", "drops", 1, "900", nullptr);
    m->buildPDCTable(1);
    return handle;
}

// The traffic fixture's report (task 12: cells 3 and 4 of context 3, drops and hours in
// cvn_cell on 2024-03-01 hours 0 to 5, the scope hours 0 to 3) as an engine's definition
// with the field "drops".
struct EngineGateway : tgm::Manager {
    void SetUp() override {
        tgm::Manager::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Cells 3 and 4, the ids the name server answers for.
        exec("DELETE FROM cvn_instance WHERE instance_id IN (3, 4)");
        exec("INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) VALUES"
             " (3, 7, 'c3', 'C3'), (4, 7, 'c4', 'C4')");
        exec("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, localkey,"
             " fullkey) VALUES (3, 3, 7, 1, 'c3', '1.1.3'), (4, 3, 7, 1, 'c4', '1.1.4')");
        {
            ScenarioLoader loader(12, admin, 4);
            loader.addInstance(7, 3);
            loader.addInstance(7, 4);
            loader.flush();
        }
        exec("DROP TABLE IF EXISTS cvn_cell");
        exec("CREATE TABLE cvn_cell (instance_id int, tstamp timestamp(0), summary_id int, drops int,"
             " numhours double precision)");
        exec("INSERT INTO cvn_cell SELECT i, timestamp '2024-03-01 00:00' + h * interval '1 hour', 0, h, 1"
             " FROM unnest(ARRAY[3, 4]) i, generate_series(0, 5) h");
        options.depend = "cell";
        engine = std::make_unique<Engine>(log, options, 0, nullptr);
        engine->setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
        def = new configtest::SourceDef(log, "12");
        def->setContextId("3");
        def->setEntityId("7");
        def->setStrategy(2);
        def->setTimeAggregation(TimeAggHour);
        def->setFrequencyId(7);
        def->setFrequency(3600);
        def->setDTSFrequencyId(7, 3600);
        def->setTransientReportDef(1);
        auto* scope = new AbsoluteDateTimeScope("12", 24);
        scope->addToHoursInDay(RWDate(1, 3, 2024), 0, 10800);
        def->setDateTimeScope(scope);
        engine->_reportDef.reset(def);
        engine->_dtScope = scope;
        engine->_ddHandle = handle;
        engine->createEntityContextResolver();
        engine->_bhDataManager = std::make_unique<BHDataManager>(BHDataManager::None);
        auto* drops = new ReportFieldDef(0, "drops", "drops", "102", "drops", "7", "drops", "", "", "", 0, true);
        def->addReportFieldDef(drops);
        static_cast<ReportFieldList&>(*def).lookupAttributes(*engine->_contextResolver);
    }
    void TearDown() override {
        engine.reset();
        tgm::Manager::TearDown();
    }

    PRContextManagerHandle handle = gatewayDictionary();
    configtest::Log log;
    GatewayOptions options{"12"};
    std::unique_ptr<Engine> engine;
    configtest::SourceDef* def = nullptr;
};

}  // namespace

TEST_F(EngineGateway, BuiltAndLoadedWithTheServersInstanceNames) {
    ASSERT_EQ(engine->buildTrafficGateway(), 1);
    ASSERT_NE(engine->_gatewayDef, nullptr);
    EXPECT_EQ(engine->_gatewayDef->focalEntityId(), "7");
    ASSERT_NE(engine->_trafficGatewayManager, nullptr);
    EXPECT_EQ(engine->_trafficGatewayManager->focalEntityName(), "");
    EXPECT_EQ(engine->_trafficGatewayManager->normalized(), 0);
    EXPECT_NE(engine->_allContext, nullptr);

    enginetest::Peer peer("error", 0, 1);
    ASSERT_TRUE(peer.started());
    options.address = peer.address().c_str();
    ASSERT_EQ(engine->loadGateway(), 1);
    ASSERT_TRUE(peer.finish()) << peer.report;
    CvGateway* gateway = engine->tsGateway();
    ASSERT_NE(gateway->findPackage("cell"), nullptr);
    // Hours 0 to 3 of both cells.
    EXPECT_EQ(gateway->findPackage("cell")->nFilterables(), 8);
    ASSERT_EQ(peer.lines["N"].size(), 1u);
    EXPECT_EQ(peer.lines["N"][0], "cell");
    CvPackage* instances = gateway->findPackage("Instance");
    ASSERT_NE(instances, nullptr);
    ASSERT_EQ(instances->nFilterables(), 2);
    for (const auto& [id, name] : {std::pair{3, "North"}, std::pair{4, "South"}}) {
        CvIntKey key(id, nullptr);
        CvObjectBody* object = instances->findIndex("Id")->find(&key);
        ASSERT_NE(object, nullptr) << id;
        EXPECT_EQ(std::string(instances->column("reportName")->segment(object->rowRef().segment)
                                  ->stringValue(object->rowRef().row)
                                  .data()),
                  name);
    }
}

TEST_F(EngineGateway, AnUnknownDataDependencyEntityFails) {
    options.depend = "Nope";
    EXPECT_EQ(messageOf([&] { engine->buildTrafficGateway(); }),
              "No object found for date-time data dependency entity: \"Nope\"");
    EXPECT_EQ(engine->_trafficGatewayManager, nullptr);
}

TEST_F(EngineGateway, AnEntityWithoutAContextIsTheRunsReason) {
    def->setEntityId("99");
    const std::string message = messageOf([&] { engine->buildGateway(); });
    EXPECT_EQ(message, "No matching Entity/Context for report 12<E=99/C=3>\n");
    EXPECT_EQ(log.count("REASONTEXT:12:" + message), 1u) << log.all();
    EXPECT_EQ(engine->lastReason(), message);
}

TEST_F(EngineGateway, MatrixAndNormalizedReportsSetTheManager) {
    def->_matrixAggregation = TimeAggWeek;
    ASSERT_EQ(engine->buildTrafficGateway(), 1);
    EXPECT_EQ(engine->_trafficGatewayManager->focalEntityName(), "cell");

    for (const int setAggregation : {0, 1}) {
        def->_matrixAggregation = TimeAggNone;
        def->_kind = 'N';
        engine->_normalizedSetAggregation = setAggregation;
        ASSERT_EQ(engine->buildTrafficGateway(), 1);
        EXPECT_EQ(engine->_trafficGatewayManager->normalized(), setAggregation ? 3 : 2);
        EXPECT_EQ(engine->_trafficGatewayManager->focalEntityName(), "");
    }
}

TEST_F(EngineGateway, ALoadThatThrowsLeavesNoGateway) {
    ASSERT_EQ(engine->buildTrafficGateway(), 1);
    exec("DROP TABLE cvn_cell");
    EXPECT_FALSE(messageOf([&] { engine->loadGateway(); }).empty());
    EXPECT_EQ(engine->_trafficGatewayManager, nullptr);
    EXPECT_EQ(messageOf([&] { engine->tsGateway(); }),
              "ReportEngine::tsGateway(): no traffic gateway (not built, or its load failed)");
}

TEST_F(EngineGateway, AHandoffCounterGivesTheGatewayItsEntity) {
    enginetest::Dictionary dictionary;  // Cell 7, System 9, Sector 30 in context 1
    engine->_ddHandle = dictionary.handle;
    def->setContextId("1");
    def->setEntityId("30");
    def->_kind = 'O';
    def->doHandoffFixup();
    engine->_cpFailCount.reset(CPFailFactory::create(CPFAIL_HANDOFF, ""));
    ASSERT_NE(engine->_cpFailCount, nullptr);
    log.traces.str("");
    try {
        engine->buildGateway();
    } catch (const CvException&) {
        // Only the gateway definition matters here.
    }
    ASSERT_NE(engine->_gatewayDef, nullptr);
    EXPECT_NE(dynamic_cast<CPFailGatewayDef*>(engine->_gatewayDef.get()), nullptr);
    EXPECT_EQ(engine->_gatewayDef->focalEntityId(), "7");
    EXPECT_NE(log.traces.str().find("isHandoffFailure = TRUE"), std::string::npos) << log.traces.str();
}
