// Least-squares sums, fit, validity, text form and key order.
#include "trending/lrdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Pt {
    double x, y;
};

LRData fit(const std::vector<Pt>& pts) {
    LRDataKey k("fp", 1);
    LRData d(k);
    for (const Pt& p : pts) {
        d.sigmaY2 += p.y * p.y;
        d.sigmaXY += p.x * p.y;
        d.sigmaX2 += p.x * p.x;
        d.sigmaY += p.y;
        d.sigmaX += p.x;
        d.numProcessedDataPoints += 1;
    }
    d.calculate();
    return d;
}

void expectRel(double expected, double actual, double rel, const char* what) {
    if (expected == 0.0) {
        EXPECT_EQ(actual, 0.0) << what;
    } else {
        EXPECT_LE(std::fabs(actual - expected), std::fabs(expected) * rel)
            << what << ": " << actual << " vs " << expected;
    }
}

constexpr double kDay = 86400.0;
constexpr double kJan1 = 1704067200.0;  // 2024-01-01 00:00 UTC

std::vector<Pt> days(const std::vector<double>& ys) {
    std::vector<Pt> v;
    for (size_t k = 0; k < ys.size(); ++k) v.push_back({kJan1 + k * kDay, ys[k]});
    return v;
}

// NIST StRD "Norris" (x, y).
const std::vector<Pt> kNorris = {
    {0.2, 0.1},     {337.4, 338.8}, {118.2, 118.1}, {884.6, 888.0}, {10.1, 9.2},
    {226.5, 228.1}, {666.3, 668.5}, {996.3, 998.5}, {448.6, 449.1}, {777.0, 778.9},
    {558.2, 559.2}, {0.4, 0.3},     {0.6, 0.1},     {775.5, 778.1}, {666.9, 668.8},
    {338.0, 339.3}, {447.5, 448.9}, {11.6, 10.8},   {556.0, 557.7}, {228.1, 228.3},
    {995.8, 998.0}, {887.6, 888.8}, {120.2, 119.6}, {0.3, 0.3},     {0.3, 0.6},
    {556.8, 557.6}, {339.1, 339.3}, {887.2, 888.0}, {999.0, 998.5}, {779.0, 778.9},
    {11.1, 10.2},   {118.3, 117.6}, {229.2, 228.9}, {669.1, 668.4}, {448.9, 449.2},
    {0.5, 0.2}};

}  // namespace

TEST(LRData, ReferenceCases) {
    struct Case {
        const char* name;
        std::vector<Pt> pts;
        double slope, intercept, r;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"textbook", {{1, 2}, {2, 4}, {3, 5}, {4, 4}, {5, 5}}, 0.6, 2.2, 0.77459666924148, true},
        {"seven days",
         days({100, 100.5, 101, 101.5, 102, 102.5, 103}),
         5.787037037037E-06,
         -9761.5,
         1.0,
         true},
        {"two days", days({10, 7}), -3.4722222222222E-05, 59179, -1.0, true},
        {"one sample", {{kJan1, 42}}, 0, 0, 0, false},
        {"equal y", {{1, 50}, {2, 50}, {3, 50}, {4, 50}, {5, 50}}, 0, 50, 0, false},
        {"equal x", {{kJan1, 1}, {kJan1, 5}, {kJan1, 9}}, 0, 0, 0, false},
        {"empty", {}, 0, 0, 0, false},
        {"Norris", kNorris, 1.00211681802045, -0.262323073774029, 0.99999687293697, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LRData d = fit(c.pts);
        expectRel(c.slope, d.slope, 1e-7, "slope");
        expectRel(c.intercept, d.intercept, 1e-7, "intercept");
        expectRel(c.r, d.correlationCoEfficient, 1e-7, "r");
        EXPECT_EQ(c.valid, d.isCorrelationCoEfficientValid());
        EXPECT_EQ(d.slope, d.getSlopeEx());
        EXPECT_EQ(d.intercept, d.getInterceptEx());
        EXPECT_EQ(d.correlationCoEfficient, d.getCorrelationCoEfficientEx());
    }
}

