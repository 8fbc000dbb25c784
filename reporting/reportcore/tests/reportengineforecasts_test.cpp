// The report functions' forecasts, trends, projections and limits, and the run's regression
// step: trend and projectTime over the regression sums of the trending cache (with their
// good and bad counts, from eight threads too), the definition's forecast values, stored
// limits and the regression step's generator runs and clean-up on the test database.
// CV_DEVELOPMENT is unset here unless a test sets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../trending/tests/trendingdbtest.h"
#include "enginefixture.h"
#include "formula/trending.h"
#include "kitext/exception.h"
#include "reportcore/bhdatamanager.h"
#include "reportdefs/absolutedatetimescope.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "trending/lrdatamanager.h"
#include "trending/lrdbconnection.h"
#include "trending/lrgenerator.h"

namespace {

using enginetest::Engine;
using enginetest::Options;
using tvtest::messageOf;

constexpr long kT = 1709251200L;  // 2024-03-01 00:00 UTC in POSIX seconds
const RWTime at = RWTime::fromPosix(kT);

// An engine whose regression data manager holds the test's sums (no database).
struct TrendTest : ::testing::Test {
    void SetUp() override {
        engine._lrDataManager = new LRDataManager(&log, nullptr, LRData::InMemory);
        RWEString kci("calls"), bh("BH main"), entity("Cell"), days("7");
        fp.setKCIName(kci);
        fp.setBusyHourName(bh);
        fp.setBusyHourClusterEntity(entity);
        fp.setDaysRegression(days);
        fp.rebuildKey();
    }
    // Sums of the fingerprint at the instance: slope, intercept and points as computed.
    void sums(int instance, double slope, double intercept, int n) {
        LRDataKey key(fp.key(), instance);
        engine._lrDataManager->insertLRData(new LRData(key, slope, intercept, n));
    }
    DoubleValue trend(int instance, int minPoints) { return engine.trend(instance, at, fp, minPoints); }
    int good() { return engine.getNumGoodLRCalculations(); }
    int bad() { return engine.getNumBadLRCalculations(); }

    tvtest::SinkCapture log;
    Options options{"12"};
    Engine engine{log, options, 0, nullptr};
    CvExpFunctionFingerprint fp;
};

TEST_F(TrendTest, TheLineAtATimeAndTheDaysUntilItReachesALimit) {
    sums(7, 2.0, 10.0, 12);
    const DoubleValue value = trend(7, 0);
    ASSERT_FALSE(value.isNull());
    EXPECT_EQ(value.value(), 3418502410.0);  // 10 + 2 * 1709251200
    const DoubleValue days = engine.projectTime(7, at, fp, 10.0 + 2.0 * (kT + 172800), 0);
    ASSERT_FALSE(days.isNull());
    EXPECT_DOUBLE_EQ(days.value(), 2.0);
    // A limit the line passed already: 0 days.
    const DoubleValue reached = engine.projectTime(7, at, fp, 10.0 + 2.0 * (kT - 86400), 0);
    ASSERT_FALSE(reached.isNull());
    EXPECT_EQ(reached.value(), 0.0);
    EXPECT_EQ(good(), 3);
    EXPECT_EQ(bad(), 0);
}

TEST_F(TrendTest, MissingInvalidOrTooFewPointsGiveNullAndOneBadCount) {
    sums(1, 2.0, 10.0, 1);       // one point
    sums(2, 0.0, 10.0, 12);      // flat
    sums(3, -1.0, 10.0, 12);     // falling
    sums(4, 5e-9, 10.0, 12);     // below the smallest slope
    sums(5, std::nan(""), 10.0, 12);
    sums(6, 2.0, 10.0, 5);       // five points
    struct Case {
        int instance;
        int minPoints;
        bool null;
        bool warned;
    };
    const Case cases[] = {
        {1, 0, true, false},  {2, 0, true, false}, {3, 0, true, false}, {4, 0, true, false},
        {5, 0, true, false},  {99, 0, true, false},  // no sums at all
        {6, 3, false, false},                         // the argument's minimum
        {6, 0, true, true},                           // the default 10
        {6, 6, true, true},
    };
    int expectGood = 0, expectBad = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("instance " + std::to_string(c.instance) + " minimum " + std::to_string(c.minPoints));
        tvtest::captureStderr();
        const DoubleValue t = trend(c.instance, c.minPoints);
        const DoubleValue p = engine.projectTime(c.instance, at, fp, 1e12, c.minPoints);
        const std::string traced = tvtest::capturedStderr();
        EXPECT_EQ(t.isNull(), c.null);
        EXPECT_EQ(p.isNull(), c.null);
        (c.null ? expectBad : expectGood) += 2;
        EXPECT_EQ(good(), expectGood);
        EXPECT_EQ(bad(), expectBad);
        const std::string warning = "Warning: The number of data point available [5] is less than the minimum number "
                                    "of data points specified [" +
                                    std::to_string(c.minPoints ? c.minPoints : 10) + "]. Returning NULL object";
        EXPECT_EQ(traced.find(warning) != std::string::npos, c.warned) << traced;
    }
    // A minimum read from the system values replaces the default.
    engine._defaultMinNumDataPoints = 4;
    EXPECT_FALSE(trend(6, 0).isNull());
}

