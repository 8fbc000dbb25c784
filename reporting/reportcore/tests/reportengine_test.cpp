// The report engine's state after construction and its small accessors: the task id of the
// report id, the scenario answers, the XML form, the entity contexts of a dictionary, the
// label definitions, the busy-hour answers before busy hours exist, the failures of calls
// made before the run's phases. CV_USESCENARIO and CV_DEVELOPMENT are unset here;
// reportenginescenario_test runs with CV_USESCENARIO set.
#include "reportcore/reportengine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictmodel/contexts.h"
#include "dictmodel/instancetable.h"
#include "dictmodel/instances.h"
#include "threadkit/statusprovider.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "enginefixture.h"
#include "kitext/exception.h"
#include "perftable/handles.h"
#include "reportcore/bhdatamanager.h"
#include "reportdefs/reportdef.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "testsupport/bhgatewayfixture.h"
#include "trafficstore/bhinstancemanager.h"

namespace {

using enginetest::Dictionary;
using enginetest::Engine;
using enginetest::Options;
using tvtest::messageOf;

struct EngineTest : ::testing::Test {
    tvtest::SinkCapture log;
    Options options{"12"};
    Engine engine{log, options, 0, nullptr};
};

TEST(ReportEngineConstruction, StartsEmptyAndTracesItsCreation) {
    tvtest::SinkCapture log;
    Options options;
    tvtest::captureStderr();
    Engine engine(log, options, 77, nullptr);
    const std::string traced = tvtest::capturedStderr();
    EXPECT_NE(traced.find("ReportEngine::ReportEngine"), std::string::npos) << traced;
    EXPECT_NE(traced.find("Created ReportEngine"), std::string::npos) << traced;
    EXPECT_EQ(engine.getDefaultMinNumDataPoints(), 10);
    EXPECT_EQ(engine._dtsFrequencyId, -1);
    EXPECT_EQ(engine._dtsFrequency, -1);
    EXPECT_EQ(engine._busyHourFrequencyId, -1);
    EXPECT_EQ(engine._busyHourFrequency, -1);
    EXPECT_EQ(engine._normalizedSetAggregation, 0);
    EXPECT_EQ(engine._confidenceFactor, 0.0);
    EXPECT_FALSE(engine._internalRun);
    EXPECT_EQ(engine.lrCalculator(), LRData::InMemory);  // CV_DEVELOPMENT is unset
    EXPECT_EQ(engine.reportDef(), nullptr);
    EXPECT_EQ(engine.scenarioDef(), nullptr);
    EXPECT_EQ(engine.bhInstanceManager(), nullptr);
    EXPECT_EQ(engine._lrDataManager, nullptr);
    EXPECT_EQ(engine._bhEntityContext, nullptr);
    EXPECT_EQ(engine.summaryTable().table(), nullptr);
    EXPECT_EQ(engine.preamble(), "");
}

TEST_F(EngineTest, TaskIdIsTheLeadingNumberOfTheReportId) {
    const struct {
        const char* id;
        int task;
    } cases[] = {{"12", 12}, {"  -7x", -7}, {"abc", 0}, {"42abc", 42}, {"", 0}, {"+5", 5}, {"99999999999", 2147483647}};
    for (const auto& c : cases) {
        options.id = c.id;
        EXPECT_EQ(engine.taskId(), c.task) << '"' << c.id << '"';
    }
}

TEST_F(EngineTest, KeepsNoNamedValues) {
    engine.addNamedArg("user", "alice");
    EXPECT_EQ(engine.namedArgValue("user"), "");
    EXPECT_EQ(engine.namedArgValue(""), "");
}

TEST_F(EngineTest, AsXMLWithoutADefinitionAnswersTheErrorElement) {
    std::unique_ptr<CvXMLElement> none(engine.asXML());
    ASSERT_TRUE(none);
    EXPECT_EQ(CvXMLio::writeToString(none.get()),
              "<ReportDefinition ERROR=\"ReportEngine::asXML() nil _reportDef\"/>\n");
    engine.define(log);
    std::unique_ptr<CvXMLElement> own(engine.asXML());
    std::unique_ptr<CvXMLElement> def(engine.reportDef()->asXML());
    EXPECT_EQ(CvXMLio::writeToString(own.get()), CvXMLio::writeToString(def.get()));
    EXPECT_EQ(own->getAttribute("ERROR"), "");
}

TEST_F(EngineTest, ScenarioIdTypeAndKindAnswers) {
    EXPECT_EQ(engine.scenarioId(), "");
    EXPECT_EQ(engine.isUDR(), 0);
    EXPECT_EQ(engine.isCPFail(), 0);
    EXPECT_EQ(messageOf([&] { engine.contextId(); }), "ReportEngine::contextId(): no report definition");
    enginetest::Def& def = engine.define(log);
    def.setScenarioId("-");
    EXPECT_EQ(engine.scenarioId(), "");
    def.setScenarioId("S1");
    EXPECT_EQ(engine.scenarioId(), "S1");
    def._reportType = "UDR";
    EXPECT_EQ(engine.isUDR(), 1);
    def._reportType = "UDRX";
    EXPECT_EQ(engine.isUDR(), 0);
    def.setScenarioKey("k");
    EXPECT_EQ(engine.scenarioKey(), "k");
    EXPECT_EQ(engine.contextId(), "1");
    EXPECT_EQ(engine.entityId(), "7");
}

TEST_F(EngineTest, IgnoresTheScenarioOnlyForNHighHoursOverTheSystemCluster) {
    Dictionary dd;
    engine._ddHandle = dd.handle;
    const struct {
        int kind;
        const char* cluster;
        const char* bhScenario;
        int ignored;
    } cases[] = {
        {'H', "9", "", 1},   // N-high hours over "System", no busy-hour scenario
        {'D', "9", "", 0},   // N-high days
        {'B', "9", "", 0},   // other kinds
        {'H', "7", "", 0},   // a "Cell" cluster
        {'H', "99", "", 0},  // an unknown cluster
        {'H', "9", "3", 0},  // with a busy-hour scenario
    };
    EXPECT_EQ(engine.ignoreScenario(), 0);  // no definition
    for (const auto& c : cases) {
        enginetest::Def& def = engine.define(log);
        def._kind = c.kind;
        def._bhClusterEntityId = c.cluster;
        def._bhScenarioId = c.bhScenario;
        EXPECT_EQ(engine.ignoreScenario(), c.ignored) << char(c.kind) << " " << c.cluster << " " << c.bhScenario;
    }
}

TEST_F(EngineTest, EntityContextsByIdAndName) {
    Dictionary dd({{"7", "Cell"}, {"30", "Sector"}, {"-1", "Minus"}});
    engine._ddHandle = dd.handle;
    // Without a definition there is no context to look in.
    EXPECT_EQ(engine.entityContext("7"), nullptr);
    engine.define(log);
    ASSERT_NE(engine.entityContext("7"), nullptr);
    EXPECT_EQ(engine.entityName("7"), "Cell");
    EXPECT_EQ(engine.entityName("99"), "");
    EXPECT_EQ(engine.findEntityContext(30), engine.entityContext("30"));
    ASSERT_NE(engine.findEntityContext(-1), nullptr);  // the text "-1"
    EXPECT_EQ(engine.findEntityContext(-1)->collectionName(), "Minus");
    EXPECT_EQ(engine.findEntityContext(31), nullptr);
    EXPECT_EQ(engine.getEntityId("Sector"), "30");
    EXPECT_EQ(engine.getEntityId("Nothing"), "");
    EXPECT_EQ(engine.morphEntityContext("Cell"), nullptr);  // no resolver yet
    engine._contextResolver = std::make_unique<EntityContextResolver>(dd.handle, "1");
    EXPECT_EQ(engine.morphEntityContext("7"), engine.entityContext("7"));
    EXPECT_EQ(engine.tableIsTimeSeries("no_such_table"), 0);
    EXPECT_EQ(engine.ddHandle().getBody(), dd.manager);
}

TEST_F(EngineTest, WithoutADictionaryLookupsFindNothingAndDictionaryCallsFail) {
    engine.define(log);
    EXPECT_EQ(engine.entityContext("7"), nullptr);
    EXPECT_EQ(engine.getEntityId("Cell"), "");
    EXPECT_EQ(messageOf([&] { engine.tableIsTimeSeries("t"); }), "ReportEngine: no data dictionary");
    EXPECT_EQ(messageOf([&] { engine.fixExpressions(); }), "ReportEngine: no data dictionary");
}

TEST_F(EngineTest, LabelDefinitionByTimeAggregation) {
    const struct {
        TimeAggregationType aggregation;
        const char* label;
    } cases[] = {{TimeAggDay, "Beginning of ISO Day"},   {TimeAggWeek, "Beginning of ISO Week"},
                 {TimeAggMonth, "Beginning of ISO Month"}, {TimeAggYear, "Beginning of ISO Year"},
                 {TimeAggHour, "Time"},                  {TimeAggNone, "Time"},
                 {TimeAggAllHours, "Time"}};
    enginetest::Def& def = engine.define(log);
    for (const auto& c : cases) {
        def._timeAggregation = c.aggregation;
        engine.setLabelDefinition();
        EXPECT_EQ(def.labelDefinition(), c.label) << char(c.aggregation);
    }
}

TEST_F(EngineTest, BusyHourAnswersBeforeBusyHoursExist) {
    Dictionary dd;
    engine._ddHandle = dd.handle;
    engine.define(log);
    PREntityInstance cell("101", "7", "c101", "101", "");
    EXPECT_EQ(engine.getInstanceTimes(&cell), nullptr);  // no data manager
    engine._bhDataManager = std::make_unique<BHDataManager>(BHDataManager::DABH);
    engine._bhDataManager->manage(new BHInstanceManager(bhgw::dictionary(), BusyHourDeterminerDef(),
                                                         CvTimeAggregation(TimeAggDay), ""),
                                  1);
    ASSERT_NE(engine.bhInstanceManager(), nullptr);
    // No busy-hour entity context recorded yet.
    EXPECT_EQ(engine.getInstanceTimes(&cell), nullptr);
    // Recorded: an instance without an ancestor of that entity has none.
    engine._bhEntityContext = engine.entityContext("30");
    EXPECT_EQ(engine.getInstanceTimes(&cell), nullptr);
    engine._bhEntityContext = engine.entityContext("7");
    EXPECT_EQ(engine.getInstanceTimes(&cell), engine._bhDataManager->getInstanceTimes(101));
    EXPECT_NE(engine.getInstanceTimes(&cell), nullptr);

    // The forecasts forward to the data manager.
    EXPECT_TRUE(engine.forecastBusyHour(7, RWTime(RWDate(4, 3, 2024))).isNull());
    EXPECT_TRUE(engine.forecastPABH(7, RWTime(RWDate(4, 3, 2024)), 3).isNull());
    EXPECT_TRUE(engine.nHighBusyHour(RWTime(RWDate(4, 3, 2024)), 7, 1, 0, 1.0).isNull());
    EXPECT_EQ(engine.forecastSamples(0), 0);
    engine._bhDataManager.reset();
    EXPECT_TRUE(engine.forecastGrowth(0).isNull());
    EXPECT_TRUE(engine.forecastCorrelation(0).isNull());
}

TEST_F(EngineTest, TheGatewayBeforeItsBuildIsAFailure) {
    EXPECT_EQ(messageOf([&] { engine.tsGateway(); }),
              "ReportEngine::tsGateway(): no traffic gateway (not built, or its load failed)");
}

TEST_F(EngineTest, ReportFunctionsBeforeTheDefinition) {
    // The validity text is the field pass's (reportengineexpr_test); always set: "1".
    EXPECT_EQ(engine.isValidExpression(7), "1");
    // The definition's forecast values need a definition (reportengineforecasts_test).
    EXPECT_EQ(messageOf([&] { engine.forecastDays(7); }), "ReportEngine::forecastDays(): no report definition");
}

TEST_F(EngineTest, StatusCheckAndBusyHourDefinition) {
    struct Provider : CvStatusProvider {
        std::vector<int> calls;
        void checkStatus(int mayThrow) override { calls.push_back(mayThrow); }
    } provider;
    engine.checkStatus();  // no provider: nothing
    Engine asked(log, options, 0, &provider);
    asked.checkStatus();
    EXPECT_EQ(provider.calls, std::vector<int>{1});

    EXPECT_EQ(messageOf([&] { engine.nHighBHD(); }), "ReportEngine::nHighBHD(): no report definition");
    enginetest::Def& def = engine.define(log);
    def._bhClusterEntityId = "9";
    EXPECT_EQ(engine.nHighBHD().clusterEntityId, "9");
}

}  // namespace
