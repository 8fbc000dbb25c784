// The busy-hour records' id index at its edges (equal hashes, ids that differ in length only,
// the empty id, growth over many ids), the manager over many instances in any row order, and
// the ranked window of an interval against a sorted reference.
#include "bhrecordindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "kit/time.h"
#include "kitext/timeaggregation.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/bhinterval.h"

namespace {

struct SameHash {
    uint64_t operator()(std::string_view) const { return 42; }
};

// Indexes ids at their positions and checks every lookup, present and absent.
template <class Hash>
void indexAndFind(const std::vector<std::string>& ids, const std::vector<std::string>& absent) {
    BHRecordIndex<Hash> index;
    const auto keyAt = [&](size_t p) { return std::string_view(ids[p]); };
    for (size_t p = 0; p < ids.size(); ++p) {
        ASSERT_EQ(index.find(ids[p], keyAt), (BHRecordIndex<Hash>::npos)) << ids[p];
        index.insert(BHRecordIndex<Hash>::hashOf(ids[p]), p);
    }
    EXPECT_EQ(index.size(), ids.size());
    EXPECT_LE(index.size() * 4, index.capacity() * 3);
    EXPECT_EQ(index.capacity() & (index.capacity() - 1), 0u);
    for (size_t p = 0; p < ids.size(); ++p) EXPECT_EQ(index.find(ids[p], keyAt), p) << ids[p];
    for (const std::string& id : absent) EXPECT_EQ(index.find(id, keyAt), (BHRecordIndex<Hash>::npos)) << id;
}

std::vector<std::string> nearIds() {
    // Prefixes of one another, a leading zero, the empty id, a long id.
    std::vector<std::string> ids{"", "1", "10", "100", "01", "1000000000000000000000", "9"};
    for (int i = 0; i < 500; ++i) {
        std::string id("x");  // built piece by piece: the optimiser warns about the joined form
        id += std::to_string(i);
        ids.push_back(id);
    }
    return ids;
}

BusyHourDeterminerDef def(int startFromNth, int numberOfHours) {
    return BusyHourDeterminerDef("BH1", "6", "7", "f1", "x", startFromNth, numberOfHours, 0);
}

}  // namespace

TEST(BHRecordIndex, EqualHashesAndNearIds) {
    // Every id in one probe chain: only the text tells them apart.
    indexAndFind<SameHash>(nearIds(), {"2", "001", "x500", "10000000000000000000000"});
    indexAndFind<BHRecordIdHash>(nearIds(), {"2", "001", "x500", "10000000000000000000000"});
}

TEST(BHRecordIndex, ManyIds) {
    std::vector<std::string> ids;
    for (int i = 0; i < 200000; ++i) ids.push_back(std::to_string(i * 7 + 3));
    indexAndFind<BHRecordIdHash>(ids, {"0", "1", "2", "4", "-3", "1400003"});
}

TEST(BHInstanceManager, ManyInstancesInAnyRowOrder) {
    // Rows in ascending, descending and shuffled instance order, one hour each: every
    // instance gets exactly one record holding its own three samples, busiest first.
    constexpr int kInstances = 20000;
    BHInstanceManager manager(PRContextManagerHandle(), def(0, 3), CvTimeAggregation(TimeAggDay), "");
    const RWTime day = RWTime::fromPosix(1709251200);
    std::vector<int> order(kInstances);
    for (int i = 0; i < kInstances; ++i) order[static_cast<size_t>(i)] = i;
    std::vector<std::vector<int>> passes{order, {order.rbegin(), order.rend()}, order};
    std::shuffle(passes[2].begin(), passes[2].end(), std::mt19937(7));
    for (size_t pass = 0; pass < passes.size(); ++pass)
        for (int i : passes[pass]) {
            const RWEString id(std::to_string(1000 + i).c_str());
            const double value = (i * 31 + static_cast<int>(pass) * 17) % 101;
            manager.accumulate(BHData(id, id, day, day + 3600L * static_cast<long>(pass), value, value));
        }
    ASSERT_EQ(manager.instances(), kInstances);
    for (int i = 0; i < kInstances; ++i) {
        const RWEString id(std::to_string(1000 + i).c_str());
        BHInstance* record = manager.busyHourInstance(id);
        ASSERT_NE(record, nullptr) << i;
        EXPECT_EQ(record->instanceId(), id);
        ASSERT_EQ(record->intervals(), 1);
        std::vector<double> expected;
        for (int pass = 0; pass < 3; ++pass) expected.push_back((i * 31 + pass * 17) % 101);
        std::sort(expected.begin(), expected.end(), std::greater<>());
        std::vector<double> kept;
        for (const BHValue& v : record->interval(0)->samples()) kept.push_back(v.value);
        // Equal values of different hours are distinct samples; none here repeat.
        EXPECT_EQ(kept, expected) << i;
    }
    EXPECT_EQ(manager.busyHourInstance("999"), nullptr);
    EXPECT_EQ(manager.busyHourInstance(""), nullptr);
}

