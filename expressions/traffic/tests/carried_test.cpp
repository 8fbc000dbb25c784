// Questions asked from carried traffic: the Erlang-B search for the offered traffic and
// the Erlang-B and Poisson answers built on it.
#include <gtest/gtest.h>

#include <cmath>

#include "testing/quadreference.h"
#include "traffic/gos.h"

namespace EB = GOS::ErlangB;
namespace P = GOS::Poisson;

namespace {

struct Search {
    double a, b;
};

// The search as the dimensioning rule states it, one multiple of N per growing step.
Search literalSearch(int n, double c) {
    auto erlangB = [n](double a) {
        double b = 1.0, k = 1.0;
        for (int i = 1; i <= n; ++i, k += 1.0) b = a * b / (k + a * b);
        return b;
    };
    double h = n, lo = c, hi = n, a = 9999.0 * n, b = 1.0;
    bool growing = true;
    while (std::fabs(h - c) > 0.001) {
        a = growing ? hi : (hi + lo) * 0.5;
        b = erlangB(a);
        h = a - a * b;
        if (growing) {
            if (h >= c) {
                growing = false;
            } else {
                lo = a;
                hi = hi + n;
            }
        } else if (h > c) {
            hi = a;
        } else {
            lo = a;
        }
    }
    return {a, b};
}

struct Case {
    int n;
    double c;
};

// Ordinary groups, and saturated ones whose growing phase takes dozens to hundreds of
// steps (the search gallops there).
const Case kCases[] = {{1, 0.3},        {5, 0.01},     {10, 5.0},   {10, 9.9},
                       {10, 9.99},      {30, 29.95},   {100, 80.0}, {250, 249.9},
                       {1000, 999.998}, {1000, 950.0}, {2, 1.998}};

}  // namespace

TEST(ErlangBCarried, SearchFindsTheOfferedTrafficOfTheStatedLoop) {
    for (const Case c : kCases) {
        const ResultValue<double> a = EB::carried::Offered(c.n, c.c);
        const ResultValue<double> g = EB::carried::GOS(c.n, c.c);
        ASSERT_FALSE(a.error || g.error);
        const Search expected = literalSearch(c.n, c.c);
        EXPECT_EQ(a.value, expected.a) << "N=" << c.n << " C=" << c.c;
        EXPECT_EQ(g.value, expected.b) << "N=" << c.n << " C=" << c.c;
        // The group carries C at that traffic, within the search's 0.001.
        EXPECT_NEAR(static_cast<double>(QuadReference::erlangCarried(c.n, a.value)), c.c, 0.001);
        EXPECT_EQ(g.value, EB::offered::GOS(c.n, a.value).value);
    }
}

TEST(ErlangBCarried, NoSearchStepWhenTheGroupIsFull) {
    EXPECT_EQ(EB::carried::Offered(10, 9.9995).value, 99990.0);
    EXPECT_EQ(EB::carried::GOS(10, 9.9995).value, 1.0);
    EXPECT_EQ(P::carried::Offered(10, 9.9995).value, -1.0);  // g = 1
}

TEST(ErlangBCarried, RequiredCircuitsForTheRecoveredTraffic) {
    for (const Case c : kCases) {
        const double a = EB::carried::Offered(c.n, c.c).value;
        for (double d : {0.1, 0.01, 0.0001}) {
            EXPECT_EQ(EB::carried::Required(c.n, c.c, d).value, QuadReference::erlangCircuits(d, a))
                << "N=" << c.n << " C=" << c.c << " d=" << d;
        }
        EXPECT_EQ(EB::carried::Required(c.n, c.c, 1.0).value, 0);
    }
    // d = 0 has no special answer: the count where B underflows to 0.
    const double a = EB::carried::Offered(10, 5.0).value;
    const int n = EB::carried::Required(10, 5.0, 0.0).value;
    EXPECT_EQ(EB::offered::GOS(n, a).value, 0.0);
    EXPECT_GT(EB::offered::GOS(n - 1, a).value, 0.0);
}

TEST(PoissonCarried, AnswersBuildOnTheErlangBSearch) {
    for (const Case c : kCases) {
        const double a = EB::carried::Offered(c.n, c.c).value;
        const double g = EB::carried::GOS(c.n, c.c).value;
        EXPECT_EQ(P::carried::GOS(c.n, c.c).value, P::offered::GOS(c.n, a).value);
        EXPECT_EQ(P::carried::Offered(c.n, c.c).value, P::offered::Offered(c.n, g).value);
        for (double d : {0.05, 0.001}) {
            EXPECT_EQ(P::carried::Required(c.n, c.c, d).value, P::offered::Circuits(d, a).value);
        }
        EXPECT_EQ(P::carried::Required(c.n, c.c, 0.0).value, -1);
        EXPECT_EQ(P::carried::Required(c.n, c.c, 1.0).value, 0);
    }
}

TEST(Carried, FullOrEmptyGroupsAreErrors) {
    for (const Case c : {Case{10, 10.0}, Case{0, 0.0}, Case{10, -0.5}, Case{-3, 0.0}}) {
        EXPECT_TRUE(EB::carried::Offered(c.n, c.c).error);
        EXPECT_TRUE(EB::carried::GOS(c.n, c.c).error);
        EXPECT_TRUE(EB::carried::Required(c.n, c.c, 0.01).error);
        EXPECT_TRUE(P::carried::Offered(c.n, c.c).error);
        EXPECT_TRUE(P::carried::GOS(c.n, c.c).error);
        EXPECT_TRUE(P::carried::Required(c.n, c.c, 0.01).error);
    }
}
