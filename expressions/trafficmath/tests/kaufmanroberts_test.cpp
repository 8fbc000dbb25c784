// Kaufman-Roberts blocking against a direct sum over the product-form states of the link,
// in quadruple precision.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/quadreference.h"
#include "trafficmath/trafficmath.h"

namespace {

struct Link {
    std::vector<int> bandwidth;
    std::vector<double> traffic;

    CvKaufmanRoberts model() const {
        return CvKaufmanRoberts(static_cast<int>(bandwidth.size()), bandwidth.data(),
                                traffic.data());
    }

    // Blocking of class k on capacity c: the weight prod a_i^n_i / n_i! of the states
    // (n_1, n_2, ...) that fit the link, the blocked ones having fewer than b_k units free.
    quad blocking(size_t k, int c) const {
        quad total = 0, blocked = 0;
        visit(0, 0, 1, c, k, total, blocked);
        return blocked / total;
    }

    int firstCapacity(size_t first, size_t last, double p) const {
        for (int c = 0;; ++c) {
            bool below = true;
            for (size_t k = first; k < last; ++k) below = below && blocking(k, c) < p;
            if (below) return c;
        }
    }

  private:
    // Kept out of line: g++ 12 inlines the recursion into itself and then warns about
    // indices it cannot bound.
    [[gnu::noinline]] void visit(size_t i, int used, quad weight, int c, size_t k, quad& total,
                                 quad& blocked) const {
        if (i == bandwidth.size()) {
            total += weight;
            if (c - used < bandwidth[k]) blocked += weight;
            return;
        }
        quad w = weight;
        for (int n = 0; used + n * bandwidth[i] <= c; ++n) {
            visit(i + 1, used + n * bandwidth[i], w, c, k, total, blocked);
            w = w * traffic[i] / (n + 1);
            if (bandwidth[i] == 0 && n > 200) break;  // a class of no bandwidth fits any number
        }
    }
};

const Link kMixed{{1, 2, 5}, {3.0, 1.0, 0.5}};
const Link kWide{{50, 1}, {0.2, 20.0}};

}  // namespace

TEST(KaufmanRoberts, OneClassOfOneUnitIsErlangB) {
    for (double a : {0.5, 5.0, 37.0}) {
        const Link link{{1}, {a}};
        for (int c : {0, 1, 5, 20, 60}) {
            const double expected = static_cast<double>(QuadReference::erlangB(c, a));
            EXPECT_NEAR(link.model().PB(0, c).value, expected, expected * 1e-13)
                << "a=" << a << " C=" << c;
        }
    }
}

TEST(KaufmanRoberts, BlockingOfEachClassMatchesTheStates) {
    for (const Link* link : {&kMixed, &kWide}) {
        const CvKaufmanRoberts model = link->model();
        for (int c : {0, 1, 4, 10, 25, 40, 70}) {
            double worst = 0.0;
            for (size_t k = 0; k < link->bandwidth.size(); ++k) {
                const double expected = static_cast<double>(link->blocking(k, c));
                const ResultValue<double> r = model.PB(static_cast<int>(k), c);
                ASSERT_FALSE(r.error);
                EXPECT_NEAR(r.value, expected, expected * 1e-12) << "class " << k << " C=" << c;
                worst = std::max(worst, r.value);
            }
            EXPECT_EQ(model.MaxPB(c).value, worst);
        }
    }
}

TEST(KaufmanRoberts, CapacitiesAreTheFirstBelowTheBound) {
    for (const Link* link : {&kMixed, &kWide}) {
        const CvKaufmanRoberts model = link->model();
        const size_t n = link->bandwidth.size();
        for (double p : {0.5, 0.05, 0.001, 1e-6}) {
            for (size_t k = 0; k < n; ++k) {
                EXPECT_EQ(model.MinC(static_cast<int>(k), p).value,
                          link->firstCapacity(k, k + 1, p))
                    << "class " << k << " p=" << p;
            }
            EXPECT_EQ(model.AllC(p).value, link->firstCapacity(0, n, p)) << "p=" << p;
        }
    }
}