TEST(BHInstanceManager, NumberedIdsMatchTheirText) {
    // The same samples through the id text and through the id as a number: the same
    // records, periods and ranked samples, for rows in instance order, in reverse, shuffled
    // and over several days; and ids whose text is not the number's own ("007", "-0", "+7")
    // stay records of their own beside the number's.
    const RWTime day = RWTime::fromPosix(1709251200);
    std::vector<int> ids{0, -5, 7, 42, 2147483647, -2147483647 - 1};
    for (int i = 0; i < 300; ++i) ids.push_back(1000 + i * 3);
    std::vector<std::vector<int>> passes{ids, {ids.rbegin(), ids.rend()}, ids, ids, ids};
    std::shuffle(passes[2].begin(), passes[2].end(), std::mt19937(5));
    std::shuffle(passes[4].begin(), passes[4].end(), std::mt19937(9));
    BHInstanceManager byText(PRContextManagerHandle(), def(1, 2), CvTimeAggregation(TimeAggDay), "");
    BHInstanceManager byNumber(PRContextManagerHandle(), def(1, 2), CvTimeAggregation(TimeAggDay), "");
    for (const char* odd : {"007", "-0", "+7"}) {
        byText.accumulate(BHData(odd, "", day, day + 60L, 3.0, 3.0));
        byNumber.accumulate(BHData(odd, "", day, day + 60L, 3.0, 3.0));
    }
    for (size_t pass = 0; pass < passes.size(); ++pass) {
        // Two passes a day: the third day starts a new period for every record.
        const RWTime period = day + 86400L * static_cast<long>(pass / 2);
        for (int id : passes[pass]) {
            const RWTime hour = period + 3600L * static_cast<long>(pass % 2 + 1);
            const double value = static_cast<double>((static_cast<long>(id) * 13 + static_cast<long>(pass) * 7) % 29);
            byText.accumulate(BHData(RWEString(std::to_string(id).c_str()), "", period, hour, value, value / 2));
            byNumber.accumulate(id, period, hour, value, value / 2);
        }
    }
    EXPECT_EQ(byNumber.instances(), static_cast<int>(ids.size()) + 3);
    EXPECT_EQ(std::string(byNumber.asString().data()), std::string(byText.asString().data()));
    ASSERT_NE(byNumber.busyHourInstance("7"), nullptr);
    ASSERT_NE(byNumber.busyHourInstance("007"), nullptr);
    EXPECT_NE(byNumber.busyHourInstance("7"), byNumber.busyHourInstance("007"));
    EXPECT_EQ(byNumber.busyHourInstance("007")->intervals(), 1);
    EXPECT_EQ(byNumber.busyHourInstance("7")->intervals(), 3);
}

