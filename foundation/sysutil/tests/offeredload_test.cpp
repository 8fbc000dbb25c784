#include "sysutil/offeredload.h"

#include <gtest/gtest.h>

#include <climits>

namespace {
double e(const OfferedLoad& t, int usage, int step) {
    return t.offeredLoadE(usage, step).value();
}
double p(const OfferedLoad& t, int usage, int step) {
    return t.offeredLoadP(usage, step).value();
}
}  // namespace

TEST(OfferedLoad, EmptyTableReturnsTheInput) {
    const OfferedLoad t(10);
    EXPECT_EQ(t.min(), INT_MAX);
    EXPECT_EQ(t.max(), INT_MIN);
    for (int u : {-5, 0, 123, INT_MAX}) {
        EXPECT_EQ(e(t, u, 10), u);
        EXPECT_EQ(p(t, u, 10), u);
    }
}

TEST(OfferedLoad, ExactClampedAndInterpolated) {
    OfferedLoad t(10);
    t.addUsage(0, 1.0, 1.0);
    t.addUsage(20, 4.0, 4.0);
    t.addUsage(10, 2.0, -1.0);
    EXPECT_EQ(t.min(), 0);
    EXPECT_EQ(t.max(), 20);
    const struct {
        int usage;
        double erlang, poisson;
    } cases[] = {
        {15, 3.0, 4.0},    // Poisson: the lower row has none -> the largest value
        {10, 2.0, 4.0},    // exact row without a Poisson value
        {25, 4.0, 4.0},    // above the table: the highest row
        {-5, -5.0, -5.0},  // below the table: the usage itself
        {5, 1.5, 1.0},     // Poisson: the upper row has none -> the lower row
        {0, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(e(t, c.usage, 10), c.erlang) << c.usage;
        EXPECT_DOUBLE_EQ(p(t, c.usage, 10), c.poisson) << c.usage;
    }
}

TEST(OfferedLoad, FirstRowWinsButTheLargestPoissonMoves) {
    OfferedLoad t(1);
    t.addUsage(10, 5.0, 1.0);
    t.addUsage(10, 9.0, 7.0);
    EXPECT_EQ(t.findUsage(10)->erlang(), 5.0);
    EXPECT_EQ(t.findUsage(11), nullptr);
    t.addUsage(20, 6.0, -1.0);
    EXPECT_DOUBLE_EQ(p(t, 20, 10), 7.0);
}

TEST(OfferedLoad, StepBelowOneAndMissingRowsAreSafe) {
    OfferedLoad t(3);
    t.addUsage(0, 0.0, 0.0);
    t.addUsage(4, 4.0, 8.0);
    t.addUsage(30, 30.0, 60.0);
    for (int step : {0, -3}) {
        EXPECT_DOUBLE_EQ(e(t, 4, step), 4.0);
        EXPECT_DOUBLE_EQ(e(t, 2, step), 2.0);  // step 1: rows 2 and 3 missing
    }
    // Step 10 expects rows at 10 and 20: the nearest rows 4 and 30 stand in.
    EXPECT_DOUBLE_EQ(e(t, 17, 10), 17.0);
    EXPECT_DOUBLE_EQ(p(t, 17, 10), 34.0);
    EXPECT_DOUBLE_EQ(e(t, 10, 10), 10.0);
    EXPECT_DOUBLE_EQ(e(t, 2, 10), 2.0);  // row 0 exists, row 10 does not
}
