#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "reportdefs/aggregationcontrol.h"

namespace {

std::atomic<int> destroyed{0};

class CountedControl : public RawAggregationControl {
  public:
    using RawAggregationControl::RawAggregationControl;
    ~CountedControl() override { ++destroyed; }
};

}  // namespace

TEST(AggregationControl, Answers) {
    AggregationController raw(new RawAggregationControl(1, TimeAggNone));
    EXPECT_EQ(raw.isAggregated(), 0);
    AggregationController day(new RawAggregationControl(2, TimeAggDay));
    EXPECT_EQ(day.isAggregated(), 1);
    EXPECT_EQ(day.strategy(), 2);
    EXPECT_EQ(day.storedFrequency().type(), TimeAggNone);
    EXPECT_EQ(day.drivingFrequency().type(), TimeAggNone);
    EXPECT_EQ(day.summaryId(), "");
    EXPECT_EQ(day.isStored() + day.isBusyHour() + day.isSummary() + day.lowRank() + day.highRank(), 0);

    AggregationController busy(new BusyHourControl(3, TimeAggDay, 2, 5));
    EXPECT_EQ(busy.isAggregated(), 0);
    EXPECT_EQ(busy.timeAggregation().type(), TimeAggDay);
    EXPECT_EQ(busy.drivingFrequency().type(), TimeAggHour);
    EXPECT_EQ(busy.storedFrequency().type(), TimeAggNone);
    EXPECT_EQ(busy.lowRank(), 2);
    EXPECT_EQ(busy.highRank(), 5);
}

TEST(AggregationControl, HandlesShareOneBody) {
    destroyed = 0;
    {
        auto* first = new AggregationController(new CountedControl(0, TimeAggDay));
        AggregationController copy(*first);
        delete first;
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(copy.isAggregated(), 1);
        AggregationController same(copy);
        copy = same;  // same body: nothing happens
        copy = copy;
        EXPECT_EQ(destroyed, 0);
        AggregationController other(new CountedControl(0, TimeAggNone));
        AggregationController last(new CountedControl(0, TimeAggHour));
        last = other;  // held the only reference to its body
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(AggregationControl, CopiedOnManyThreads) {
    destroyed = 0;
    {
        AggregationController shared(new CountedControl(1, TimeAggDay));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&shared] {
                for (int i = 0; i < 20000; ++i) {
                    AggregationController copy(shared);
                    AggregationController other(copy);
                    other = copy;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}
