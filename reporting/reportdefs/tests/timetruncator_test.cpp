// Time truncators in America/Chicago: the periods of a level and the one period of all times.
#include "reportdefs/timetruncator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "kit/time.h"
#include "kitext/timeaggregation.h"

namespace {

const bool zonePinned = [] {
    setenv("TZ", "America/Chicago", 1);
    tzset();
    return true;
}();

RWTime local(unsigned day, unsigned hour, unsigned month = 3) { return RWTime(RWDate(day, month, 2024), hour); }

}  // namespace

TEST(TimeTruncator, PeriodsAndUnity) {
    TruncateToUnity unity;
    const RWTime expected = RWTime::fromPosix(788940000);
    EXPECT_EQ(unity.truncateTime(local(15, 13)), expected);
    EXPECT_EQ(unity.truncateTime(RWTime::fromPosix(1000000000)), expected);
    EXPECT_EQ(unity.label(), "All Times");
    TruncateToPeriod daily{CvTimeAggregation(TimeAggDay)};
    const RWTime before = local(1, 23) + 59 * 60 + 59;
    EXPECT_EQ(daily.truncateTime(before), local(1, 0));
    EXPECT_EQ(daily.truncateTime(local(2, 0)), local(2, 0));
    EXPECT_EQ(daily.truncateTime(local(1, 3)), daily.truncateTime(before));
    EXPECT_EQ(daily.label(), CvTimeAggregation(TimeAggDay).aggregationDesc());
    EXPECT_EQ(TruncateToPeriod(CvTimeAggregation(TimeAggMonth)).truncateTime(local(17, 5)), local(1, 0));
}