TEST_F(TrendTest, WithoutARegressionDataManagerTheAnswerIsNullAndCounted) {
    delete engine._lrDataManager;
    engine._lrDataManager = nullptr;
    EXPECT_TRUE(trend(7, 0).isNull());
    EXPECT_TRUE(engine.projectTime(7, at, fp, 1.0, 0).isNull());
    EXPECT_EQ(bad(), 2);
    EXPECT_EQ(engine._lrDataManager, nullptr);  // neither makes one
}

TEST_F(TrendTest, CountsFromEightCollationThreadsAddUpExactly) {
    sums(7, 2.0, 10.0, 12);
    constexpr int kThreads = 8, kCalls = 500;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            CvExpFunctionFingerprint own(fp);
            for (int k = 0; k < kCalls; ++k) {
                // Even calls find the sums, odd ones do not.
                const int instance = k % 2 == 0 ? 7 : 8;
                if (i % 2 == 0)
                    engine.trend(instance, at, own, 0);
                else
                    engine.projectTime(instance, at, own, 1e12, 0);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(good(), kThreads * kCalls / 2);
    EXPECT_EQ(bad(), kThreads * kCalls / 2);
}

// The dimension's forecast goes through the engine's own forecast operations.
struct RecordingEngine : Engine {
    using Engine::Engine;
    std::vector<std::string> calls;
    DoubleValue forecastPABH(int, const RWTime&, int n) override {
        calls.push_back("PABH " + std::to_string(n));
        return DoubleValue(static_cast<double>(n));
    }
    DoubleValue forecastBusyHour(int, const RWTime&) override {
        calls.push_back("BH");
        return DoubleValue(1.5);
    }
};

TEST_F(TrendTest, TheDefinitionsForecastValuesAndTheDimensionsForecast) {
    EXPECT_EQ(messageOf([&] { engine.forecastDimension(7, at); }),
              "ReportEngine::forecastDimension(): no report definition");
    enginetest::Def& plain = engine.define(log);
    // Without a data manager the busy-hour forecasts are null.
    plain.setDimensionType("DABH");
    EXPECT_EQ(plain.dimensionType(), 1);
    EXPECT_TRUE(engine.forecastDimension(7, at).isNull());
    EXPECT_TRUE(engine.forecastPABH(7, at, 3).isNull());
    EXPECT_TRUE(engine.forecastCorrelation(7).isNull());
    EXPECT_TRUE(engine.forecastGrowth(7).isNull());
    EXPECT_EQ(engine.forecastSamples(7), 0);

    RecordingEngine recording(log, options, 0, nullptr);
    enginetest::Def& def = recording.define(log);
    struct Case {
        const char* type;
        int code;
        const char* call;  // empty: null without any call
        double value;
    };
    // A new definition has type 0 (none), which no text sets again: that case comes first.
    const Case cases[] = {{"", 0, "", 0.0},
                          {"DABH", 1, "BH", 1.5},
                          {"PABH3", 2, "PABH 3", 3.0},
                          {"PABH5", 3, "PABH 5", 5.0},
                          {"BDAV5", 4, "PABH 5", 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        def.setDimensionType(c.type);
        ASSERT_EQ(def.dimensionType(), c.code);
        recording.calls.clear();
        const DoubleValue v = recording.forecastDimension(7, at);
        if (*c.call) {
            ASSERT_FALSE(v.isNull());
            EXPECT_EQ(v.value(), c.value);
            EXPECT_EQ(recording.calls, std::vector<std::string>{c.call});
        } else {
            EXPECT_TRUE(v.isNull());
            EXPECT_TRUE(recording.calls.empty());
        }
    }
    for (int which : {0, 1, 2, 3, 4}) EXPECT_EQ(recording.forecastDays(which), def.forecastDays(which)) << which;
    EXPECT_EQ(recording.forecastDays(4), 0);
    EXPECT_EQ(recording.forecastThreshold(), def.forecastThreshold());
    EXPECT_EQ(recording.forecastCorrelationThreshold(), def.forecastCorrelationThreshold());
    EXPECT_EQ(recording.forecastCurrentThreshold(), def.forecastCurrentThreshold());
    EXPECT_EQ(recording.forecastFinalThreshold(), def.forecastFinalThreshold());
}

// ---------------------------------------------------------------- on the test database

// The report engine's side of the trending tests' fixture: report 42 over ten days of
// March 2024, the database of the test, the trending functions of the report.
class RegressionTest : public TrendingDbTest {
  protected:
    void SetUp() override {
        TrendingDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        generatorFixture();
        exec("DELETE FROM rg_trending_c_bhvalue WHERE task_id IN (42, 43)");
        exec("DELETE FROM rg_syscap_limit WHERE entity_name = 'Cell'");
        previous = LRGenerator::registerEngineMaker(
            [this](LogUser&, ReportOptions&, CvStatusProvider*, LRData::LRDataCalculator calculator, LRDataManager*,
                   const DbConnectionDef&, std::unique_ptr<ReportDef>, CvExpFunctionFingerprint* fp) {
                asked.push_back(fp->key().data());
                calculators.push_back(calculator);
                return 1;
            });
    }
    void TearDown() override {
        LRGenerator::registerEngineMaker(previous);
        engines.clear();
        TrendingDbTest::TearDown();
    }
    // An engine over report 42 with the fingerprints of the given days of regression.
    Engine& engineWith(std::initializer_list<const char*> regressions) {
        auto engine = std::make_unique<Engine>(log, options, 0, nullptr);
        DbConnectionDef def = login();
        engine->setDatabase(def);
        auto* outer = new OuterDef(log);
        auto* scope = new AbsoluteDateTimeScope("outer", 24);
        for (RWDate d(1, 3, 2024); d <= RWDate(10, 3, 2024); ++d) scope->addToHoursInDay(d, 0, 86400);
        outer->setDateTimeScope(scope);
        engine->_reportDef.reset(outer);
        engine->_dtScope = scope;
        for (const char* r : regressions) {
            CvExpFunctionFingerprint f = fingerprint(r);
            engine->_trendingUDCs.insert(f.clone());
        }
        engines.push_back(std::move(engine));
        return *engines.back();
    }

    tvtest::SinkCapture log;
    Options options{"42"};
    std::vector<std::unique_ptr<Engine>> engines;
    std::vector<std::string> asked;
    std::vector<LRData::LRDataCalculator> calculators;
    LRReportEngineMaker previous;
};

TEST_F(RegressionTest, OneGeneratorRunPerFingerprintThenTheTaskDataIsCleanedUp) {
    Engine& engine = engineWith({"7", "14"});
    exec("INSERT INTO rg_trending_c_bhvalue VALUES (42, 1, 1001, 1709251200, 1.0), (43, 1, 1001, 1709251200, 1.0)");
    tvtest::captureStderr();
    engine.performLinearRegression();
    const std::string traced = tvtest::capturedStderr();
    std::vector<std::string> expected{fingerprint("7").key().data(), fingerprint("14").key().data()};
    std::sort(asked.begin(), asked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(calculators, (std::vector<LRData::LRDataCalculator>{LRData::InMemory, LRData::InMemory}));
    EXPECT_NE(traced.find(" performing linear regression"), std::string::npos) << traced;
    EXPECT_NE(traced.find("Value of CV_DEVELOPMENT '0' LR Calculator type '0'"), std::string::npos) << traced;
    size_t finished = 0;
    for (size_t at = traced.find("Finish the runing rawReport"); at != std::string::npos;
         at = traced.find("Finish the runing rawReport", at + 1))
        ++finished;
    EXPECT_EQ(finished, 2u);
    // The task's raw samples went; another task's stayed.
    EXPECT_EQ(count("SELECT count(*)::int FROM rg_trending_c_bhvalue WHERE task_id = 42"), 0);
    EXPECT_EQ(count("SELECT count(*)::int FROM rg_trending_c_bhvalue WHERE task_id = 43"), 1);
    EXPECT_NE(engine._lrDBConnection, nullptr);
    EXPECT_NE(engine._lrDataManager, nullptr);
}

TEST_F(RegressionTest, UnderDevelopmentTheCalculatorIsOneAndTheTaskDataStays) {
    __envCVDevelopment.putEnv("1");
    Engine& engine = engineWith({"7"});
    exec("INSERT INTO rg_trending_c_bhvalue VALUES (42, 1, 1001, 1709251200, 1.0)");
    tvtest::captureStderr();
    engine.performLinearRegression();
    const std::string traced = tvtest::capturedStderr();
    __envCVDevelopment.putEnv("0");
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(calculators, std::vector<LRData::LRDataCalculator>{LRData::RawToDatabase});
    EXPECT_NE(traced.find("Value of CV_DEVELOPMENT '1' LR Calculator type '1'"), std::string::npos) << traced;
    EXPECT_NE(traced.find("Number of trending fields: 1"), std::string::npos) << traced;
    EXPECT_NE(traced.find("Creating LRDBConnection"), std::string::npos) << traced;
    EXPECT_EQ(count("SELECT count(*)::int FROM rg_trending_c_bhvalue WHERE task_id = 42"), 1);
}

TEST_F(RegressionTest, AStoredLimitIsReadOnceAndAMissingOneIsZero) {
    Engine& engine = engineWith({});
    exec("INSERT INTO rg_syscap_limit (entity_name, kci_name, limit_name, value) VALUES ('Cell', 'calls', 'max', 75.5)");
    RWEString entity("Cell"), kci("calls"), max("max"), none("none");
    CvExpFunctionGetLimitsFingerprint stored(entity, kci, max);
    CvExpFunctionGetLimitsFingerprint missing(entity, kci, none);
    const DoubleValue v = engine.getLimit(7, stored);
    ASSERT_FALSE(v.isNull());
    EXPECT_EQ(v.value(), 75.5);
    // The cache answers again without the database.
    exec("UPDATE rg_syscap_limit SET value = 1 WHERE entity_name = 'Cell'");
    EXPECT_EQ(engine.getLimit(8, stored).value(), 75.5);
    const DoubleValue m = engine.getLimit(7, missing);
    ASSERT_FALSE(m.isNull());
    EXPECT_EQ(m.value(), 0.0);
}

}  // namespace
