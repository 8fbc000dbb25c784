// Erlang C (M/M/c) against its definition evaluated in quadruple precision.
#include <gtest/gtest.h>

#include <cmath>

#include "testing/quadreference.h"
#include "trafficmath/trafficmath.h"

using EC = TrafficErlangC;

namespace {

struct Case {
    int c;
    double a;
};
const Case kCases[] = {{1, 0.5},   {2, 1.5},     {10, 7.5},    {10, 2.0},
                       {50, 45.0}, {300, 290.0}, {1000, 900.0}};

double longWait(int c, double a, double d, double h) {
    return static_cast<double>(QuadReference::erlangC(c, a) * expq(-(quad(c) - a) * d / h));
}

}  // namespace

TEST(ErlangC, DelayProbabilitiesAndMeanDelays) {
    const double d = 20.0, h = 180.0;
    for (const Case k : kCases) {
        const double wait = static_cast<double>(QuadReference::erlangC(k.c, k.a));
        EXPECT_NEAR(EC::DelayProbability::Acceptable(k.c, k.a, d, h).value, wait, wait * 1e-13);
        const double late = longWait(k.c, k.a, d, h);
        EXPECT_NEAR(EC::DelayProbability::Unacceptable(k.c, k.a, d, h).value, late, late * 1e-13);
        const double all = wait * h / (k.c - k.a);
        EXPECT_NEAR(EC::Delay::All(k.c, k.a, d, h).value, all, all * 1e-13);
        EXPECT_NEAR(EC::Delay::Delayed(k.c, k.a, d, h).value, h / (k.c - k.a), 1e-12);
    }
    // A single server: C = a.
    EXPECT_NEAR(EC::DelayProbability::Acceptable(1, 0.25, 0.0, 1.0).value, 0.25, 1e-16);
}

TEST(ErlangC, OverloadQueuesEveryCallWithoutBound) {
    EXPECT_EQ(EC::DelayProbability::Acceptable(10, 10.0, 20.0, 180.0).value, 1.0);
    EXPECT_EQ(EC::DelayProbability::Unacceptable(10, 12.0, 20.0, 180.0).value, 1.0);
    EXPECT_TRUE(EC::Delay::All(10, 10.0, 20.0, 180.0).error);
    EXPECT_TRUE(EC::Delay::Delayed(10, 11.0, 20.0, 180.0).error);
}

TEST(ErlangC, CriticalTrafficMeetsTheProbability) {
    for (int c : {1, 5, 10, 100, 2000}) {
        for (double q : {0.5, 0.2, 0.01}) {
            const double d = 20.0, h = 180.0;
            const ResultValue<double> a = EC::Offered(c, q, d, h);
            ASSERT_FALSE(a.error);
            const quad root = QuadReference::solveIncreasing(
                [&](quad x) { return QuadReference::erlangC(c, x) * expq(-(c - x) * d / h); }, q, 0,
                c);
            EXPECT_NEAR(a.value, static_cast<double>(root), 1e-9 * c) << "c=" << c << " q=" << q;
            EXPECT_EQ(EC::Carried(c, q, d, h).value, a.value);
        }
    }
    EXPECT_EQ(EC::Offered(7, 1.0, 20.0, 180.0).value, 7.0);
}

TEST(ErlangC, CircuitsAreTheFewestThatMeetTheProbability) {
    EXPECT_EQ(EC::Circuits(7.5, 0.2, 20.0, 180.0).value, 11);
    EXPECT_EQ(EC::Circuits(0.0, 0.1, 1.0, 1.0).value, 1);
    for (double a : {0.3, 7.5, 42.0, 800.0}) {
        for (double q : {0.3, 0.05, 1e-4}) {
            int expected = static_cast<int>(std::floor(a)) + 1;
            while (longWait(expected, a, 5.0, 60.0) > q) ++expected;
            EXPECT_EQ(EC::Circuits(a, q, 5.0, 60.0).value, expected) << "a=" << a << " q=" << q;
        }
    }
}

TEST(ErlangC, ParametersOutOfRangeAreErrors) {
    const double nan = std::nan("");
    EXPECT_STREQ(EC::DelayProbability::Acceptable(0, 1.0, 20.0, 180.0).message,
                 "Erlang C delay probability. Parameters out of range: circuits=0, offered "
                 "traffic=1.000000, delay=20.000000, holding time=180.000000");
    EXPECT_TRUE(EC::DelayProbability::Unacceptable(10, -1.0, 20.0, 180.0).error);
    EXPECT_TRUE(EC::Delay::All(10, 5.0, -1.0, 180.0).error);
    EXPECT_TRUE(EC::Delay::Delayed(10, 5.0, 20.0, 0.0).error);
    EXPECT_TRUE(EC::DelayProbability::Acceptable(10, nan, 20.0, 180.0).error);
    EXPECT_TRUE(EC::DelayProbability::Acceptable(2000000, 5.0, 20.0, 180.0).error);
    // q = 0 and p = 0 would search for ever.
    EXPECT_STREQ(EC::Offered(10, 0.0, 20.0, 180.0).message,
                 "Erlang C critical offered traffic. Parameters out of range: circuits=10, "
                 "probability=0.000000, delay=20.000000, holding time=180.000000");
    EXPECT_TRUE(EC::Carried(10, -0.1, 20.0, 180.0).error);
    EXPECT_TRUE(EC::Carried(10, 1.5, 20.0, 180.0).error);
    EXPECT_TRUE(EC::Offered(-4, 0.1, 20.0, 180.0).error);
    EXPECT_STREQ(EC::Circuits(7.5, 0.0, 20.0, 180.0).message,
                 "Erlang C circuits. Parameters out of range: carried traffic=7.500000, "
                 "probability=0.000000, delay=20.000000, holding time=180.000000");
    EXPECT_TRUE(EC::Circuits(INFINITY, 0.1, 20.0, 180.0).error);
    EXPECT_TRUE(EC::Circuits(5.0e6, 0.1, 20.0, 180.0).error);
}
