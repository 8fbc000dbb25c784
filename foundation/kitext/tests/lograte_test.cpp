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
    kitext::LogRates rates({100, 100, 1000, 1000}, 2);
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
    kitext::LogRates rates({100, 100, 1000, 1000});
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

// Many sources at once write no more than the total: a new or forgotten source has a burst
// of its own, but not of the total's.
TEST(LogRates, ManySourcesAreBoundInAllAndAForgottenOneGetsNoFreshTotal) {
    kitext::ManualTime clock;
    // Each source 100 bytes a second (burst 100), all of them 300 (burst 300); two kept.
    kitext::LogRates rates({100, 100, 300, 300}, 2, clock);
    unsigned long suppressed = 0;
    size_t written = 0;
    const int seconds = 20;
    for (int ms = 0; ms < seconds * 1000; ms += 10) {
        // A fresh source every 10 ms, each asking for a whole burst.
        if (rates.admit("source " + std::to_string(ms), 100, suppressed)) written += 100;
        clock.advance(milliseconds(10));
    }
    EXPECT_LE(written, 300u + 300u * seconds);
    EXPECT_GE(written, 300u * (seconds - 1));  // the total is used, not starved
    // The time of a call without one is the clock's.
    kitext::ManualTime other;
    kitext::LogRates one({100, 100, 1000, 1000}, 8, other);
    EXPECT_TRUE(one.admit("a", 100, suppressed));
    EXPECT_FALSE(one.admit("a", 100, suppressed));
    other.advance(std::chrono::seconds(1));
    EXPECT_TRUE(one.admit("a", 100, suppressed));
    EXPECT_EQ(suppressed, 1u);
}

// The source forgotten past the most is the one unused longest, whatever the order the
// sources came in.
TEST(LogRates, TheSourceForgottenIsTheOneUnusedLongest) {
    kitext::ManualTime clock;
    kitext::LogRates rates({100, 100, 100000, 100000}, 3, clock);
    unsigned long suppressed = 0;
    for (const char* s : {"a", "b", "c"}) ASSERT_TRUE(rates.admit(s, 100, suppressed));
    rates.hold("a");  // "a" used again: "b" is now the one unused longest
    ASSERT_TRUE(rates.admit("d", 100, suppressed));
    EXPECT_TRUE(rates.admit("b", 100, suppressed));  // forgotten: a full burst again
    EXPECT_FALSE(rates.admit("a", 100, suppressed));  // kept: still spent
    EXPECT_FALSE(rates.admit("d", 100, suppressed));
}

}  // namespace
