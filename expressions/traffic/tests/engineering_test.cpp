// The engineering routines of the carried-blocking family against Erlang B extended to
// real circuit counts, 1/B(x, A) = integral_0^inf e^-u (1 + u/A)^x du, and the Poisson
// tail, both in quadruple precision.
#include <gtest/gtest.h>

#include <cmath>

#include "engineering.h"
#include "testing/quadreference.h"
#include "traffic/carriedblocking.h"

namespace {

// The integral for the fractional part f of x (Simpson's rule over [0, 80], beyond which
// the integrand is below 1e-32), then 1/B(f + k) = 1 + (f + k)/A / B(f + k - 1).
quad inverseErlangB(quad x, quad a) {
    const int whole = static_cast<int>(floorq(x));
    const quad f = x - whole;
    quad inverse = 1;
    if (f > 0) {
        const quad h = quad(1) / 64;
        const int steps = 80 * 64;
        auto g = [&](quad u) { return expq(-u + f * log1pq(u / a)); };
        quad sum = g(0) + g(steps * h);
        for (int i = 1; i < steps; ++i) sum += g(i * h) * (i % 2 == 1 ? 4 : 2);
        inverse = sum * h / 3;
    }
    for (int k = 1; k <= whole; ++k) inverse = 1 + (f + k) / a * inverse;
    return inverse;
}

quad erlangBReal(quad x, quad a) {
    return 1 / inverseErlangB(x, a);
}

quad carriedReal(quad x, quad a) {
    return a * (1 - erlangBReal(x, a));
}

quad poissonCarried(int m, quad a) {
    return a * (1 - QuadReference::poissonTail(m, a));
}

}  // namespace

TEST(Engineering, InverseErlangBForRealCircuitCounts) {
    EXPECT_EQ(Eng_inverse_b(0.0, 3.0), 1.0);
    EXPECT_EQ(Eng_inverse_b(-2.5, 3.0), 1.0);
    EXPECT_EQ(Eng_inverse_b(4.0, 0.0), 1.0e30);
    EXPECT_EQ(Eng_inverse_b(4.0, -1.0), 1.0e30);
    struct Case {
        double n, a;
    };
    // Both branches: the series below A = n + 1, the continued fraction from there on.
    for (const Case c :
         {Case{10, 5}, Case{10, 10.9}, Case{10, 11}, Case{10, 15}, Case{3, 7}, Case{1, 2},
          Case{2.5, 1.2}, Case{7.3, 9.0}, Case{0.4, 0.3}, Case{12.75, 20.0}, Case{25.5, 14.0}}) {
        const double expected = static_cast<double>(inverseErlangB(c.n, c.a));
        EXPECT_NEAR(Eng_inverse_b(c.n, c.a), expected, 1e-5 + expected * 1e-9)
            << "n=" << c.n << " A=" << c.a;
    }
    // Whole counts agree with the ordinary Erlang-B value.
    EXPECT_NEAR(Eng_inverse_b(10, 5), static_cast<double>(1 / QuadReference::erlangB(10, 5)), 1e-5);
}

TEST(Engineering, ErlangBlockingForCarriedTraffic) {
    struct Case {
        double n, c;
    };
    for (const Case k :
         {Case{10, 5}, Case{10, 9}, Case{3.5, 2}, Case{30, 25}, Case{1, 0.4}, Case{7.25, 6.5}}) {
        const quad offered = QuadReference::solveIncreasing(
            [&](quad a) { return carriedReal(k.n, a); }, k.c, k.c, 50 * k.n);
        const double expected = static_cast<double>(erlangBReal(k.n, offered));
        EXPECT_NEAR(Eng_p_of_b(k.n, k.c * 100.0, 0.0), expected, expected * 1e-4)
            << "n=" << k.n << " c=" << k.c;
    }
    EXPECT_EQ(Eng_p_of_b(10, 1000.0, 0.0), 1.0f);
    EXPECT_EQ(Eng_p_of_b(10, 5000.0, 0.0), 1.0f);
    EXPECT_EQ(Eng_p_of_b(10, 0.0, 0.0), 0.0f);
}