TEST(LRData, ProjectionAndTextForm) {
    LRData d = fit(days({100, 100.5, 101, 101.5, 102, 102.5, 103}));
    double x = kJan1 + 7 * kDay;  // one day after the last sample
    expectRel(103.5, d.slope * x + d.intercept, 1e-8, "projection");
    EXPECT_GT(d.slope, LRData::MIN_SLOPE);

    // The text form rests on the sums and the stored results; give it the exact fit.
    d.slope = 5.787037037037E-06;
    d.intercept = -9761.5;
    RWEString s = d.asString();
    EXPECT_EQ(std::string(s.data()),
              "LRDataKey: 'fp'-'1' slope: 5.787037037037E-06 intercept: -9761.5 SigmaY2: "
              "72122.75 SigmaXY: 1210925116800 SigmaX2: 2.0333099553178E+19 SigmaY: 710.5 "
              "SigmaX: 11930284800 min slope: 1E-08");
}

TEST(LRData, StoredResultAndReset) {
    LRDataKey k("fp", 3);
    LRData d(k, 0.25, 7.5, 12);
    EXPECT_EQ(0.25, d.slope);
    EXPECT_EQ(7.5, d.intercept);
    EXPECT_EQ(12, d.numProcessedDataPoints);
    EXPECT_EQ(0.0, d.sigmaX);
    EXPECT_EQ(0.0, d.correlationCoEfficient);

    LRData* c = d.clone();
    EXPECT_TRUE(c->isEqual(&d));
    EXPECT_EQ(0.25, c->slope);
    delete c;

    // Listed edge case: the sums of a stored result are 0, so calculate() zeroes it.
    LRData e(d);
    e.calculate();
    EXPECT_EQ(0.0, e.slope);
    EXPECT_EQ(0.0, e.intercept);

    d.sigmaX = 5;
    d.reset();
    EXPECT_EQ(0.0, d.sigmaX);
    EXPECT_EQ(0.0, d.slope);
    EXPECT_EQ(0, d.numProcessedDataPoints);
    EXPECT_EQ(3, d.key.instanceId);
    LRData& same = d;
    d = same;  // self-assignment keeps it
    EXPECT_EQ(3, d.key.instanceId);
}

TEST(LRDataKey, Order) {
    struct Case {
        int idA;
        const char* a;
        int idB;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {1, "abc", 2, "a", -1},   {7, "ab", 7, "abc", -1},
        {7, "abc", 7, "abd", -1}, {7, "abc", 7, "abc", 0},
        {2, "a", 1, "zzz", 1},    {-2147483647 - 1, "x", 2147483647, "x", -1},
        {2147483647, "x", -2, "x", 1},
    };
    for (const Case& c : cases) {
        LRDataKey a(c.a, c.idA), b(c.b, c.idB);
        int r = a.compareTo(&b);
        EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a << "/" << c.idA << " vs " << c.b;
        EXPECT_EQ(c.sign == 0, a.isEqual(&b));
        LRData da(a), db(b);
        int rd = da.compareTo(&db);
        EXPECT_EQ(c.sign, (rd > 0) - (rd < 0));
    }
    LRDataKey k("abc", 5), k2("abc", 5);
    EXPECT_EQ(k.hash(), k2.hash());
    EXPECT_EQ(k.hash(), LRData(k).hash());
    EXPECT_EQ(std::string("LRDataKey: 'abc'-'5'"), k.asString().data());
}

TEST(LRLimitItemKey, KeyTextAndEquality) {
    RWEString e("E"), k("K"), l("L");
    LRLimitItemKey a(e, k, l, 1), b(e, k, l, 99);
    EXPECT_EQ(std::string("E-#-K-#-L"), a.key.data());
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_EQ(0, a.compareTo(&b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(std::string("KCI Entity Name: E KCI name: K Limit name: L"), a.asString().data());

    RWEString l2("M");
    LRLimitItemKey c(e, k, l2, 1);
    EXPECT_LT(a.compareTo(&c), 0);

    LRLimitItem item(a);
    EXPECT_EQ(0.0, item.value);
    item.value = 75.5;
    LRLimitItem* copy = item.clone();
    EXPECT_EQ(75.5, copy->value);
    EXPECT_TRUE(copy->isEqual(&item));
    EXPECT_EQ(std::string("E-#-K-#-L"), copy->key.key.data());
    EXPECT_EQ(std::string("LRLimitItem KCI Entity Name: E KCI name: K Limit name: L value 75.5"),
              copy->asString().data());
    delete copy;
}
