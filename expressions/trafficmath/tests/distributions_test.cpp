// Poisson and binomial probabilities against their logarithmic definitions in quadruple
// precision, across means where e^-lambda and lambda^k/k! leave the double range.
#include "trafficmath/distributions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/quadreference.h"

namespace TD = TrafficDistributions;

TEST(Distributions, PoissonProbabilities) {
    for (double lambda : {0.5, 10.0, 700.0, 1000.0, 123456.7, 1.0e9}) {
        for (double factor : {0.0, 0.5, 0.99, 1.0, 1.01, 1.2}) {
            const int k = static_cast<int>(lambda * factor);
            const double expected = static_cast<double>(expq(QuadReference::logPoisson(k, lambda)));
            EXPECT_NEAR(TD::poissonProbability(k, lambda), expected, expected * 1e-13 + 1e-300)
                << "k=" << k << " lambda=" << lambda;
        }
    }
    EXPECT_EQ(TD::poissonProbability(0, 0.0), 1.0);
    EXPECT_EQ(TD::poissonProbability(3, 0.0), 0.0);
}

TEST(Distributions, PoissonTails) {
    for (double lambda : {0.5, 10.0, 700.0, 1000.0, 123456.7}) {
        for (double factor : {0.0, 0.5, 0.97, 1.0, 1.03, 1.3}) {
            const int m = static_cast<int>(lambda * factor);
            const double expected = static_cast<double>(QuadReference::poissonTail(m, lambda));
            EXPECT_NEAR(TD::poissonTail(m, lambda), expected, expected * 1e-12 + 1e-300)
                << "m=" << m << " lambda=" << lambda;
        }
    }
    EXPECT_EQ(TD::poissonTail(0, 5.0), 1.0);
    EXPECT_EQ(TD::poissonTail(INFINITY, 5.0), 0.0);
}

TEST(Distributions, BinomialProbabilities) {
    struct Case {
        double k, n, p;
    };
    for (const Case c : {Case{0, 10, 0.3}, Case{10, 10, 0.3}, Case{3, 10, 0.3}, Case{0, 1000, 0.05},
                         Case{1000, 1000, 0.97}, Case{50, 1000, 0.05}, Case{7000, 100000, 0.07}}) {
        const quad log = lgammaq(c.n + 1) - lgammaq(c.k + 1) - lgammaq(c.n - c.k + 1) +
                         c.k * logq(c.p) + (c.n - c.k) * log1pq(-quad(c.p));
        const double expected = static_cast<double>(expq(log));
        EXPECT_NEAR(TD::binomialProbability(c.k, c.n, c.p), expected, expected * 1e-13)
            << c.k << " " << c.n << " " << c.p;
    }
    EXPECT_EQ(TD::binomialProbability(0, 5, 0.0), 1.0);
    EXPECT_EQ(TD::binomialProbability(5, 5, 1.0), 1.0);
    EXPECT_EQ(TD::binomialProbability(2, 5, 1.0), 0.0);
}
