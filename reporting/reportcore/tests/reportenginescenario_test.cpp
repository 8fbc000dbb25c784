// With CV_USESCENARIO set (this program's environment) the engine never ignores the
// scenario, also for an N-high-hours report over the "System" cluster.
#include <gtest/gtest.h>

#include "enginefixture.h"
#include "testing/logsink.h"

namespace {

TEST(ReportEngineScenario, TheSwitchKeepsTheScenario) {
    tvtest::SinkCapture log;
    enginetest::Options options;
    enginetest::Engine engine(log, options, 0, nullptr);
    enginetest::Dictionary dd;
    engine._ddHandle = dd.handle;
    enginetest::Def& def = engine.define(log);
    def._kind = 'H';
    def._bhClusterEntityId = "9";
    ASSERT_EQ(engine.entityName("9"), "System");
    EXPECT_EQ(engine.ignoreScenario(), 0);
}

}  // namespace
