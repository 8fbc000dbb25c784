// Busy-hour samples and intervals: ranking with the tie-break switch, the kept window, the
// percentile filter, the N-high mean with its peak filter and the normalisation.
#include "trafficstore/bhinterval.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kit/collections.h"
#include "kit/time.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "testing/capture.h"

namespace {

const RWTime kDay = RWTime::fromPosix(1709251200);  // 2024-03-01 00:00 UTC

RWTime hourAt(int h) { return kDay + 3600L * h; }

BHData sample(double value, int hour, double nh = BHData::nullValue) {
    return BHData("1", "k", kDay, hourAt(hour), value, nh);
}

BusyHourDeterminerDef def(int startFromNth, int numberOfHours) {
    BusyHourDeterminerDef d;
    d.startFromNth = startFromNth;
    d.numberOfHours = numberOfHours;
    return d;
}

std::vector<double> kept(const BHInterval& i) {
    std::vector<double> out;
    for (const BHValue& v : i.samples()) out.push_back(v.value);
    return out;
}

// An interval over `values` at hours 0, 1, 2 ...
void fill(BHInterval& interval, const std::vector<double>& values) {
    for (size_t h = 0; h < values.size(); ++h) interval.accumulate(sample(values[h], static_cast<int>(h)));
}

struct Switch {
    explicit Switch(int on) : was(BHData::useFirstBHWhenEqual()) { BHData::useFirstBHWhenEqual(on); }
    ~Switch() { BHData::useFirstBHWhenEqual(was); }
    int was;
};

}  // namespace

TEST(BHData, NullMarkerAndDefaultSwitch) {
    EXPECT_EQ(std::bit_cast<uint64_t>(BHData::nullValue), 0x7FDFFFFFFFFFFFFFull);
    EXPECT_EQ(BHData::nullValue, std::numeric_limits<double>::max() / 2);
    EXPECT_EQ(BHValue::nullNHValue, BHData::nullValue);
    EXPECT_NE(BHData::useFirstBHWhenEqual(), 0) << "the earlier hour first by default";
}

TEST(BHInterval, KeptWindowAndPositions) {
    BusyHourDeterminerDef d = def(1, 2);
    BHInterval i(kDay, &d);
    fill(i, {10, 8, 6, 4});
    EXPECT_EQ(kept(i), (std::vector<double>{10, 8, 6}));
    EXPECT_EQ(i.values(), 3);
    EXPECT_EQ(i.startFromNth(), 1);
    EXPECT_EQ(i.busiestHours(), 2);
    struct Pos {
        int n;
        double value;
        RWTime hour;
    };
    for (const Pos& p : {Pos{0, 8, hourAt(1)}, Pos{1, 6, hourAt(2)}, Pos{2, -1.0, RWTime(0UL)}, Pos{-1, -1.0, RWTime(0UL)}}) {
        SCOPED_TRACE(p.n);
        EXPECT_EQ(i.getNthBusiestValue(p.n), p.value);
        EXPECT_EQ(i.getNthBusiestHour(p.n), p.hour);
        EXPECT_EQ(i.time(p.n), p.hour);
    }
    // Out of order, with a duplicate and one that ranks below the full window.
    BHInterval j(kDay, &d);
    for (const BHData& s : {sample(4, 3), sample(8, 1), sample(8, 1), sample(10, 0), sample(6, 2), sample(1, 9)})
        j.accumulate(s);
    EXPECT_EQ(kept(j), (std::vector<double>{10, 8, 6}));
    // Roll-up of one interval into another keeps the busiest of both, other unchanged.
    BHInterval k(kDay, &d);
    k.accumulate(sample(9, 5));
    k.accumulate(&j);
    EXPECT_EQ(kept(k), (std::vector<double>{10, 9, 8}));
    EXPECT_EQ(kept(j), (std::vector<double>{10, 8, 6}));
}

