// The entry points of the carried-blocking family: nullable answers for N circuits that
// carry C erlangs.
#include "traffic/carriedblocking.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sysutil/doublevalue.h"
#include "testing/quadreference.h"

TEST(CarriedBlocking, OutOfRangeTrafficIsNull) {
    for (double c : {10.5, -1.0, std::nan(""), double(INFINITY), -double(INFINITY)}) {
        EXPECT_TRUE(cvProbabilityOfBlockingE(10, c).isNull()) << c;
        EXPECT_TRUE(cvProbabilityOfBlockingP(10, c).isNull()) << c;
    }
    EXPECT_TRUE(cvProbabilityOfBlockingE(-2, 0.0).isNull());
    EXPECT_EQ(cvProbabilityOfBlockingE(10, 0.0).value(), 0.0);
    EXPECT_EQ(cvProbabilityOfBlockingE(10, 10.0).value(), 1.0);
    EXPECT_EQ(cvProbabilityOfBlockingP(10, 0.0).value(), 0.0);
    EXPECT_EQ(cvProbabilityOfBlockingP(10, 10.0).value(), 1.0);
    EXPECT_EQ(cvProbabilityOfBlockingE(0, 0.0).value(), 0.0);
}

TEST(CarriedBlocking, ErlangBlockingOfTheRecoveredOfferedTraffic) {
    struct Case {
        int n;
        double c;
    };
    for (const Case k : {Case{10, 5.0}, Case{10, 9.0}, Case{50, 40.0}, Case{200, 180.0}}) {
        const quad offered = QuadReference::solveIncreasing(
            [&](quad a) { return QuadReference::erlangCarried(k.n, a); }, k.c, k.c, 100 * k.n);
        const double expected = static_cast<double>(QuadReference::erlangB(k.n, offered));
        const DoubleValue p = cvProbabilityOfBlockingE(k.n, k.c);
        ASSERT_FALSE(p.isNull());
        EXPECT_NEAR(p.value(), expected, expected * 1e-4) << "N=" << k.n << " C=" << k.c;
    }
}

TEST(CarriedBlocking, PoissonBlockingForLargeGroups) {
    // About 900 erlangs offered to 1000 circuits: the plain sum overflows in double, and its
    // NaN used to come back as 0.0, "no blocking". The answer lies between the blockings at
    // the offered traffics that carry 0.1% less and 0.1% more (the search's tolerance); the
    // carried traffic still rises up to 910 erlangs.
    const int n = 1000;
    const double c = 899.0;
    auto blockingCarrying = [&](double carried) {
        const quad a = QuadReference::solveIncreasing(
            [&](quad x) { return x * (1 - QuadReference::poissonTail(n, x)); }, carried, 0, 910);
        return static_cast<double>(QuadReference::poissonTail(n, a));
    };
    const DoubleValue p = cvProbabilityOfBlockingP(n, c);
    ASSERT_FALSE(p.isNull());
    EXPECT_GE(p.value(), blockingCarrying(c * 0.999) * (1 - 1e-6));
    EXPECT_LE(p.value(), blockingCarrying(c * 1.001) * (1 + 1e-6));
    EXPECT_GT(p.value(), 1e-4);
}
