// The report engine's summary packages in its gateway definition: the report's entity, a
// call-failure count's entity, a count that does not apply, and the matrix package.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "callfail/cpfailcount.h"
#include "enginefixture.h"
#include "reportdefs/absolutedatetimescope.h"
#include "testing/logsink.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/reportpackagedef.h"

namespace {

std::string text(const RWEString& t) { return std::string(t.data(), t.length()); }

class Def : public enginetest::Def {
  public:
    using ReportDef::_matrixAggregation;
    using enginetest::Def::Def;
};

class Engine : public enginetest::Engine {
  public:
    using ReportEngine::_cpFailCount;
    using ReportEngine::_gatewayDef;
    using enginetest::Engine::Engine;
};

// A count of no type: it does not apply.
class NoCount : public CPFailCount {
  public:
    int type() const override { return 0; }
    RWEString summaryFromClause() const override { return RWEString(); }
    RWEString summaryGroupBy() const override { return RWEString(); }
    void buildFields(ReportGatewayBuilder&) const override {}
    void buildSummaryFields(ReportGatewayBuilder&) const override {}
    void addClassIndexes(ReportGatewayBuilder&, const RWEString&) const override {}
    void addClassRelations(ReportGatewayBuilder&, const RWEString&) const override {}
    RWEString condition(const RWEString&, int, const RWEString&, CvTimeAggregation) const override {
        return RWEString();
    }
    RWEString entityName() const override { return "Sector"; }
};

struct Packages : ::testing::Test {
    Packages() {
        def = new Def(log, "5");
        def->setContextId("1");
        def->setEntityId("9");  // System
        engine._reportDef.reset(def);
        engine._ddHandle = dictionary.handle;
        engine._gatewayDef = std::make_unique<ReportGatewayDef>(def, def->database(), def->aggregationController(),
                                                               RWEString(), &scope, "9", "1", nullptr, &engine);
    }
    // Package name and the entity its scenario is read for.
    std::vector<std::string> packages() {
        std::vector<std::string> out;
        for (int i = 0; i < engine._gatewayDef->packageCount(); ++i) {
            ReportPackageDef* p = engine._gatewayDef->package(i);
            out.push_back(text(p->name()) + ":" + text(p->entityIdForScenario()));
        }
        return out;
    }
    bool has(const std::string& entry) {
        for (const std::string& p : packages())
            if (p == entry || p.rfind(entry + ":", 0) == 0) return true;
        return false;
    }

    tvtest::SinkCapture log;
    enginetest::Options options;
    enginetest::Dictionary dictionary;
    AbsoluteDateTimeScope scope{"5", 24};
    Engine engine{log, options, 0, nullptr};
    Def* def = nullptr;
};

}  // namespace

TEST_F(Packages, TheReportsEntityAndNoMatrix) {
    engine.addSummaryPackage();
    EXPECT_TRUE(has("ElementAndTime:9")) << ::testing::PrintToString(packages());
    EXPECT_TRUE(has("TimeAndElement:9")) << ::testing::PrintToString(packages());
    EXPECT_TRUE(has("Instance"));
    EXPECT_FALSE(has("Matrix"));
}

TEST_F(Packages, AMatrixReportAddsTheMatrixPackage) {
    def->_matrixAggregation = TimeAggWeek;
    engine.addSummaryPackage();
    EXPECT_TRUE(has("Matrix")) << ::testing::PrintToString(packages());
}

TEST_F(Packages, AHandoffCountUsesItsEntity) {
    def->_kind = 'O';
    def->doHandoffFixup();
    ASSERT_EQ(engine.isCPFail(), 1);
    engine._cpFailCount.reset(CPFailFactory::create(CPFAIL_HANDOFF, ""));
    ASSERT_TRUE(engine._cpFailCount);
    engine.addSummaryPackage();
    EXPECT_TRUE(has("ElementAndTime:7")) << ::testing::PrintToString(packages());  // Cell
    EXPECT_TRUE(has("TimeAndElement:7")) << ::testing::PrintToString(packages());
    EXPECT_TRUE(has("Instance"));
}

TEST_F(Packages, ACountThatDoesNotApplyAddsOnlyTheInstancePackage) {
    def->_kind = 'O';
    def->doHandoffFixup();
    engine._cpFailCount = std::make_unique<NoCount>();
    engine.addSummaryPackage();
    EXPECT_FALSE(has("ElementAndTime")) << ::testing::PrintToString(packages());
    EXPECT_FALSE(has("TimeAndElement"));
    EXPECT_TRUE(has("Instance"));
}

TEST_F(Packages, ACallFailureReportWithoutACountUsesTheMorphedEntity) {
    def->_kind = 'O';
    def->doHandoffFixup();
    const std::string morphed = text(engine.morphFieldEntity(""));
    engine.addSummaryPackage();
    EXPECT_TRUE(has("ElementAndTime:" + morphed)) << ::testing::PrintToString(packages());
}