// A wide rank window takes memory only for the samples that arrive.
TEST(BHInterval, AWideWindowHoldsOnlyWhatArrives) {
    for (const auto& [first, hours] : {std::pair{0, 1000000}, std::pair{0, 2147483647}, std::pair{2147483647, 2147483647}}) {
        SCOPED_TRACE(hours);
        BusyHourDeterminerDef d = def(first, hours);
        BHInterval i(kDay, &d);
        fill(i, {10, 8, 6});
        EXPECT_EQ(kept(i), (std::vector<double>{10, 8, 6}));
        EXPECT_LT(i.samples().capacity(), 64u);
    }
}

TEST(BHInterval, NHighValuesAndMeans) {
    BusyHourDeterminerDef d = def(0, 4);
    BHInterval i(kDay, &d);
    i.accumulate(sample(10, 1, 4.0));
    i.accumulate(sample(9, 2, BHData::nullValue));
    i.accumulate(sample(8, 3, 6.0));
    EXPECT_EQ(i.value(0), 4.0);
    EXPECT_EQ(i.valueIsNull(0), 0);
    EXPECT_EQ(i.valueIsNull(1), 1);
    EXPECT_EQ(i.value(3), 0.0);
    EXPECT_EQ(i.valueIsNull(3), 1);
    EXPECT_EQ(i.valuesNotNull(), 2);
    EXPECT_EQ(i.totalValue(), 10.0);
    EXPECT_EQ(i.meanValue(), 5.0);
    BHInterval nulls(kDay, &d);
    nulls.accumulate(sample(3, 1));
    EXPECT_EQ(nulls.meanValue(), 0.0);
    EXPECT_EQ(nulls.totalValue(), 0.0);
}

TEST(BHInterval, TieBreakSwitch) {
    BusyHourDeterminerDef d = def(0, 2);
    for (int on : {1, 0}) {
        Switch s(on);
        BHInterval i(kDay, &d);
        i.accumulate(sample(5, 11));
        i.accumulate(sample(5, 10));
        i.accumulate(sample(5, 10));  // same value and hour: dropped
        ASSERT_EQ(i.values(), 2);
        EXPECT_EQ(i.getNthBusiestHour(0), hourAt(on ? 10 : 11)) << "switch " << on;
        EXPECT_EQ(i.getNthBusiestHour(1), hourAt(on ? 11 : 10)) << "switch " << on;
    }
}

TEST(BHValue, ExtremeValuesRankAndHash) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    BusyHourDeterminerDef d = def(0, 6);
    BHInterval i(kDay, &d);
    for (const BHData& s : {sample(nan, 1), sample(-5, 2), sample(1e300, 3), sample(nan, 0), sample(-1e300, 4),
                            sample(0, 5)})
        i.accumulate(s);
    ASSERT_EQ(i.values(), 6);
    EXPECT_EQ(i.getNthBusiestValue(0), 1e300);
    EXPECT_EQ(i.getNthBusiestValue(1), 0);
    EXPECT_EQ(i.getNthBusiestValue(2), -5);
    EXPECT_EQ(i.getNthBusiestValue(3), -1e300);
    EXPECT_TRUE(std::isnan(i.getNthBusiestValue(4)));
    EXPECT_EQ(i.getNthBusiestHour(4), hourAt(0)) << "NaN values last, then by hour";
    EXPECT_EQ(i.getNthBusiestHour(5), hourAt(1));
    // Ordered consistently both ways, and hashes of the bit patterns.
    const BHValue a(hourAt(0), nan, 0), b(hourAt(1), 3.0, 0), c(hourAt(1), -7.5, 0), big(hourAt(2), 1e300, 0);
    EXPECT_EQ(a.compareTo(&b), 1);
    EXPECT_EQ(b.compareTo(&a), -1);
    EXPECT_EQ(a.compareTo(&a), 0);
    EXPECT_TRUE(a.isEqual(&a));
    EXPECT_NE(b.hash(), c.hash());
    EXPECT_EQ(a.hash(), BHValue(hourAt(5), nan, 1).hash());
    EXPECT_EQ(big.hash(), BHValue(hourAt(9), 1e300, 0).hash());
    // A foreign object is reported, not aborted on.
    tvtest::CaptureStderr err;
    RWCollectableInt other(3);
    (void)b.compareTo(&other);
    EXPECT_NE(err.text().find("Unable to cast to BHValue"), std::string::npos);
}

