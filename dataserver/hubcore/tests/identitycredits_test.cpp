// The identity service's credits on a clock of the test's own: warm-ups of flooding
// addresses paced from 0.1 s to 31 s apart, or addresses that took the known places first
// after a start, then a flood of them and 300 new ones, a millisecond a step; a sender known
// before, or one that began asking after them, is answered at least half the times it asks,
// and all answers together stay within the overall rate.
#include "hubcore/identitycredits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = IdentityCredits::Clock;
using std::chrono::milliseconds;

constexpr unsigned kOrdinary = 0x7f000001;  // 127.0.0.1
unsigned flooder(int i) {
    return 0x7f010000u + static_cast<unsigned>(i) + 1;  // 127.1.x.y
}

// Millisecond steps from a start of the test's own.
struct TestClock {
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(100);
    long long ms(Clock::time_point from) const {
        return std::chrono::duration_cast<milliseconds>(now - from).count();
    }
};

struct Shape {
    std::vector<double> gaps;  // seconds before each of the warm-up's single asks, the last repeated
    int warmup;                // flooding addresses heard once each before the flood
    // When the genuine sender begins asking, every kGenuineEverySeconds until the flood; below
    // 0 it asks once at the start, before the warm-up, and then only in the flood.
    double genuineFrom = -1;
    double gap(int i) const { return gaps[std::min<size_t>(static_cast<size_t>(i), gaps.size() - 1)]; }
};

struct Outcome {
    size_t knownAfterWarmup = 0;
    bool genuineKnownAfterWarmup = false;
    size_t knownBeforeGenuine = 0;       // known places held when the genuine sender began
    double knownAfter = -1;              // seconds from the genuine sender's first ask to its place
    int judged = 0, judgedAsks = 0;      // the known sender during the flood
    int returned = 0, returnedAsks = 0;  // after its silence, the flood going on
    int answers = 0, flood = 0;          // all answers, and the flood's, from the flood's start
    double seconds = 0;                  // from the flood's start to the last ask
    size_t mostKnown = 0;
};

constexpr int kNewFlooders = 300;
constexpr int kFloodPerSecond = 3000;  // past every address's own rate
constexpr int kWarmedEveryMs = 50;
constexpr int kFloodSeconds = 40;
constexpr int kSilenceSeconds = 70;
constexpr int kReturns = 20;
constexpr int kAskEveryMs = 600;
constexpr int kGenuineEverySeconds = 10;
// A sender that began asking after the others took the known places holds one within this.
constexpr int kKnownWithinSeconds = 180;

long long msOf(double seconds) {
    return std::llround(seconds * 1000);
}

Outcome play(const Shape& shape) {
    TestClock clock;
    IdentityCredits credits(clock.now);
    Outcome out;
    const Clock::time_point begin = clock.now;
    if (shape.genuineFrom < 0) {
        // Known first: answered once at a quiet moment.
        EXPECT_TRUE(credits.admit(kOrdinary, clock.now));
        EXPECT_TRUE(credits.known(kOrdinary));
    }
    // The warm-up: each address asks once at its time, the genuine sender (when it begins
    // later) every kGenuineEverySeconds from its time, until after the last ask's gap and
    // for the genuine sender at least kKnownWithinSeconds.
    std::vector<long long> asks;
    long long at = 0;
    for (int i = 0; i < shape.warmup; ++i) asks.push_back(at += msOf(shape.gap(i)));
    long long warmEnd = at + msOf(shape.gap(shape.warmup));
    const long long genuineFrom = msOf(shape.genuineFrom);
    if (shape.genuineFrom >= 0) warmEnd = std::max(warmEnd, genuineFrom + kKnownWithinSeconds * 1000LL);
    size_t next = 0;
    for (long long t = 0; t < warmEnd; ++t) {
        clock.now = begin + milliseconds(t);
        for (; next < asks.size() && asks[next] == t; ++next) credits.admit(flooder(static_cast<int>(next)), clock.now);
        if (shape.genuineFrom >= 0 && t == genuineFrom) out.knownBeforeGenuine = credits.knownCount();
        if (shape.genuineFrom >= 0 && t >= genuineFrom && (t - genuineFrom) % (kGenuineEverySeconds * 1000LL) == 0) {
            credits.admit(kOrdinary, clock.now);
            if (out.knownAfter < 0 && credits.known(kOrdinary))
                out.knownAfter = static_cast<double>(t - genuineFrom) / 1000;
        }
    }
    out.knownAfterWarmup = credits.knownCount();
    out.genuineKnownAfterWarmup = credits.known(kOrdinary);
    clock.now = begin + milliseconds(warmEnd);

    const int addresses = shape.warmup + kNewFlooders;
    static_assert(1000.0 / kWarmedEveryMs > 5 * IdentityCredits::kAnswersPerSecond);
    const Clock::time_point start = clock.now;
    const long long floodEnd = kFloodSeconds * 1000LL;
    const long long returnsFrom = floodEnd + kSilenceSeconds * 1000LL;
    const long long end = returnsFrom + kReturns * kAskEveryMs;
    int sent = 0;
    const auto flood = [&](unsigned address) {
        if (credits.admit(address, clock.now)) {
            ++out.answers;
            ++out.flood;
        }
    };
    for (long long t = 0; t < end; ++t) {
        clock.now = start + milliseconds(t);
        // The flood first in each step: the known sender asks after it. Every address in
        // turn, and the warmed-up ones besides each every kWarmedEveryMs, many times their
        // own rate.
        for (const int due = static_cast<int>((t + 1) * kFloodPerSecond / 1000); sent < due; ++sent)
            flood(flooder(sent % addresses));
        for (int i = static_cast<int>(t % kWarmedEveryMs); i < shape.warmup; i += kWarmedEveryMs) flood(flooder(i));
        if (t % kAskEveryMs == kAskEveryMs - 1 && (t < floodEnd || t >= returnsFrom)) {
            const bool answered = credits.admit(kOrdinary, clock.now);
            out.answers += answered ? 1 : 0;
            if (t < floodEnd) {
                ++out.judgedAsks;
                out.judged += answered ? 1 : 0;
            } else {
                ++out.returnedAsks;
                out.returned += answered ? 1 : 0;
            }
        }
        if (t % 1000 == 0) out.mostKnown = std::max(out.mostKnown, credits.knownCount());
    }
    out.seconds = static_cast<double>(end) / 1000;
    return out;
}

}  // namespace

