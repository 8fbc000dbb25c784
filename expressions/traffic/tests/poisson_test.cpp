// Poisson (Molina) formulas from offered traffic against the Poisson tail in quadruple
// precision, including traffic that overflows the plain formula in double.
#include <gtest/gtest.h>

#include <cmath>

#include "testing/quadreference.h"
#include "traffic/gos.h"

namespace P = GOS::Poisson;

TEST(PoissonOffered, GradeOfServiceIsThePoissonTail) {
    EXPECT_EQ(P::offered::GOS(0, 4.0).value, 1.0);
    EXPECT_EQ(P::offered::GOS(1, 2.0).value, 1.0 - std::exp(-2.0));
    struct Case {
        int n;
        double a;
    };
    // Up to 700 erlangs the plain formula 1 - e^-A S is kept: its error is a few units of
    // the last place of 1, not of the result.
    for (const Case c : {Case{3, 2.0}, Case{10, 5.0}, Case{40, 30.0}, Case{150, 100.0},
                         Case{600, 650.0}, Case{690, 690.0}}) {
        const double expected = static_cast<double>(QuadReference::poissonTail(c.n, c.a));
        EXPECT_NEAR(P::offered::GOS(c.n, c.a).value, expected, 1e-13)
            << "N=" << c.n << " A=" << c.a;
    }
}

TEST(PoissonOffered, LargeTrafficNoLongerOverflows) {
    // In double e^-A underflows from about 745 erlangs and the sum overflows from about
    // 710: the plain formula gives 1, 0 or NaN where these answers are ordinary.
    struct Case {
        int n;
        double a;
    };
    for (const Case c :
         {Case{800, 750.0}, Case{1000, 720.0}, Case{1000, 1000.0}, Case{1100, 1000.0},
          Case{900, 1000.0}, Case{2000, 1000.0}, Case{5200, 5000.0}, Case{100000, 100000.0},
          Case{101500, 100000.0}, Case{1, 800.0}, Case{400, 800.0}}) {
        const double value = P::offered::GOS(c.n, c.a).value;
        const double expected = static_cast<double>(QuadReference::poissonTail(c.n, c.a));
        EXPECT_NEAR(value, expected, expected * 1e-12) << "N=" << c.n << " A=" << c.a;
    }
}

TEST(PoissonOffered, CircuitsMatchTheTail) {
    EXPECT_EQ(P::offered::Circuits(0.0, 5.0).value, -1);
    EXPECT_EQ(P::offered::Circuits(1.0, 5.0).value, 0);
    for (double a : {0.0, 1.5, 20.0, 300.0, 699.0, 701.0, 1000.0, 30000.0}) {
        for (double g : {0.5, 0.02, 0.001, 1e-6}) {
            EXPECT_EQ(P::offered::Circuits(g, a).value, QuadReference::poissonCircuits(g, a))
                << "g=" << g << " A=" << a;
        }
    }
}

TEST(PoissonOffered, RunningSumAnswersAsRecomputingEachCandidate) {
    // Each candidate of the search computed afresh by the grade-of-service operation.
    for (double a : {0.7, 12.0, 64.5, 250.0, 640.0}) {
        for (double g : {0.3, 0.05, 0.004, 1e-5, 1e-12}) {
            int n = 1;
            while (P::offered::GOS(n, a).value > g) ++n;
            EXPECT_EQ(P::offered::Circuits(g, a).value, n) << "g=" << g << " A=" << a;
        }
    }
}

TEST(PoissonOffered, TinyGradesBeyondThePlainSumStillEnd) {
    // 1 - e^-A S stops falling near 1e-16 while the tail goes on falling.
    for (double g : {1e-20, 1e-30, 1e-100}) {
        EXPECT_EQ(P::offered::Circuits(g, 10.0).value, QuadReference::poissonCircuits(g, 10))
            << "g=" << g;
    }
}

TEST(PoissonOffered, OfferedTrafficIsWithinTheToleranceOfTheRoot) {
    for (int n : {1, 8, 60, 700, 1200}) {
        for (double g : {0.3, 0.02, 0.001}) {
            const ResultValue<double> r = P::offered::Offered(n, g);
            ASSERT_FALSE(r.error);
            const quad root = QuadReference::solveIncreasing(
                [n](quad a) { return QuadReference::poissonTail(n, a); }, g, 0, n / (1 - g));
            EXPECT_NEAR(r.value, static_cast<double>(root), 0.001) << "N=" << n << " g=" << g;
            EXPECT_EQ(P::offered::Capacity(n, g).value, r.value * (1.0 - g));
        }
    }
    EXPECT_EQ(P::offered::Offered(0, 0.02).value, -1.0);
    EXPECT_EQ(P::offered::Capacity(0, 0.02).value, -(1.0 - 0.02));
    EXPECT_EQ(P::offered::Capacity(7, 1.0).value, 0.0);
}

// References in 100-digit decimal arithmetic, made once by this Python script:
//   from decimal import Decimal, getcontext
//   getcontext().prec = 100
//   def gos(n, a):
//       a = Decimal(a); term = Decimal(1); s = Decimal(0)
//       for k in range(n):
//           if k: term = term * a / k
//           s += term
//       return 1 - (-a).exp() * s
//   def circuits(g, a):
//       n = 1
//       while gos(n, a) > Decimal(g): n += 1
//       return n
//   print('%.17e' % gos(1000, '700.5'), circuits('1e-16', 600))
TEST(PoissonOffered, SmallGradesBeyondTheMeanKeepTheirTail) {
    struct Case {
        int n;
        double a;
        double gos;
    } cases[] = {
        {1000, 700, 1.01585833453332171e-26}, {1000, 700.5, 1.26036634257395077e-26},
        {1000, 650, 2.95775901255930310e-37}, {1000, 600, 2.32406005796091689e-50},
        {800, 600, 4.49809951586602368e-15},  {150, 100, 1.88421046603866997e-06},
        {40, 30, 4.62530376458420364e-02},    {30, 20, 2.18182175255573901e-02},
        {12, 2.5, 1.25984591031998999e-05},   {700, 690, 3.56747919829374538e-01},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(P::offered::GOS(c.n, c.a).value, c.gos, c.gos * 1e-12)
            << "N=" << c.n << " A=" << c.a;
    }
    // The grade rises with the traffic, also where the computation changes method.
    double last = 0.0;
    for (double a = 600.0; a <= 800.0; a += 0.25) {
        const double g = P::offered::GOS(1000, a).value;
        EXPECT_GE(g, last) << "A=" << a;
        last = g;
    }
    EXPECT_EQ(P::offered::Circuits(1e-16, 600.0).value, 813);
    EXPECT_EQ(P::offered::Circuits(1e-12, 300.0).value, 431);
    EXPECT_EQ(P::offered::Circuits(1e-9, 650.0).value, 810);
}