TEST(KaufmanRoberts, ClassesOfNoBandwidthOrWiderThanTheLink) {
    const Link link{{0, 3}, {0.8, 0.4}};
    const CvKaufmanRoberts model = link.model();
    EXPECT_EQ(model.PB(0, 5).value, 0.0);
    EXPECT_EQ(model.PB(1, 2).value, 1.0);
    EXPECT_EQ(model.MinC(0, 0.01).value, 0);
    EXPECT_EQ(model.MinC(1, 1.0).value, 3);
    // The callers' examples.
    const Link one{{1}, {0.5}};
    EXPECT_NEAR(one.model().PB(0, 10).value, static_cast<double>(QuadReference::erlangB(10, 0.5)),
                1e-20);
    EXPECT_EQ(Link({{2}, {0.5}}).model().AllC(0.01).value,
              Link({{2}, {0.5}}).firstCapacity(0, 1, 0.01));
}

TEST(KaufmanRoberts, DescribedOneClassAtATime) {
    CvKaufmanRoberts model(3);
    EXPECT_TRUE(model.verifyClasses());  // bandwidth and traffic 0 are valid
    for (int i = 0; i < 3; ++i) {
        model.setTraffic(i, kMixed.traffic[static_cast<size_t>(i)],
                         kMixed.bandwidth[static_cast<size_t>(i)]);
    }
    model.setTraffic(3, 9.0, 9);   // outside the model: ignored
    model.setTraffic(-1, 9.0, 9);  // likewise
    const CvKaufmanRoberts whole = kMixed.model();
    for (int c : {3, 17}) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(model.PB(k, c).value, whole.PB(k, c).value);
    }
}

TEST(KaufmanRoberts, InvalidDescriptionsAndParametersAreErrors) {
    const CvKaufmanRoberts model = kMixed.model();
    const double nan = std::nan("");
    EXPECT_STREQ(model.PB(-1, 10).message,
                 "Kaufman-Roberts blocking. Parameters out of range: class=-1, capacity=10");
    EXPECT_TRUE(model.PB(3, 10).error);
    EXPECT_TRUE(model.PB(0, -1).error);
    EXPECT_TRUE(model.MaxPB(TrafficLimits::maxCircuits + 1).error);
    // p = 0 and negative capacities would search for ever or build enormous tables.
    for (double p : {0.0, -0.5, 1.5, nan}) {
        EXPECT_TRUE(model.MinC(0, p).error) << p;
        EXPECT_TRUE(model.AllC(p).error) << p;
    }
    EXPECT_STREQ(model.AllC(0.0).message,
                 "Kaufman-Roberts capacity. Parameters out of range: probability=0.000000");
    EXPECT_TRUE(model.MinC(5, 0.1).error);

    for (const Link& bad : {Link{{1, -2}, {0.3, 0.3}}, Link{{1}, {-0.1}}, Link{{1}, {nan}},
                            Link{{TrafficLimits::maxCircuits + 1}, {0.3}}}) {
        const CvKaufmanRoberts m = bad.model();
        EXPECT_FALSE(m.verifyClasses());
        EXPECT_STREQ(m.PB(0, 5).message, "Kaufman-Roberts. Class descriptions invalid.");
        EXPECT_TRUE(m.AllC(0.1).error);
    }
    EXPECT_FALSE(CvKaufmanRoberts(0, nullptr, nullptr).verifyClasses());
    EXPECT_FALSE(CvKaufmanRoberts(-2).verifyClasses());
}

TEST(KaufmanRoberts, LargeLoadsStayInRangeUpToTheBound) {
    // q(j) reaches about 10^(4e5) here: it is rescaled on the way.
    const Link heavy{{1}, {900000.0}};
    const double expected =
        static_cast<double>(QuadReference::erlangB(TrafficLimits::maxCircuits, 900000.0));
    EXPECT_NEAR(heavy.model().PB(0, TrafficLimits::maxCircuits).value, expected, expected * 1e-9);
    // No capacity within the bound meets the probability.
    const Link wide{{600000, 1}, {1.0, 1.0}};
    EXPECT_STREQ(wide.model().MinC(0, 0.001).message,
                 "Kaufman-Roberts capacity. No capacity up to 1000000 keeps the blocking below "
                 "0.001000");
}
