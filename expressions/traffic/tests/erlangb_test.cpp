// Erlang B from offered traffic against exact rationals and quadruple-precision values.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "testing/quadreference.h"
#include "traffic/gos.h"

namespace EB = GOS::ErlangB;

namespace {

__extension__ typedef unsigned __int128 u128;

u128 gcd(u128 a, u128 b) {
    while (b != 0) {
        const u128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// B(n, a) for integral a as the reduced fraction a^n / sum_{k=0..n} a^k n!/k!.
struct Fraction {
    u128 num;
    u128 den;
};

Fraction exactErlangB(unsigned n, unsigned a) {
    u128 num = 1;
    for (unsigned i = 0; i < n; ++i) num *= a;
    u128 den = 0;
    for (unsigned k = 0; k <= n; ++k) {
        u128 term = 1;
        for (unsigned i = 0; i < k; ++i) term *= a;
        for (unsigned i = k + 1; i <= n; ++i) term *= i;
        den += term;
    }
    const u128 g = gcd(num, den);
    return {num / g, den / g};
}

double ulpsApart(double x, double y) {
    return std::fabs(x - y) / std::nextafter(std::fabs(y), INFINITY) / 0x1p-52;
}

// The offered-traffic bisection exactly as the dimensioning rule states it, for checking
// that the bounded loop answers the same bits wherever this one ends.
double literalBisection(int n, double g) {
    double lo = 0.0, hi = n / (1.0 - g), m;
    do {
        m = (hi + lo) * 0.5;
        double b = 1.0, k = 1.0;
        for (int i = 1; i <= n; ++i, k += 1.0) b = m * b / (k + m * b);
        if (b > g) {
            hi = m;
        } else {
            lo = m;
        }
    } while (hi - lo > 0.001);
    return m;
}

}  // namespace

TEST(ErlangBOffered, GradeOfServiceMatchesExactRationals) {
    const Fraction f = exactErlangB(10, 5);
    EXPECT_TRUE(f.num == 390625 && f.den == 21247437);

    struct Case {
        unsigned n, a;
    };
    for (const Case c :
         {Case{1, 1}, Case{2, 1}, Case{10, 5}, Case{3, 7}, Case{12, 3}, Case{15, 10}, Case{8, 8}}) {
        const Fraction e = exactErlangB(c.n, c.a);
        const double expected = static_cast<double>(quad(e.num) / quad(e.den));
        const ResultValue<double> r = EB::offered::GOS(static_cast<int>(c.n), c.a);
        ASSERT_FALSE(r.error);
        EXPECT_LE(ulpsApart(r.value, expected), 8.0) << "N=" << c.n << " A=" << c.a;
    }
    EXPECT_EQ(EB::offered::GOS(1, 1.0).value, 0.5);
    EXPECT_EQ(EB::offered::GOS(2, 1.0).value, 0.2);
}

TEST(ErlangBOffered, GradeOfServiceForLargeGroupsAndNoCircuits) {
    for (int n : {50, 100, 1000, 5000}) {
        for (double a : {0.5 * n, 0.9 * n, 1.0 * n, 2.0 * n, 30.0}) {
            const double expected = static_cast<double>(QuadReference::erlangB(n, a));
            EXPECT_NEAR(EB::offered::GOS(n, a).value, expected, expected * 1e-12 + 1e-300)
                << "N=" << n << " A=" << a;
        }
    }
    for (double a : {0.0, 3.5, 1e300}) EXPECT_EQ(EB::offered::GOS(0, a).value, 1.0);
    // Far more circuits than traffic: the value underflows to 0 and the recurrence stops.
    EXPECT_EQ(EB::offered::GOS(2000000000, 5.0).value, 0.0);
}

TEST(ErlangBOffered, CircuitsAreTheFirstCountMeetingTheGrade) {
    EXPECT_EQ(EB::offered::Circuits(0.2, 1.0).value, 2);  // B(2, 1) is exactly 0.2
    EXPECT_EQ(EB::offered::Circuits(0.0, 5.0).value, -1);
    EXPECT_EQ(EB::offered::Circuits(1.0, 5.0).value, 0);
    EXPECT_EQ(EB::offered::Circuits(0.3, 0.0).value, 1);
    for (double a : {2.0, 10.0, 97.3, 1000.0, 20000.0}) {
        for (double g : {0.5, 0.05, 0.01, 0.001, 1e-9}) {
            EXPECT_EQ(EB::offered::Circuits(g, a).value, QuadReference::erlangCircuits(g, a))
                << "g=" << g << " A=" << a;
        }
    }
}

TEST(ErlangBOffered, OfferedTrafficIsWithinTheToleranceOfTheRoot) {
    for (int n : {1, 5, 30, 200, 1000}) {
        for (double g : {0.5, 0.1, 0.02, 0.001}) {
            const ResultValue<double> r = EB::offered::Offered(n, g);
            ASSERT_FALSE(r.error);
            const quad root = QuadReference::solveIncreasing(
                [n](quad a) { return QuadReference::erlangB(n, a); }, g, 0, n / (1 - g));
            EXPECT_NEAR(r.value, static_cast<double>(root), 0.001) << "N=" << n << " g=" << g;
            // The answer is the last midpoint of the stated loop, bit for bit.
            EXPECT_EQ(r.value, literalBisection(n, g));
            EXPECT_EQ(EB::offered::Capacity(n, g).value, r.value * (1.0 - g));
        }
    }
}

TEST(ErlangBOffered, OfferedTrafficSpecialAnswers) {
    EXPECT_EQ(EB::offered::Offered(0, 0.02).value, -1.0);
    EXPECT_EQ(EB::offered::Offered(5, 0.0).value, -1.0);
    EXPECT_EQ(EB::offered::Offered(5, 1.0).value, -1.0);
    EXPECT_EQ(EB::offered::Capacity(0, 0.02).value, -(1.0 - 0.02));
    EXPECT_EQ(EB::offered::Capacity(5, 0.0).value, -1.0);
    EXPECT_EQ(EB::offered::Capacity(5, 1.0).value, 0.0);
}

TEST(ErlangBOffered, OfferedTrafficNearTenToTheThirteenEnds) {
    // The bracket starts at N / (1 - g) = 1e13, where neighbouring doubles lie 0.002 apart
    // and the interval can never become narrower than the 0.001 tolerance.
    for (double g : {1.0 - 1e-12, 1.0 - 1e-14, 1.0 - 0x1p-53}) {
        const ResultValue<double> r = EB::offered::Offered(10, g);
        ASSERT_FALSE(r.error);
        const quad root = QuadReference::solveIncreasing(
            [](quad a) { return QuadReference::erlangB(10, a); }, g, 0, 10 / (1 - quad(g)));
        EXPECT_NEAR(r.value, static_cast<double>(root), 1e-3 * static_cast<double>(root));
    }
}
