#include "kitext/incrementer.h"

#include <gtest/gtest.h>

#include <climits>

TEST(Incrementer, GlobalPolicies) {
    const struct {
        unsigned capacity, next;
    } multiplying[] = {{0, 4},     {2, 6},       {3, 9},
                       {100, 300}, {3000, 7096}, {1u << 30, (1u << 30) + 4096}};
    for (const auto& c : multiplying)
        EXPECT_EQ(MultiplyingIncrementer::global()->increment(c.capacity), c.next) << c.capacity;
    EXPECT_EQ(BasicIncrementer::global()->increment(10), 42u);
    EXPECT_EQ(BasicIncrementer::global(), BasicIncrementer::global());
}

TEST(Incrementer, ExtremesAreClampedNotWrapped) {
    // factor x capacity far beyond a 32-bit int: the step is clamped to maxStep.
    const MultiplyingIncrementer huge(1e30f, INT_MAX, 4);
    EXPECT_EQ(huge.increment(1000), 1000u + INT_MAX);
    EXPECT_EQ(huge.increment(UINT_MAX - 10), UINT_MAX);
    const MultiplyingIncrementer negative(-1e30f, 100, 4);
    EXPECT_EQ(negative.increment(1000), 1004u);
    EXPECT_EQ(BasicIncrementer(-50).increment(10), 0u);
    EXPECT_EQ(BasicIncrementer(50).increment(UINT_MAX - 1), UINT_MAX);
}

TEST(PrimeNumber, NextAndTest) {
    const struct {
        unsigned n, next;
    } nexts[] = {{0, 1},
                 {1, 3},
                 {2, 3},
                 {7, 11},
                 {8, 11},
                 {60, 61},
                 {61, 67},
                 {122, 127},
                 {246, 251},
                 {4294967290u, 4294967291u},
                 {4294967291u, 4294967291u},
                 {UINT_MAX, 4294967291u}};
    for (const auto& c : nexts) EXPECT_EQ(PrimeNumber::next(c.n), c.next) << c.n;

    const struct {
        unsigned n;
        int prime;
    } tests[] = {{0, 0},  {1, 1},  {2, 0},   {3, 1},     {7, 1},     {9, 0},
                 {25, 0}, {97, 1}, {121, 0}, {65537, 1}, {65535, 0}, {4294967291u, 1}};
    for (const auto& c : tests) EXPECT_EQ(PrimeNumber::isPrime(c.n), c.prime) << c.n;
}
