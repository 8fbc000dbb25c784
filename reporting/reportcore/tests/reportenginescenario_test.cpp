// With CV_USESCENARIO set (this program's environment) the engine never ignores the
// scenario, also for an N-high-hours report over the "System" cluster, and never waits for
// the entity-instance cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The switch also skips the wait for the entity-instance cache of System busy hours.
TEST(ReportEngineScenario, NoCacheWait) {
    struct Waiting : enginetest::Engine {
        using Engine::Engine;
        std::vector<int> pauses;
        void sleepSeconds(int seconds) override { pauses.push_back(seconds); }
    };
    tvtest::SinkCapture log;
    enginetest::Options options;
    Waiting engine(log, options, 0, nullptr);
    enginetest::Dictionary dd;
    engine._ddHandle = dd.handle;
    enginetest::Def& def = engine.define(log);
    def._kind = 'H';
    def._bhEntityId = "9";
    engine.waitForInstanceCacheUpdate();
    EXPECT_TRUE(engine.pauses.empty());
    EXPECT_EQ(log.all().find("Waiting for update"), std::string::npos) << log.all();
}

}  // namespace
