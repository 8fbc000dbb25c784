// The bound on one source's log lines: a burst, then the rate; refused lines counted and
// told with the next line written; sources apart from one another.
#include "kitext/lograte.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using kitext::LogRate;
using std::chrono::milliseconds;

TEST(LogRate, ABurstThenTheRateAndTheRefusedLinesAreTold) {
    const LogRate::Clock::time_point start = LogRate::Clock::now();
    LogRate rate(1000, 3000);  // 1,000 bytes a second, a burst of 3,000
    unsigned long suppressed = 99;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rate.admit(1000, suppressed, start)) << i;
        EXPECT_EQ(suppressed, 0u);
    }
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(rate.admit(1000, suppressed, start));
    // Half a second gives back half a line: still refused.
    EXPECT_FALSE(rate.admit(1000, suppressed, start + milliseconds(500)));
    EXPECT_TRUE(rate.admit(1000, suppressed, start + milliseconds(1000)));
    EXPECT_EQ(suppressed, 6u);
    EXPECT_FALSE(rate.admit(1, suppressed, start + milliseconds(1000)));
    // A long silence refills only the burst.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(rate.admit(1000, suppressed, start + std::chrono::hours(1)));
    EXPECT_FALSE(rate.admit(1000, suppressed, start + std::chrono::hours(1)));
    // A line larger than the burst is never written.
    EXPECT_FALSE(rate.admit(4000, suppressed, start + std::chrono::hours(2)));
}

TEST(LogRates, EachSourceHasItsOwnBoundAndTheOldestIsForgottenPastTheMost) {
    const LogRate::Clock::time_point start = LogRate::Clock::now();
    kitext::LogRates rates(100, 100, 2);
    unsigned long suppressed = 0;
    EXPECT_TRUE(rates.admit("a", 100, suppressed, start));
    EXPECT_FALSE(rates.admit("a", 100, suppressed, start));
    EXPECT_TRUE(rates.admit("b", 100, suppressed, start + milliseconds(1)));
    EXPECT_FALSE(rates.admit("b", 100, suppressed, start + milliseconds(1)));
    // A third source makes the table forget "a", which then starts with a full burst.
    EXPECT_TRUE(rates.admit("c", 100, suppressed, start + milliseconds(2)));
    EXPECT_TRUE(rates.admit("a", 100, suppressed, start + milliseconds(3)));
    EXPECT_EQ(suppressed, 0u);
    EXPECT_EQ(kitext::suppressedLines(1), "1 line suppressed");
    EXPECT_EQ(kitext::suppressedLines(12), "12 lines suppressed");
}

// Lines the caller held back for its own reasons are told with those the rate refused, by
// the source's next line written, and take none of its bytes.
TEST(LogRates, LinesHeldBackByTheCallerAreToldWithTheRefusedOnes) {
    const LogRate::Clock::time_point start = LogRate::Clock::now();
    kitext::LogRates rates(100, 100);
    unsigned long suppressed = 0;
    rates.hold("a", start);
    rates.hold("a", start);
    rates.hold("b", start);
    EXPECT_TRUE(rates.admit("a", 100, suppressed, start));
    EXPECT_EQ(suppressed, 2u);
    EXPECT_FALSE(rates.admit("a", 100, suppressed, start));
    rates.hold("a", start);
    EXPECT_TRUE(rates.admit("a", 100, suppressed, start + milliseconds(1000)));
    EXPECT_EQ(suppressed, 2u);
    EXPECT_TRUE(rates.admit("b", 100, suppressed, start));
    EXPECT_EQ(suppressed, 1u);
}

}  // namespace