TEST(BHInstanceManager, PeriodsOutOfOrderAndSamplesGivenToTheRecord) {
    // A walk's samples by number mixed with samples by id text and samples given to the
    // record itself, with periods going back and forth: every sample reaches its own period,
    // as in records fed one sample after the other.
    const RWTime day = RWTime::fromPosix(1709251200);
    BusyHourDeterminerDef d = def(0, 2);
    BHInstanceManager manager(PRContextManagerHandle(), d, CvTimeAggregation(TimeAggDay), "");
    std::vector<std::unique_ptr<BHInstance>> reference;
    enum Way { Number, Text, Record };
    struct Sample {
        int id, day, hour;
        double value;
        Way way;
    };
    const std::vector<Sample> samples{
        {1, 0, 1, 5, Number}, {2, 0, 1, 6, Number}, {3, 0, 1, 7, Number},  // day 0 in walk order
        {1, 1, 2, 4, Number}, {2, 1, 2, 3, Number}, {3, 1, 2, 2, Number},  // day 1
        {1, 0, 3, 9, Number}, {2, 0, 3, 1, Text},   {3, 0, 3, 8, Number},  // back to day 0
        {1, 2, 4, 6, Record}, {2, 2, 4, 5, Record},                        // day 2 behind the walk
        {1, 1, 5, 7, Number}, {2, 1, 5, 8, Number}, {3, 1, 5, 1, Number},  // day 1 again
        {1, 2, 6, 2, Number}, {2, 2, 6, 9, Number}, {3, 2, 6, 4, Number},  // day 2
        {3, 0, 7, 9, Text},   {1, 2, 7, 1, Number}, {2, 1, 7, 9, Number},
    };
    for (int id = 1; id <= 3; ++id)
        reference.push_back(std::make_unique<BHInstance>(RWEString(std::to_string(id).c_str()), "", &d));
    for (const Sample& s : samples) {
        const RWTime period = day + 86400L * s.day;
        const RWTime hour = period + 3600L * s.hour;
        const RWEString id(std::to_string(s.id).c_str());
        reference[static_cast<size_t>(s.id - 1)]->accumulate(period, hour, s.value, s.value);
        if (s.way == Number) manager.accumulate(s.id, period, hour, s.value, s.value);
        if (s.way == Text) manager.accumulate(BHData(id, "", period, hour, s.value, s.value));
        if (s.way == Record) manager.busyHourInstance(id)->accumulate(period, hour, s.value, s.value);
    }
    ASSERT_EQ(manager.instances(), 3);
    for (int id = 1; id <= 3; ++id) {
        const BHInstance& expected = *reference[static_cast<size_t>(id - 1)];
        const BHInstance* record = manager.busyHourInstance(RWEString(std::to_string(id).c_str()));
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->intervals(), expected.intervals()) << id;
        for (int i = 0; i < expected.intervals(); ++i) {
            EXPECT_EQ(record->interval(i)->start(), expected.interval(i)->start()) << id << " " << i;
            const auto& kept = record->interval(i)->samples();
            const auto& want = expected.interval(i)->samples();
            ASSERT_EQ(kept.size(), want.size()) << id << " " << i;
            for (size_t k = 0; k < want.size(); ++k) {
                EXPECT_EQ(kept[k].hour, want[k].hour) << id << " " << i << " " << k;
                EXPECT_EQ(kept[k].value, want[k].value) << id << " " << i << " " << k;
            }
        }
    }
    // The reference itself: id 2's day 1 keeps 9 (hour 7) and 8 (hour 5).
    const auto& day1 = reference[1]->interval(1)->samples();
    ASSERT_EQ(day1.size(), 2u);
    EXPECT_EQ(day1[0].value, 9);
    EXPECT_EQ(day1[1].value, 8);
}

TEST(BHInterval, WindowMatchesASortedReference) {
    // Random samples with repeated values, repeated samples and NaN against the distinct
    // samples sorted by rank and cut to the window, for narrow, reserved and wide windows.
    const RWTime day = RWTime::fromPosix(1709251200);
    std::mt19937 random(11);
    for (const auto& [first, hours] : std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 3}, {2, 3}, {0, 8}, {1, 8}, {0, 20}}) {
        BusyHourDeterminerDef d = def(first, hours);
        for (int round = 0; round < 20; ++round) {
            BHInterval interval(day, &d);
            std::vector<BHValue> all;
            for (int k = 0; k < 40; ++k) {
                const int pick = static_cast<int>(random() % 12);
                const double value = pick == 0 ? std::numeric_limits<double>::quiet_NaN() : pick % 5;
                const BHValue v(day + 3600L * static_cast<long>(random() % 6), value, 0.0);
                interval.accumulate(v);
                all.push_back(v);
            }
            std::sort(all.begin(), all.end(), [](const BHValue& a, const BHValue& b) { return a.compare(b) < 0; });
            all.erase(std::unique(all.begin(), all.end(), [](const BHValue& a, const BHValue& b) { return a.compare(b) == 0; }),
                      all.end());
            if (all.size() > static_cast<size_t>(first + hours)) all.erase(all.begin() + first + hours, all.end());
            const auto& kept = interval.samples();
            ASSERT_EQ(kept.size(), all.size()) << first << "+" << hours;
            for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].compare(all[i]), 0) << first << "+" << hours << " at " << i;
        }
    }
}