TEST(IdentityCredits, AWarmUpOfAnyPaceLeavesAKnownSenderItsPartOfAFlood) {
    // However paced the warm-up, addresses heard once take at most the known places still
    // free, never the known sender's. Eight addresses first after a start (4 at 5.5 s, then
    // one every 31 s), or a fresh address every 4 s, take them all before the genuine sender
    // begins: it earns one by asking on, within kKnownWithinSeconds.
    const std::vector<Shape> shapes{{{0.1}, 250},
                                    {{1.0}, 60},
                                    {{6.0}, 50},
                                    {{31.0}, 10},
                                    {{31.0}, 60},
                                    {{0.0, 5.5, 5.5, 5.5, 31.0}, 8, 141},
                                    {{4.0}, (141 + kKnownWithinSeconds) / 4, 141}};
    for (const Shape& shape : shapes) {
        std::string name = std::to_string(shape.warmup) + " addresses ";
        name += std::to_string(shape.gaps.back()) + " s apart";
        if (shape.genuineFrom >= 0) name += ", the genuine sender from " + std::to_string(shape.genuineFrom) + " s";
        SCOPED_TRACE(name);
        const Outcome o = play(shape);
        if (shape.genuineFrom < 0) {
            EXPECT_TRUE(o.genuineKnownAfterWarmup);
        } else {
            EXPECT_EQ(o.knownBeforeGenuine, IdentityCredits::kKnownSenders);
            EXPECT_GE(o.knownAfter, 0) << "the genuine sender never became known";
            EXPECT_LE(o.knownAfter, kKnownWithinSeconds);
        }
        EXPECT_LE(o.knownAfterWarmup, IdentityCredits::kKnownSenders);
        EXPECT_LE(o.mostKnown, IdentityCredits::kKnownSenders);
        ASSERT_GT(o.judgedAsks, 0);
        EXPECT_GE(2 * o.judged, o.judgedAsks) << o.judged << " of " << o.judgedAsks << " answered in the flood";
        ASSERT_EQ(o.returnedAsks, kReturns);
        EXPECT_GE(2 * o.returned, o.returnedAsks) << o.returned << " of " << o.returnedAsks << " after the silence";
        // The overall rate holds; the flood got no more than the new senders' share and the
        // known places beside the known sender's.
        const double allowed = IdentityCredits::kAllAnswerBurst + o.seconds * IdentityCredits::kAllAnswersPerSecond;
        EXPECT_LE(o.answers, allowed + 1) << o.seconds << " s";
        const double others = static_cast<double>(IdentityCredits::kKnownSenders - 1);
        const double flood = IdentityCredits::kNewAnswerBurst + o.seconds * IdentityCredits::kNewAnswersPerSecond +
                             others * (IdentityCredits::kAnswerBurst + o.seconds * IdentityCredits::kAnswersPerSecond);
        EXPECT_LE(o.flood, flood + 1) << o.seconds << " s";
        // And it got its share: the rule rations, it does not shut the flood out.
        EXPECT_GE(o.flood, static_cast<int>(o.seconds * IdentityCredits::kNewAnswersPerSecond / 2));
        std::cout << name << ": " << o.knownAfterWarmup << " known";
        if (shape.genuineFrom >= 0) std::cout << ", the genuine sender after " << o.knownAfter << " s";
        std::cout << "; the known sender answered " << o.judged << " of " << o.judgedAsks << " in the flood, "
                  << o.returned << " of " << o.returnedAsks << " after its silence; " << o.answers
                  << " answers in all in " << o.seconds << " s\n";
    }
}

