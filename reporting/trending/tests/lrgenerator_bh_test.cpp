// The trend generator with a real busy-hour instance manager in the nested run: the
// engine maker ranks each instance's daily busy hours over the internal scope and lets the
// manager write the regression sums (and, for the raw kind, the raw rows) into the shared
// cache; the generator stores them, and a second run reads them back. Runs in UTC.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictmodel/contextmanager.h"
#include "formula/trending.h"
#include "kitext/exception.h"
#include "predict/bhdata.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportdefs/reportdef.h"
#include "testing/logsink.h"
#include "trafficstore/bhinstancemanager.h"
#include "trending/lrdatamanager.h"
#include "trending/lrdbconnection.h"
#include "trending/lrgenerator.h"
#include "trending/reportoptions.h"
#include "trendingdbtest.h"

namespace {

class LRGeneratorBusyHourTest : public TrendingDbTest {
  protected:
    void SetUp() override {
        TrendingDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        generatorFixture();
        // The busy hours of the report date (2024-01-07) are stored.
        exec("INSERT INTO rg_stored_dbh VALUES (17, 1001, '2024-01-07 17:00:00', 103)");
        conn = std::make_unique<LRDBConnection>(&log, login());
        outer = std::make_unique<OuterDef>(log);
        scope = std::make_unique<AbsoluteDateTimeScope>("outer", 24);
        for (RWDate d(1, 1, 2024); d <= RWDate(8, 1, 2024); ++d) scope->addToHoursInDay(d, 0, 86400);
        fp = fingerprint("7");
        previous = LRGenerator::registerEngineMaker(
            [this](LogUser& user, ReportOptions& options, CvStatusProvider*, LRData::LRDataCalculator calculator,
                   LRDataManager* cache, const DbConnectionDef& database, std::unique_ptr<ReportDef> def,
                   CvExpFunctionFingerprint* f) {
                ++calls;
                // The engine's own trending access: the fingerprint's id, made current.
                LRDBConnection own(&user, database);
                f->setSpare(own.getFingerprintId(fieldInt(options.reportId()), f->key()));
                own.setFingerprint(f);
                // Each day's busy hour of instance 1001, ranked over the whole scope as one
                // period with the definition's ranks.
                const auto* s = dynamic_cast<const AbsoluteDateTimeScope*>(def->dateTimeScope());
                if (!s) throw CvException("no absolute scope");
                BHInstanceManager manager(PRContextManagerHandle(), def->busyHourDef(), def->timeAggregation(),
                                          RWEString());
                manager.setLogUser(&user);
                const RWTime period(s->days().front()->date());
                double y = 100.0;
                for (const auto& day : s->days()) {
                    manager.accumulate(BHData("1001", f->key(), period, RWTime(day->date()) + 17 * 3600, y, y));
                    y += 0.5;
                }
                manager.storeRawBHData(taskId, &own, def->highRank() - def->lowRank() + 1, cache, calculator);
                return 1;
            });
    }
    void TearDown() override {
        LRGenerator::registerEngineMaker(previous);
        conn.reset();
        TrendingDbTest::TearDown();
    }

    tvtest::SinkCapture log;
    std::unique_ptr<LRDBConnection> conn;
    std::unique_ptr<OuterDef> outer;
    std::unique_ptr<AbsoluteDateTimeScope> scope;
    CvExpFunctionFingerprint fp;
    LRReportEngineMaker previous;
    int calls = 0;
    int taskId = 77;
};

TEST_F(LRGeneratorBusyHourTest, SeriesOfTheNestedRunIsStoredAndReadBack) {
    struct Case {
        LRData::LRDataCalculator calculator;
        int rawRows;
    } cases[] = {{LRData::InMemory, 0}, {LRData::RawToDatabase, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calculator);
        exec("TRUNCATE rg_trending_c_bhvalue, rg_trending_c_data_store");
        calls = 0;
        LRDataManager cache(&log, conn.get(), c.calculator);
        LRGenerator gen(log, conn.get(), &cache, scope.get(), "42", "7", outer.get(), nullptr, login());
        EXPECT_EQ(1, gen.runRawLRReport(&fp, c.calculator));
        EXPECT_EQ(1, calls);
        EXPECT_EQ(1, count("SELECT count(*)::int FROM rg_trending_c_data_store WHERE scenario_id = 3"
                           " AND report_date = '2024-01-07' AND instance_id = 1001 AND nrows = 7"
                           " AND abs(slope - 5.787037037037E-06) < 1e-15 AND abs(intercept + 9761.5) < 1e-6"
                           " AND fingerprint_id = " + std::to_string(fp.spare())));
        EXPECT_EQ(c.rawRows, count("SELECT count(*)::int FROM rg_trending_c_bhvalue WHERE task_id = 77"
                                   " AND instance_id = 1001 AND tstamp BETWEEN 1704067200 AND 1704585600"));

        // The same fingerprint again: the stored line comes back, no nested run.
        LRDataManager again(&log, conn.get(), c.calculator);
        LRGenerator second(log, conn.get(), &again, scope.get(), "42", "7", outer.get(), nullptr, login());
        EXPECT_EQ(1, second.runRawLRReport(&fp, c.calculator));
        EXPECT_EQ(1, calls);
        LRDataKey key(fp.key(), 1001);
        LRData* got = again.getLRData(&key);
        ASSERT_NE(nullptr, got);
        EXPECT_NEAR(5.787037037037E-06, got->slope, 1e-15);
        EXPECT_NEAR(-9761.5, got->intercept, 1e-6);
        EXPECT_EQ(7, got->numProcessedDataPoints);
    }
}

}  // namespace
