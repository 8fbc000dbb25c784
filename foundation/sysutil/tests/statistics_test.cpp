#include "sysutil/statistics.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>

#include "kitext/exception.h"

TEST(Statistics, LogGamma) {
    EXPECT_NEAR(gammln(1.0f), 0.0f, 1e-6);
    EXPECT_NEAR(gammln(2.0f), 0.0f, 1e-6);
    EXPECT_NEAR(gammln(5.0f), std::log(24.0), 1e-5);
    EXPECT_NEAR(gammln(0.5f), std::log(std::sqrt(M_PI)), 1e-5);
    EXPECT_NEAR(gammln(101.0f), std::lgamma(101.0), 1e-3);
}

TEST(Statistics, IncompleteBeta) {
    EXPECT_EQ(betai(2, 3, 0), 0.0f);
    EXPECT_EQ(betai(2, 3, 1), 1.0f);
    // I_x(1, 1) = x; I_x(2, 1) = x^2; I_0.5(a, a) = 0.5.
    EXPECT_NEAR(betai(1, 1, 0.3f), 0.3f, 1e-6);
    EXPECT_NEAR(betai(2, 1, 0.6f), 0.36f, 1e-6);
    EXPECT_NEAR(betai(7, 7, 0.5f), 0.5f, 1e-6);
    for (float bad : {1.5f, -0.1f}) {
        try {
            betai(2, 3, bad);
            ADD_FAILURE() << bad;
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), "Bad x in routine BETAI");
        }
    }
    try {
        betacf(1e6f, 1e6f, 0.5f);
        ADD_FAILURE() << "converged";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "a or b too big, or ITMAX too small in BETACF");
    }
    EXPECT_THROW(betai(2, 3, std::nanf("")), CvException);
}

TEST(Statistics, Pearson) {
    float x[] = {0, 1, 2, 3, 4, 5};
    float y[] = {0, 2, 4, 6, 8, 10};
    float r = 0, prob = 1, z = 0;
    pearsn(x, y, 5, &r, &prob, &z);
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_LT(prob, 1e-6f);
    EXPECT_GT(z, 20.0f);

    float yn[] = {0, 10, 8, 6, 4, 2};
    pearsn(x, yn, 5, &r, &prob, &z);
    EXPECT_FLOAT_EQ(r, -1.0f);

    // r = 0.8 for these five points; t = 0.8 sqrt(3 / 0.36), p two-sided = 0.104.
    float xs[] = {0, 1, 2, 3, 4, 5};
    float ys[] = {0, 1, 3, 2, 5, 4};
    pearsn(xs, ys, 5, &r, &prob, &z);
    EXPECT_NEAR(r, 0.8f, 1e-6);
    EXPECT_NEAR(prob, 0.104f, 1e-3);
    EXPECT_NEAR(z, std::atanh(0.8), 1e-5);
}

TEST(Statistics, PearsonRejectsTooFewPointsAndConstantData) {
    float x[] = {0, 1, 2, 3};
    float c[] = {0, 5, 5, 5};
    float r, prob, z;
    EXPECT_THROW(pearsn(x, x, 2, &r, &prob, &z), CvException);
    EXPECT_THROW(pearsn(x, c, 3, &r, &prob, &z), CvException);
    EXPECT_THROW(pearsn(c, x, 3, &r, &prob, &z), CvException);
}

TEST(Statistics, RandomIntStaysWithinTheBounds) {
    std::srand(1);
    for (int i = 0; i < 20000; ++i) {
        const int v = st_random_int(-3, 7);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 7);
        ASSERT_EQ(st_random_int(5, 5), 5);
        const int w = st_random_int(INT_MIN, INT_MAX);
        (void)w;  // the whole int range must not overflow
    }
}
