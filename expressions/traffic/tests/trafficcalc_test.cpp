// trafficcalc run as a child process: every formula answers from its command line, errors
// print the formula's own text, and the inputs that used to loop for ever end.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sysutil/doublevalue.h"
#include "testing/program.h"
#include "traffic/carriedblocking.h"
#include "traffic/gos.h"
#include "trafficmath/trafficmath.h"

namespace {

using ChildRun = tvtest::ProgramRun;

ChildRun trafficcalc(const std::vector<std::string>& args) {
    std::vector<std::string> words{TRAFFICCALC};
    words.insert(words.end(), args.begin(), args.end());
    ChildRun run = tvtest::runProgram(words);
    if (run.timedOut) ADD_FAILURE() << "trafficcalc did not end";
    return run;
}

template <class T>
std::string printed(const ResultValue<T>& r) {
    char text[64];
    if (r.error) return std::string(r.message) + "\n";
    if constexpr (std::is_same_v<T, int>) {
        std::snprintf(text, sizeof text, "%d\n", r.value);
    } else {
        std::snprintf(text, sizeof text, "%.17g\n", r.value);
    }
    return text;
}

std::string number(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

struct Expectation {
    std::vector<std::string> args;
    std::string out;
};

}  // namespace

TEST(Trafficcalc, AnswersEveryFormula) {
    namespace EB = GOS::ErlangB;
    namespace P = GOS::Poisson;
    using EC = TrafficErlangC;
    const int classes[] = {1, 3};
    const double traffic[] = {0.7, 0.4};
    const CvKaufmanRoberts link(2, classes, traffic);
    const std::vector<Expectation> cases = {
        {{"erlangb", "offered-gos", "10", "5"}, printed(EB::offered::GOS(10, 5))},
        {{"erlangb", "offered-circuits", "0.01", "42.5"},
         printed(EB::offered::Circuits(0.01, 42.5))},
        {{"erlangb", "offered-offered", "20", "0.02"}, printed(EB::offered::Offered(20, 0.02))},
        {{"erlangb", "offered-capacity", "20", "0.02"}, printed(EB::offered::Capacity(20, 0.02))},
        {{"erlangb", "carried-offered", "10", "7"}, printed(EB::carried::Offered(10, 7))},
        {{"erlangb", "carried-gos", "10", "7"}, printed(EB::carried::GOS(10, 7))},
        {{"erlangb", "carried-required", "10", "7", "0.01"},
         printed(EB::carried::Required(10, 7, 0.01))},
        {{"poisson", "offered-gos", "10", "5"}, printed(P::offered::GOS(10, 5))},
        {{"poisson", "offered-circuits", "0.01", "42.5"},
         printed(P::offered::Circuits(0.01, 42.5))},
        {{"poisson", "offered-offered", "20", "0.02"}, printed(P::offered::Offered(20, 0.02))},
        {{"poisson", "offered-capacity", "20", "0.02"}, printed(P::offered::Capacity(20, 0.02))},
        {{"poisson", "carried-offered", "10", "7"}, printed(P::carried::Offered(10, 7))},
        {{"poisson", "carried-gos", "10", "7"}, printed(P::carried::GOS(10, 7))},
        {{"poisson", "carried-required", "10", "7", "0.01"},
         printed(P::carried::Required(10, 7, 0.01))},
        {{"continuous", "blocking-e", "10", "7"},
         number(cvProbabilityOfBlockingE(10, 7).value(), "%.17g\n")},
        {{"continuous", "blocking-p", "1000", "899"},
         number(cvProbabilityOfBlockingP(1000, 899).value(), "%.17g\n")},
        {{"continuous", "blocking-e", "10", "10.5"}, "null\n"},
        {{"continuous", "p-of-b", "10.5", "700"}, number(Eng_p_of_b(10.5, 700, 0), "%.9g\n")},
        {{"continuous", "p-of-b-p", "10", "500"}, number(Eng_p_of_b_p(10, 500, 0), "%.9g\n")},
        {{"continuous", "cap-b", "10", "0.01"}, number(Eng_cap_b(10, 0.01), "%.17g\n")},
        {{"continuous", "cap-p", "10", "0.01"}, number(Eng_cap_p(10, 0.01), "%.17g\n")},
        {{"continuous", "eng-cap", "10", "0.01", "1"}, number(Eng_eng_cap(10, 0.01, 1), "%.17g\n")},
        {{"erlangc", "acceptable", "10", "7.5", "20", "180"},
         printed(EC::DelayProbability::Acceptable(10, 7.5, 20, 180))},
        {{"erlangc", "unacceptable", "10", "7.5", "20", "180"},
         printed(EC::DelayProbability::Unacceptable(10, 7.5, 20, 180))},
        {{"erlangc", "delay-all", "10", "7.5", "20", "180"},
         printed(EC::Delay::All(10, 7.5, 20, 180))},
        {{"erlangc", "delay-delayed", "10", "7.5", "20", "180"},
         printed(EC::Delay::Delayed(10, 7.5, 20, 180))},
        {{"erlangc", "offered", "10", "0.2", "20", "180"}, printed(EC::Offered(10, 0.2, 20, 180))},
        {{"erlangc", "carried", "10", "0.2", "20", "180"}, printed(EC::Carried(10, 0.2, 20, 180))},
        {{"erlangc", "circuits", "7.5", "0.2", "20", "180"},
         printed(EC::Circuits(7.5, 0.2, 20, 180))},
        {{"kaufman", "minc", "1", "0.01", "0.7", "1", "0.4", "3"}, printed(link.MinC(1, 0.01))},
        {{"kaufman", "allc", "0.01", "0.7", "1", "0.4", "3"}, printed(link.AllC(0.01))},
        {{"kaufman", "pb", "1", "6", "0.7", "1", "0.4", "3"}, printed(link.PB(1, 6))},
        {{"kaufman", "maxpb", "6", "0.7", "1", "0.4", "3"}, printed(link.MaxPB(6))},
        {{"kaufman", "verify", "0.7", "1", "0.4", "-3"}, "false\n"},
        {{"engset", "gos", "5", "20", "0.1"}, printed(GOS::Engset::GOS(5, 20, 0.1))},
        {{"binomial", "gos", "5", "20", "0.1"}, printed(GOS::Binomial::GOS(5, 20, 0.1))},
    };
    for (const Expectation& e : cases) {
        const ChildRun r = trafficcalc(e.args);
        EXPECT_EQ(r.status, 0) << e.args[0] << " " << e.args[1];
        EXPECT_EQ(r.out, e.out) << e.args[0] << " " << e.args[1];
        EXPECT_EQ(r.err, "");
    }
}

TEST(Trafficcalc, PrintsTheFormulasErrorText) {
    const ChildRun r = trafficcalc({"erlangb", "offered-gos", "-1", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Grade of service calculation. Parameters out of range:  circuits=-1, offered "
              "traffic=5.000000\n");
    const ChildRun p = trafficcalc({"poisson", "carried-required", "5", "2", "-1"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.out,
              "Required Circuits Poisson . Parameters out of range:  circuits = 5, "
              "traffic_carried = 2.000000, dgos = -1.000000\n");
}

TEST(Trafficcalc, InputsThatUsedToHangEnd) {
    const std::vector<Expectation> cases = {
        // Offered traffic near 1e13: the bisection interval cannot shrink below 0.001.
        {{"erlangb", "offered-offered", "10", "0.999999999999"},
         printed(GOS::ErlangB::offered::Offered(10, 0.999999999999))},
        {{"poisson", "offered-offered", "10", "0.999999999999"},
         printed(GOS::Poisson::offered::Offered(10, 0.999999999999))},
        // Circuit searches on infinite, NaN and huge traffic.
        {{"erlangb", "offered-circuits", "0.01", "inf"},
         "Circuits calculation. Parameters out of range:  gos=0.010000, offered traffic=inf\n"},
        {{"erlangb", "offered-circuits", "0.5", "nan"},
         "Circuits calculation. Parameters out of range:  gos=0.500000, offered traffic=nan\n"},
        {{"poisson", "offered-circuits", "0.01", "1e12"},
         "Poisson circuits calculation. Parameters out of range: gos=0.010000, offered "
         "traffic=1000000000000.000000\n"},
        {{"erlangb", "carried-required", "1000", "999.9995", "0.01"},
         "Circuits For Required Circuits Calculation. Parameters out of range:  circuits = "
         "1000, traffic_carried = 999.999500, design_gos = 0.010000\n"},
        // The plain Poisson sum stalls above tiny grades, and overflows for large traffic.
        {{"poisson", "offered-circuits", "1e-30", "10"},
         printed(GOS::Poisson::offered::Circuits(1e-30, 10))},
        {{"poisson", "offered-gos", "1000", "1000"},
         printed(GOS::Poisson::offered::GOS(1000, 1000))},
        // Zero probabilities and negative capacities of the delay and multi-rate models.
        {{"erlangc", "offered", "10", "0", "20", "180"},
         printed(TrafficErlangC::Offered(10, 0, 20, 180))},
        {{"erlangc", "circuits", "7.5", "0", "20", "180"},
         printed(TrafficErlangC::Circuits(7.5, 0, 20, 180))},
        {{"kaufman", "minc", "0", "0", "0.5", "1"},
         "Kaufman-Roberts capacity. Parameters out of range: class=0, probability=0.000000\n"},
        {{"kaufman", "pb", "0", "-5", "0.5", "1"},
         "Kaufman-Roberts blocking. Parameters out of range: class=0, capacity=-5\n"},
    };
    for (const Expectation& e : cases) {
        const ChildRun r = trafficcalc(e.args);
        EXPECT_NE(r.status, -1) << e.args[1] << " " << e.args[2];
        EXPECT_EQ(r.out, e.out) << e.args[1] << " " << e.args[2];
    }
}

TEST(Trafficcalc, WrongCommandLinesPrintTheUsage) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"erlangb"},
                                                 {"erlangb", "offered-gos", "10"},
                                                 {"erlangb", "offered-gos", "10", "5", "6"},
                                                 {"erlangb", "offered-gos", "ten", "5"},
                                                 {"erlangb", "offered-gos", "10", "5x"},
                                                 {"erlangb", "offered-gos", "99999999999", "5"},
                                                 {"gamma", "gos", "1", "2"},
                                                 {"kaufman", "allc", "0.1", "0.5"},
                                                 {"kaufman", "maxpb", "4"}}) {
        const ChildRun r = trafficcalc(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: trafficcalc MODEL QUESTION ARGUMENTS..."), std::string::npos);
    }
}
