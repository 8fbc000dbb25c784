// Engset and binomial grade of service against their sums in quadruple precision.
#include <gtest/gtest.h>

#include <cmath>

#include "testing/quadreference.h"
#include "trafficmath/trafficmath.h"

namespace {

quad logChoose(int n, int k) {
    return lgammaq(n + 1) - lgammaq(k + 1) - lgammaq(n - k + 1);
}

// C(S, N) b^N / sum_{j<=N} C(S, j) b^j.
quad engset(int servers, int sources, quad beta) {
    if (servers > sources) return 0;
    quad sum = 0;
    for (int j = 0; j <= servers; ++j) sum += expq(logChoose(sources, j) + j * logq(beta));
    return expq(logChoose(sources, servers) + servers * logq(beta)) / sum;
}

// Pr[at least N of the other S - 1 sources busy].
quad binomial(int servers, int sources, quad a) {
    quad sum = 0;
    for (int k = servers; k <= sources - 1; ++k) {
        sum += expq(logChoose(sources - 1, k) + k * logq(a) + (sources - 1 - k) * log1pq(-a));
    }
    return sum;
}

struct Case {
    int servers, sources;
    double traffic;
};

}  // namespace

TEST(Engset, TimeCongestionMatchesItsDefinition) {
    for (const Case c : {Case{1, 1, 0.5}, Case{3, 10, 0.2}, Case{10, 40, 0.35},
                         Case{30, 1000, 0.03}, Case{200, 5000, 0.05}, Case{10, 10, 2.0}}) {
        const double expected = static_cast<double>(engset(c.servers, c.sources, c.traffic));
        EXPECT_NEAR(GOS::Engset::GOS(c.servers, c.sources, c.traffic).value, expected,
                    expected * 1e-12)
            << c.servers << " " << c.sources << " " << c.traffic;
    }
    EXPECT_EQ(GOS::Engset::GOS(11, 10, 0.5).value, 0.0);  // a server for every source
    EXPECT_EQ(GOS::Engset::GOS(0, 10, 0.5).value, 1.0);
    EXPECT_EQ(GOS::Engset::GOS(4, 10, 0.0).value, 0.0);
}

TEST(Binomial, BlockingMatchesTheBinomialTail) {
    for (const Case c :
         {Case{1, 2, 0.5}, Case{3, 10, 0.2}, Case{10, 40, 0.35}, Case{5, 1000, 0.001},
          Case{80, 1000, 0.05}, Case{30, 1000, 0.05}, Case{900, 100000, 0.01}}) {
        const double expected = static_cast<double>(binomial(c.servers, c.sources, c.traffic));
        EXPECT_NEAR(GOS::Binomial::GOS(c.servers, c.sources, c.traffic).value, expected,
                    expected * 1e-11)
            << c.servers << " " << c.sources << " " << c.traffic;
    }
    EXPECT_EQ(GOS::Binomial::GOS(0, 10, 0.3).value, 1.0);
    EXPECT_EQ(GOS::Binomial::GOS(10, 10, 0.3).value, 0.0);  // only 9 other sources
    EXPECT_EQ(GOS::Binomial::GOS(4, 10, 0.0).value, 0.0);
    EXPECT_EQ(GOS::Binomial::GOS(4, 10, 1.0).value, 1.0);
}

TEST(FiniteSources, ParametersOutOfRangeAreErrors) {
    EXPECT_STREQ(GOS::Engset::GOS(-1, 10, 0.5).message,
                 "Engset grade of service. Parameters out of range: servers=-1, sources=10, "
                 "traffic=0.500000");
    EXPECT_TRUE(GOS::Engset::GOS(2, 0, 0.5).error);
    EXPECT_TRUE(GOS::Engset::GOS(2, 10, -0.5).error);
    EXPECT_TRUE(GOS::Engset::GOS(2, 10, INFINITY).error);
    EXPECT_TRUE(GOS::Engset::GOS(2, TrafficLimits::maxCircuits + 1, 0.5).error);
    EXPECT_STREQ(GOS::Binomial::GOS(2, 10, 1.5).message,
                 "Binomial grade of service. Parameters out of range: servers=2, sources=10, "
                 "traffic=1.500000");
    EXPECT_TRUE(GOS::Binomial::GOS(2, 10, std::nan("")).error);
    EXPECT_TRUE(GOS::Binomial::GOS(2, -1, 0.5).error);
}

TEST(IEEE, UncomputableMeansNotAFiniteNumber) {
    EXPECT_TRUE(IEEE::uncomputable(std::nan("")));
    EXPECT_TRUE(IEEE::uncomputable(INFINITY));
    EXPECT_TRUE(IEEE::uncomputable(-INFINITY));
    EXPECT_FALSE(IEEE::uncomputable(0.0));
    EXPECT_FALSE(IEEE::uncomputable(-1e308));
    EXPECT_FALSE(IEEE::uncomputable(4.9e-324));
}
