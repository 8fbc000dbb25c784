#include "kitext/sortfunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {
// Compares ints and counts the calls.
struct CountingCompare {
    long* calls;
    int operator()(int a, int b) {
        ++*calls;
        return a < b ? -1 : (a > b ? 1 : 0);
    }
};

double log2n(size_t n) {
    return std::log2(static_cast<double>(n));
}

// McIlroy's adversary: values are frozen only when the sort compares them, always so as
// to make the pivot candidate small. It drives any quicksort towards n^2 comparisons.
class Adversary {
  public:
    explicit Adversary(int n) : val_(n, gas()), candidate_(-1) {}
    int operator()(int x, int y) {
        ++calls_;
        if (val_[x] == gas() && val_[y] == gas()) {
            if (x == candidate_)
                freeze(x);
            else
                freeze(y);
        }
        if (val_[x] == gas())
            candidate_ = x;
        else if (val_[y] == gas())
            candidate_ = y;
        return val_[x] < val_[y] ? -1 : (val_[x] > val_[y] ? 1 : 0);
    }
    long calls() const { return calls_; }
    // The input the adversary built, as a fixed array of values.
    std::vector<int> values() const { return val_; }

  private:
    static int gas() { return std::numeric_limits<int>::max(); }
    void freeze(int i) { val_[i] = nsolid_++; }
    std::vector<int> val_;
    int nsolid_ = 0;
    int candidate_;
    long calls_ = 0;
};

struct AdversaryRef {
    Adversary* a;
    int operator()(int x, int y) { return (*a)(x, y); }
};
}  // namespace

TEST(Introsort, SortsRandomInputOfEverySize) {
    std::mt19937 rng(7);
    for (size_t n : {0u, 1u, 2u, 16u, 17u, 33u, 1000u, 20000u}) {
        std::vector<int> v(n);
        for (int& x : v) x = static_cast<int>(rng() % 100);  // many equal keys
        std::vector<int> want = v;
        std::sort(want.begin(), want.end());
        long calls = 0;
        CvSortFunctions::introsort(v.data(), v.data() + v.size(), CountingCompare{&calls});
        EXPECT_EQ(v, want) << n;
        if (n > 1) {
            EXPECT_LE(calls, 3 * n * log2n(n) + 16 * 16) << n;
        }
    }
}

TEST(Introsort, SixteenItemsAreSortedByInsertionAlone) {
    std::vector<int> v = {5, 3, 9, 1, 16, 2, 8, 7, 4, 15, 6, 14, 10, 13, 12, 11};
    long calls = 0;
    CvSortFunctions::introsort(v.data(), v.data() + v.size(), CountingCompare{&calls});
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_LE(calls, 16 * 15);
}

TEST(Introsort, AdversarialInputStaysNLogN) {
    const int n = 20000;
    Adversary adversary(n);
    std::vector<int> idx(n);
    for (int i = 0; i < n; ++i) idx[i] = i;
    CvSortFunctions::introsort(idx.data(), idx.data() + n, AdversaryRef{&adversary});
    EXPECT_LE(adversary.calls(), 6 * n * log2n(n));

    // Replaying the input the adversary built is the classic killer: a fixed array on
    // which the median-of-three quicksort alone would be quadratic.
    const std::vector<int> killer = adversary.values();
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = killer[i];
    long calls = 0;
    CvSortFunctions::introsort(v.data(), v.data() + n, CountingCompare{&calls});
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    EXPECT_LE(calls, 6 * n * log2n(n));
}

TEST(Introsort, NotANumberEndsWithoutLeavingTheArray) {
    // Doubles compared as the collectable double does: 0 whenever either is NaN.
    auto cmp = [](double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); };
    std::mt19937 rng(3);
    for (size_t n : {17u, 100u, 5000u}) {
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = (i % 3 == 0) ? std::nan("") : static_cast<double>(rng() % 1000);
        std::vector<double> before = v;
        CvSortFunctions::introsort(v.data(), v.data() + n, cmp);
        // Same items: the sort only permutes.
        auto key = [](std::vector<double> x) {
            for (double& d : x)
                if (std::isnan(d)) d = -1;
            std::sort(x.begin(), x.end());
            return x;
        };
        EXPECT_EQ(key(v), key(before));
    }
}

TEST(Introsort, InconsistentComparisonEndsWithoutLeavingTheArray) {
    std::mt19937 rng(11);
    for (size_t n : {17u, 64u, 3000u}) {
        std::vector<int> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i);
        auto coin = [&rng](int, int) { return static_cast<int>(rng() % 3) - 1; };
        CvSortFunctions::introsort(v.data(), v.data() + n, coin);
        std::sort(v.begin(), v.end());
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], static_cast<int>(i));
    }
}
