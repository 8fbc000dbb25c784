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
