// The engine's N-highest report steps that need no loaded gateway: the definitions of the
// ranks, the N-high page, the report function's null answers, and the report's entity
// context put back when the days' field texts fail.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "enginefixture.h"
#include "kitext/exception.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/nhighdeterminer.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "trafficstore/bhinstancemanager.h"

namespace {

using tvtest::messageOf;

class Def : public enginetest::Def {
  public:
    using ReportDef::_highRank;
    using ReportDef::_lowRank;
    using ReportDef::_bhField;
    using ReportDef::_bhFieldId;
    using enginetest::Def::Def;
};

class Engine : public enginetest::Engine {
  public:
    using ReportEngine::_entityContext;
    using ReportEngine::_reportControl;
    using enginetest::Engine::Engine;

    Def& setUp(LogUser& log, int low, int high) {
        auto* def = new Def(log, "5");
        def->setContextId("1");
        def->setEntityId("7");
        def->_lowRank = low;
        def->_highRank = high;
        _reportDef.reset(def);
        return *def;
    }
};

struct NHighTest : ::testing::Test {
    tvtest::SinkCapture log;
    enginetest::Options options{"12"};
    Engine engine{log, options, 0, nullptr};
    enginetest::Dictionary dictionary;
};

TEST_F(NHighTest, TheRanksOfTheDaysAndTheNHighDefinitions) {
    struct Case {
        int low, high;
        int n;
    };
    for (const Case c : {Case{2, 4, 3}, Case{0, 0, 1}, Case{0, 9, 10}}) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
        engine.setUp(log, c.low, c.high);
        const BusyHourDeterminerDef nHigh = engine.nHighDefinition("9");
        EXPECT_EQ(nHigh.clusterEntityId, "9");
        EXPECT_EQ(nHigh.startFromNth, 0);  // ranks 0 to N - 1
        EXPECT_EQ(nHigh.numberOfHours, c.n);
        const BusyHourDeterminerDef days = engine.nHighDaysDefinition("9");
        EXPECT_EQ(days.startFromNth, c.low);  // ranks low to high
        EXPECT_EQ(days.numberOfHours, c.n);
    }
}

TEST_F(NHighTest, ThePageIsNHighWithDataType8) {
    Def& def = engine.setUp(log, 2, 4);
    EXPECT_EQ(messageOf([&] { engine.buildNHighReport(nullptr); }),
              "ReportEngine::buildNHighReport(): no report control");
    engine._reportControl = std::make_unique<ReportControl>("/tmp", log, def, 0);
    auto* nHigh = new BHInstanceManager(dictionary.handle, engine.nHighDefinition("7"), CvTimeAggregation(TimeAggHour),
                                        RWEString());
    EXPECT_EQ(engine.buildNHighReport(nHigh), 1);  // the page's detail owns the manager now
    ASSERT_EQ(engine._reportControl->pageCount(), 1);
    ReportPage* page = engine._reportControl->page(0);
    EXPECT_EQ(page->name(), "NHigh");
    ASSERT_EQ(page->matrixCount(), 1);
    EXPECT_EQ(page->matrix(0)->name(), "NHigh");
    EXPECT_EQ(page->matrix(0)->dataType(), 8);
    EXPECT_NE(dynamic_cast<ReportDetailNHigh*>(page->matrix(0)->detail()), nullptr);
}

TEST_F(NHighTest, TheReportFunctionIsNullWithoutItsParts) {
    const RWTime at(RWDate(4, 3, 2024), 10);
    // No data manager, no definition, no name finder: null, nothing thrown.
    EXPECT_TRUE(engine.nHighBusyHour(at, 7, 1, 0, 1.0).isNull());
    engine.setUp(log, 0, 2);
    EXPECT_TRUE(engine.nHighBusyHour(at, 7, 1, 0, 1.0).isNull());
    engine._bhDataManager = std::make_unique<BHDataManager>(BHDataManager::None);
    EXPECT_TRUE(engine.nHighBusyHour(at, 7, 1, 0, 1.0).isNull());  // still no name finder
}

TEST_F(NHighTest, DaysWithoutAUsableRankingContextPutTheReportsContextBack) {
    Def& def = engine.setUp(log, 0, 2);
    engine._ddHandle = dictionary.handle;
    PREntityContext* own = engine.entityContext("7");
    ASSERT_NE(own, nullptr);
    engine._entityContext = own;
    // A valid determiner definition over an entity the dictionary lacks: the rank text
    // cannot be made over its (missing) context.
    def._bhClusterEntityId = "99";
    def._bhEntityId = "99";
    def._bhFieldId = "601";
    def._bhField = "calls";
    def.addReportFieldDef(new ReportFieldDef(0, "calls", "calls", "calls", "calls", "7", "", "", "", "",
                                             ColumnSortDirection(0), true));
    ASSERT_TRUE(def.busyHourDef().isValid());
    EXPECT_EQ(messageOf([&] { engine.determineNHighDays(); }), "ReportEngine::fieldExpression(): no report entity context");
    EXPECT_EQ(engine._entityContext, own);
    // Without a field: the collation failure.
    engine.setUp(log, 0, 2);
    engine._entityContext = own;
    EXPECT_EQ(messageOf([&] { engine.determineNHighDays(); }), "Error. Failed collating N-High results.\n");
    EXPECT_EQ(messageOf([&] { engine.determineNHighHours(); }), "Error. Failed collating N-High results.\n");
    EXPECT_EQ(engine._entityContext, own);
}

}  // namespace
