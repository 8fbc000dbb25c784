// The local-time policy, under the rules of Europe/Paris (CET in winter, CEST in summer).
#include <gtest/gtest.h>

#include <cstdlib>

#include "kitext/getdate.h"
#include "kitext/timeaggregation.h"
#include "tracelog/trace.h"

namespace {

int64_t clockNow = 0;
int64_t fakeClock() {
    return clockNow;
}

class ParisZone : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "Europe/Paris", 1);
        tzset();
        oldClock_ = rwSetClock(fakeClock);
    }
    void TearDown() override {
        rwSetClock(oldClock_);
        CvEnvironment("CV_ENABLE_DST_RULES").putEnv(nullptr);
    }
    static void startAt(int64_t posix) { clockNow = posix * 1000000; }
    RWClockFunc oldClock_ = nullptr;
};

const int64_t kWinterNoonUtc = 1105790400;  // 2005-01-15 12:00:00 UTC
const int64_t kSummerNoonUtc = 1120219200;  // 2005-07-01 12:00:00 UTC

unsigned localHour(int64_t posix) {
    return RWTime::fromPosix(posix).hour();
}

}  // namespace

TEST_F(ParisZone, WithoutDstRulesTheStartOffsetHoldsAllYear) {
    struct Case {
        int64_t start;
        const char* name;
        unsigned winterHour, summerHour;
    };
    const Case cases[] = {
        {kWinterNoonUtc, "CET", 13, 13},  // started in winter: +1 also in July
        {kSummerNoonUtc, "CEST", 14, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAt(c.start);
        {
            RWEZone zone;
            EXPECT_EQ(RWZone::local().timeZoneName(), c.name);
            EXPECT_FALSE(RWZone::local().daylightObserved());
            EXPECT_EQ(localHour(kWinterNoonUtc), c.winterHour);
            EXPECT_EQ(localHour(kSummerNoonUtc), c.summerHour);
            // Truncation and building times use the same fixed offset.
            const RWTime summer = RWTime::fromPosix(kSummerNoonUtc);
            EXPECT_EQ(CvTimeAggregation(TimeAggDay).truncate(summer).asString("%H:%M"), "00:00");
            EXPECT_EQ(RWTime(RWDate(1, 7, 2005), c.summerHour).posix(), kSummerNoonUtc);
        }
        // The process's own zone is back once the policy object ends.
        EXPECT_EQ(&RWZone::local(), &RWZone::os());
        EXPECT_EQ(localHour(kSummerNoonUtc), 14u);
    }
}

TEST_F(ParisZone, DstRulesSwitchKeepsTheOperatingSystemRules) {
    CvEnvironment("CV_ENABLE_DST_RULES").putEnv("1");
    startAt(kWinterNoonUtc);
    RWEZone zone;
    EXPECT_EQ(&RWZone::local(), &RWZone::os());
    EXPECT_EQ(localHour(kWinterNoonUtc), 13u);
    EXPECT_EQ(localHour(kSummerNoonUtc), 14u);
    EXPECT_EQ(GetDate("2005-07-01 14:00:00", "%Y-%m-%d %H:%M:%S").mktime(), kSummerNoonUtc);
}