TEST(Engineering, PoissonBlockingForCarriedTraffic) {
    // The search stops once the carried traffic is within 0.1% of c: the answer lies between
    // the blockings at the offered traffics that carry c - 0.1% and c + 0.1%. Under Poisson
    // the carried traffic A (1 - P) rises to a greatest value and falls again; up to `rising`
    // erlangs it still rises.
    struct Case {
        int n;
        double c, rising;
    };
    for (const Case k : {Case{2, 0.5, 1.5}, Case{10, 4, 5.5}, Case{30, 18, 21}, Case{200, 150, 160},
                         Case{1000, 900, 910}, Case{3000, 2800, 2815}}) {
        ASSERT_GT(poissonCarried(k.n, k.rising), k.c * (1 + 0.001));
        auto offeredFor = [&](double carried) {
            return QuadReference::solveIncreasing([&](quad a) { return poissonCarried(k.n, a); },
                                                  carried, 0, k.rising);
        };
        const double low =
            static_cast<double>(QuadReference::poissonTail(k.n, offeredFor(k.c * (1 - 0.001))));
        const double high =
            static_cast<double>(QuadReference::poissonTail(k.n, offeredFor(k.c * (1 + 0.001))));
        const double p = Eng_p_of_b_p(k.n, k.c * 100.0, 0.0);
        EXPECT_GE(p, low * (1 - 1e-6)) << "n=" << k.n << " c=" << k.c;
        EXPECT_LE(p, high * (1 + 1e-6)) << "n=" << k.n << " c=" << k.c;
    }
    // More than the group can carry under Poisson: the search reaches n erlangs and answers 1.
    EXPECT_EQ(Eng_p_of_b_p(10, 900.0, 0.0), 1.0f);
    EXPECT_EQ(Eng_p_of_b_p(1, 40.0, 0.0), 1.0f);
    EXPECT_EQ(Eng_p_of_b_p(1000, 99000.0, 0.0), 1.0f);
    EXPECT_EQ(Eng_p_of_b_p(10, 1000.0, 0.0), 1.0f);
    EXPECT_EQ(Eng_p_of_b_p(10, -3.0, 0.0), 0.0f);
}

TEST(Engineering, PoissonGradeOfServiceInHundredths) {
    EXPECT_EQ(Eng_poisson_gos(10, 0.0), 0.0);
    EXPECT_EQ(Eng_poisson_gos(10, 1000.0), 1.0);
    struct Case {
        double n, a100;
        int m;
    };
    for (const Case c : {Case{10.2, 500.0, 10}, Case{9.5, 500.0, 10}, Case{1000, 95000.0, 1000},
                         Case{5000, 480000.0, 5000}}) {
        const double expected = static_cast<double>(QuadReference::poissonTail(c.m, c.a100 / 100));
        EXPECT_NEAR(Eng_poisson_gos(c.n, c.a100), expected, 1e-13 + expected * 1e-12);
    }
    float p = 0.0f;
    const double carried = Eng_poisson_carried(1000, 1000.0, p);
    const double expected = static_cast<double>(QuadReference::poissonTail(1000, 1000));
    EXPECT_NEAR(p, expected, expected * 1e-6);
    EXPECT_NEAR(carried, 1000.0 * (1.0 - p), 1e-9);
}

TEST(Engineering, CapacityForAGradeOfService) {
    for (double n : {1.0, 5.0, 10.0, 40.0}) {
        for (double g : {0.2, 0.01, 0.001}) {
            const double expected = static_cast<double>(QuadReference::solveIncreasing(
                [&](quad a) { return QuadReference::erlangB(static_cast<int>(n), a); }, g, 0,
                n / (1 - g) + 1));
            EXPECT_NEAR(Eng_cap_b(n, g) / 100.0, expected, expected * 1e-5) << n << " " << g;
            EXPECT_EQ(Eng_eng_cap(n, g, 0), Eng_cap_b(n, g));

            // The Poisson bisection stops within 5% of the grade of service.
            const double cap = Eng_cap_p(n, g);
            const double reached =
                static_cast<double>(QuadReference::poissonTail(static_cast<int>(n), cap / 100.0));
            EXPECT_NEAR(reached, g, g * 0.05 + 1e-12) << n << " " << g;
            EXPECT_EQ(Eng_eng_cap(n, g, 3), cap);
        }
    }
    EXPECT_EQ(Eng_cap_b(0.0, 0.01), 0.0);
    EXPECT_EQ(Eng_cap_p(0.0, 0.01), 0.0);
    EXPECT_EQ(Eng_cap_b(10.0, 0.0), 0.0);
    EXPECT_EQ(Eng_cap_p(10.0, -1.0), 0.0);
    EXPECT_EQ(Eng_cap_b(10.0, 0.9999), 1000.0);
    EXPECT_EQ(Eng_cap_p(10.0, 1.0), 1000.0);
    EXPECT_LT(Eng_cap_p(10.0, 0.9999), 1000.0);  // searches
}
