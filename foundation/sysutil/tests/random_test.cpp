#include "sysutil/random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <thread>
#include <vector>

#include "kitext/exception.h"

namespace {
std::vector<float> draws(CvRandom& r, int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) out.push_back(r.rand());
    return out;
}
}  // namespace

TEST(CvRandom, SameSeedSameSequence) {
    CvRandom a(0), b(0), c(1), d(42);
    const std::vector<float> sa = draws(a, 200);
    EXPECT_EQ(sa, draws(b, 200));
    EXPECT_NE(sa, draws(d, 200));
    // reset restarts from seed 1, whatever the first seed was.
    a.reset();
    EXPECT_EQ(draws(a, 200), draws(c, 200));
}

TEST(CvRandom, FirstDrawsOfSeedsZeroAndOne) {
    // Table values 533923850, 323008803, 401103978 (seed 0) and 298227348, 715119168,
    // 33021107 (seed 1), times 10^-9 as floats.
    CvRandom zero(0), one(1);
    EXPECT_EQ(draws(zero, 3), (std::vector<float>{0.533923850f, 0.323008803f, 0.401103978f}));
    EXPECT_EQ(draws(one, 3), (std::vector<float>{0.298227348f, 0.715119168f, 0.033021107f}));
}

TEST(CvRandom, EverySeedGivesNumbersInTheUnitInterval) {
    for (int seed :
         {0, 1, -1, 161803398, -161803398, 161803399, 999999999, 1000000000, INT_MAX, INT_MIN}) {
        CvRandom r(seed);
        for (int i = 0; i < 5000; ++i) {
            const float v = r.rand();
            ASSERT_GE(v, 0.0f) << seed;
            ASSERT_LE(v, 1.0f) << seed;
        }
    }
    // Seeds up to the seed constant are taken as they are: the sign does not matter.
    CvRandom p(12345), m(-12345);
    EXPECT_EQ(draws(p, 50), draws(m, 50));
}

TEST(CvRandom, PoissonMeansAndMethods) {
    CvRandom r(0);
    EXPECT_EQ(r.poissonDistribution(0.0f), 0);
    EXPECT_EQ(r.poissonDistribution(-3.0f), 0);
    r.reset();
    EXPECT_EQ(r.poissonDistribution(-1.0f), 0);  // the first call after reset fills the cache
    for (float mean : {0.5f, 5.0f, 11.99f, 12.0f, 20.0f, 5.0f, 150.0f, 1.0e5f}) {
        double sum = 0;
        const int n = 4000;
        for (int i = 0; i < n; ++i) {
            const int k = r.poissonDistribution(mean);
            ASSERT_GE(k, 0);
            sum += k;
        }
        // The sample mean is within 5 standard errors of the mean.
        EXPECT_NEAR(sum / n, mean, 5 * std::sqrt(mean / n) + 1e-9) << mean;
    }
}

TEST(CvRandom, PoissonRejectsMeansItCannotDraw) {
    CvRandom r(0);
    EXPECT_THROW(r.poissonDistribution(std::nanf("")), CvException);
    EXPECT_THROW(r.poissonDistribution(INFINITY), CvException);
    EXPECT_THROW(r.poissonDistribution(1.0e9f), CvException);
    EXPECT_GE(r.poissonDistribution(CvRandom::maxPoissonMean), 0);
}

TEST(CvRandom, SharedBetweenThreads) {
    CvRandom shared(5), single(5);
    std::vector<std::thread> threads;
    std::vector<std::vector<float>> got(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared, &got, t] { got[t] = draws(shared, 1000); });
    for (auto& t : threads) t.join();
    // Every number of the sequence is drawn exactly once.
    std::vector<float> all, want = draws(single, 4000);
    for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(all, want);
}
