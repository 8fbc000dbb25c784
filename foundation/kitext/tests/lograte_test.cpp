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

namespace {

// A flood of one source for a minute, 1,000 lines of 150 bytes a second, against 4 KB a
// second with a burst of 16 KB: what reaches the log (lines and the notices that tell the
// refused ones, 100 bytes each) and how many notices. With quiet spells a source refused
// stays quiet until its burst is back, so there is one notice for each spell of about 4 s
// and the log grows at the rate; without them nearly every line written is preceded by one.
TEST(LogRates, QuietSpellsTellTheRefusedLinesOnceASpell) {
    struct Row {
        bool quiet;
        size_t mostNotices;
        size_t leastNotices;
    };
    const int seconds = 60;
    const size_t line = 150, notice = 100;
    for (const Row& row : {Row{true, seconds / 4 + 1, seconds / 5}, Row{false, 100000, 1000}}) {
        kitext::ManualTime clock;
        kitext::LogRates rates({4096, 16384, 1 << 20, 1 << 20}, 16, clock);
        if (row.quiet) rates.quietSpells();
        size_t bytes = 0, notices = 0, lines = 0, told = 0, offered = 0;
        for (int ms = 0; ms < seconds * 1000; ++ms) {
            unsigned long suppressed = 0;
            ++offered;
            if (rates.admit("peer", line, suppressed)) {
                bytes += line;
                ++lines;
                if (suppressed) {
                    bytes += notice;
                    ++notices;
                    told += suppressed;
                }
            }
            clock.advance(milliseconds(1));
        }
        SCOPED_TRACE(row.quiet ? "quiet spells" : "a notice before each line");
        EXPECT_LE(notices, row.mostNotices);
        EXPECT_GE(notices, row.leastNotices);
        // Every line offered is written or told, but for those refused after the last notice.
        EXPECT_LE(lines + told, offered);
        EXPECT_GE(lines + told + 4 * 1000, offered);
        if (row.quiet) {
            EXPECT_LE(bytes, 16384 + 4096u * seconds);
            EXPECT_GE(bytes, 4096u * (seconds - 8));  // the rate is used
        } else {
            EXPECT_GT(bytes, (16384 + 4096u * seconds) * 3 / 2);  // the notices on top
        }
    }
}

}  // namespace