TEST(BHInterval, ComparesByStartThreeWay) {
    BHInterval zero(RWTime(0UL), nullptr), late(RWTime(4000000000UL), nullptr), late2(RWTime(4000000000UL), nullptr);
    EXPECT_EQ(zero.compareTo(&late), -1) << "the zero time sorts first";
    EXPECT_EQ(late.compareTo(&zero), 1);
    EXPECT_EQ(late.compareTo(&late2), 0);
    EXPECT_TRUE(late.isEqual(&late2));
    EXPECT_EQ(late.hash(), late2.hash());
}

TEST(BHInterval, FilterPercentile) {
    BusyHourDeterminerDef d = def(0, 5);
    struct Case {
        int p;
        double keeps;
    };
    for (const Case& c : {Case{50, 6}, Case{75, 8}, Case{95, 8}, Case{100, 10}, Case{0, 2}, Case{150, 10},
                          Case{-50, 2}, Case{2147483647, 10}, Case{-2147483647, 2}}) {
        SCOPED_TRACE(c.p);
        BHInterval i(kDay, &d);
        fill(i, {10, 8, 6, 4, 2});
        tvtest::CaptureStderr err;
        i.filterPercentile(c.p);
        EXPECT_EQ(kept(i), std::vector<double>{c.keeps});
        EXPECT_NE(err.text().find("Percentile=" + std::to_string(c.p) + " Count=5 Start="), std::string::npos)
            << err.text();
    }
    BHInterval one(kDay, &d);
    fill(one, {7});
    tvtest::CaptureStderr err;
    one.filterPercentile(50);
    EXPECT_EQ(kept(one), std::vector<double>{7});
    EXPECT_NE(err.text().find("Percentile=50 Count=1"), std::string::npos) << err.text();
}

TEST(BHInterval, NHighWithPeakFilter) {
    BusyHourDeterminerDef d = def(0, 5);
    BHInterval i(kDay, &d);
    fill(i, {100, 50, 40, 30, 20});
    struct Case {
        int n, maxFilter;
        double factor;
        bool null;
        double mean;
    };
    for (const Case& c : {Case{4, 1, 1.5, false, 40}, Case{4, 1, 3.0, false, 55}, Case{4, 4, 1.0, true, 0},
                          Case{9, 5, 1.0, true, 0}, Case{4, 0, 1.0, false, 55}, Case{2, 1, 1.0, false, 50},
                          Case{5, 2, 10.0, false, 48}}) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.maxFilter << " " << c.factor);
        DoubleValue v = i.nHigh(c.n, c.maxFilter, c.factor);
        EXPECT_EQ(v.isNull(), c.null);
        if (!c.null) {
            EXPECT_DOUBLE_EQ(v.value(), c.mean);
        }
    }
}

TEST(BHInterval, NormalizeNHigh) {
    struct Case {
        std::vector<double> values;
        int n, maxFilter;
        double factor;
        std::vector<double> left;
    };
    const std::vector<Case> cases = {
        {{100, 50, 40, 30, 20}, 4, 1, 1.5, {50, 40, 30, 20}},
        {{100, 50, 40, 30, 20}, 4, 1, 3.0, {100, 50, 40, 30, 20}},
        {{100, 90, 10, 10, 10}, 5, 2, 2.0, {10, 10, 10}},
        {{30, 20, 10}, 5, 2, 0.1, {30, 20, 10}},  // the window moves down: maxFilter 0
        {{30, 20, 10}, 5, 3, 0.1, {20, 10}},      // window n 3, maxFilter 1
        {{30, 20, 10}, 2, 2, 0.1, {30, 20, 10}},  // empty window: nothing removed
        {{30, 20, 10}, 1, 3, 0.1, {30, 20, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.maxFilter << " " << c.factor);
        BusyHourDeterminerDef d = def(0, 5);
        BHInterval i(kDay, &d);
        fill(i, c.values);
        i.normalizeNHigh(c.n, c.maxFilter, c.factor);
        EXPECT_EQ(kept(i), c.left);
    }
}
