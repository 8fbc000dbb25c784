// The identity service's credits on a clock of the test's own: warm-ups of flooding
// addresses paced from 0.1 s to 31 s apart, then a flood of them and 300 new ones, a
// millisecond a step; a sender known before is answered at least half the times it asks,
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
    double pace;  // seconds between the warm-up's single asks
    int warmup;   // flooding addresses heard once each before the flood
};

struct Outcome {
    size_t knownAfterWarmup = 0;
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

Outcome play(const Shape& shape) {
    TestClock clock;
    IdentityCredits credits(clock.now);
    Outcome out;
    // Known first: answered once at a quiet moment.
    EXPECT_TRUE(credits.admit(kOrdinary, clock.now));
    EXPECT_TRUE(credits.known(kOrdinary));
    for (int i = 0; i < shape.warmup; ++i) {
        clock.now += milliseconds(static_cast<long long>(std::llround(shape.pace * 1000)));
        credits.admit(flooder(i), clock.now);
    }
    out.knownAfterWarmup = credits.knownCount();
    clock.now += milliseconds(static_cast<long long>(std::llround(shape.pace * 1000)));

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
    // Who gets a known place: at a pace under the quiet time no flooder; at a slower one as
    // many as there are known places beside the known sender's, however long the warm-up.
    const std::vector<Shape> shapes{{0.1, 250}, {1.0, 60}, {6.0, 50}, {31.0, 10}, {31.0, 60}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.warmup) + " addresses " + std::to_string(shape.pace) + " s apart");
        const Outcome o = play(shape);
        const size_t known = shape.pace >= IdentityCredits::kQuietSeconds ? IdentityCredits::kKnownSenders : 1;
        EXPECT_EQ(o.knownAfterWarmup, known);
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
        std::cout << shape.warmup << " addresses " << shape.pace << " s apart: " << o.knownAfterWarmup
                  << " known; the known sender answered " << o.judged << " of " << o.judgedAsks << " in the flood, "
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

// With every known place held, a sender answered at a quiet moment is answered but stays
// new, however long the known senders have been silent: their places stay theirs.
TEST(IdentityCredits, AKnownPlaceStaysWithItsSender) {
    TestClock clock;
    IdentityCredits credits(clock.now);
    const auto quietly = [&](unsigned address, std::chrono::seconds after) {
        clock.now += after;
        return credits.admit(address, clock.now);
    };
    EXPECT_TRUE(credits.admit(kOrdinary, clock.now));
    for (size_t i = 1; i < IdentityCredits::kKnownSenders; ++i)
        EXPECT_TRUE(quietly(flooder(static_cast<int>(i)), std::chrono::seconds(31)));
    ASSERT_EQ(credits.knownCount(), IdentityCredits::kKnownSenders);
    for (const auto after : {std::chrono::seconds(31), std::chrono::seconds(3600), std::chrono::seconds(86400)}) {
        SCOPED_TRACE(std::to_string(after.count()) + " s later");
        const unsigned newcomer = flooder(100 + static_cast<int>(after.count() % 97));
        EXPECT_TRUE(quietly(newcomer, after));
        EXPECT_FALSE(credits.known(newcomer));
        EXPECT_TRUE(credits.known(kOrdinary));
        EXPECT_EQ(credits.knownCount(), IdentityCredits::kKnownSenders);
    }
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