// A sender answered at a quiet moment becomes known later too, and keeps its part of a flood
// beside the one known before it.
TEST(IdentityCredits, ASenderAnsweredAtAQuietMomentBecomesKnown) {
    TestClock clock;
    IdentityCredits credits(clock.now);
    constexpr unsigned kSecond = 0x0a000002;
    EXPECT_TRUE(credits.admit(kOrdinary, clock.now));
    clock.now += std::chrono::seconds(60);
    EXPECT_TRUE(credits.admit(kSecond, clock.now));
    EXPECT_TRUE(credits.known(kSecond));
    const Clock::time_point start = clock.now;
    int asks = 0, answered[2] = {0, 0}, sent = 0;
    for (long long t = 0; t < kFloodSeconds * 1000LL; ++t) {
        clock.now = start + milliseconds(t);
        for (const int due = static_cast<int>((t + 1) * kFloodPerSecond / 1000); sent < due; ++sent)
            credits.admit(flooder(sent % kNewFlooders), clock.now);
        if (t % kAskEveryMs == kAskEveryMs - 1) {
            ++asks;
            answered[0] += credits.admit(kOrdinary, clock.now) ? 1 : 0;
            answered[1] += credits.admit(kSecond, clock.now) ? 1 : 0;
        }
    }
    EXPECT_GE(2 * answered[0], asks) << answered[0] << " of " << asks;
    EXPECT_GE(2 * answered[1], asks) << answered[1] << " of " << asks;
    EXPECT_EQ(credits.knownCount(), 2u);
}

// With every known place held by senders that asked once, a newcomer that asks once is
// answered but stays new: it has no more standing than they. A known place lapses when its
// sender has not asked for kLapseSeconds, and goes to the next sender answered at a quiet
// moment; one that asked meanwhile keeps its own.
TEST(IdentityCredits, AKnownPlaceLapsesAfterALongSilence) {
    TestClock clock;
    IdentityCredits credits(clock.now);
    const Clock::time_point begin = clock.now;
    const auto at = [&](unsigned address, double seconds) {
        clock.now = begin + milliseconds(std::llround(seconds * 1000));
        return credits.admit(address, clock.now);
    };
    EXPECT_TRUE(at(kOrdinary, 0));
    double last = 0;
    for (int i = 1; i < static_cast<int>(IdentityCredits::kKnownSenders); ++i) EXPECT_TRUE(at(flooder(i), last += 31));
    ASSERT_EQ(credits.knownCount(), IdentityCredits::kKnownSenders);
    const unsigned once = flooder(100), later = flooder(101);
    EXPECT_TRUE(at(once, last + 31));
    EXPECT_FALSE(credits.known(once));
    EXPECT_EQ(credits.knownCount(), IdentityCredits::kKnownSenders);
    // The known sender asks within the lapse time; the others stay silent past it.
    EXPECT_TRUE(at(kOrdinary, IdentityCredits::kLapseSeconds - 1));
    EXPECT_TRUE(at(later, last + IdentityCredits::kLapseSeconds + 1));
    EXPECT_TRUE(credits.known(later));
    EXPECT_TRUE(credits.known(kOrdinary));
    for (int i = 1; i < static_cast<int>(IdentityCredits::kKnownSenders); ++i)
        EXPECT_FALSE(credits.known(flooder(i))) << i;
    EXPECT_EQ(credits.knownCount(), 2u);
}

// A time earlier than one seen before counts as that one: no credit comes from it.
TEST(IdentityCredits, AnEarlierTimeGivesNoCredit) {
    TestClock clock;
    IdentityCredits credits(clock.now);
    int answered = 0;
    for (int i = 0; i < 100; ++i) answered += credits.admit(kOrdinary, clock.now - std::chrono::seconds(i)) ? 1 : 0;
    // A new sender's one answer.
    static_assert(IdentityCredits::kNewSenderCredit == 1.0);
    EXPECT_EQ(answered, 1);
}
