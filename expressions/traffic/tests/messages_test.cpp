// Out-of-range parameters: each operation's own message, with the values inserted, for
// ordinary bad values, values that are not finite numbers, and work beyond the bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "traffic/gos.h"

namespace EB = GOS::ErlangB;
namespace P = GOS::Poisson;

namespace {

struct Case {
    std::function<std::string()> call;
    std::string expected;
};

template <class T>
std::function<std::string()> message(std::function<ResultValue<T>()> f) {
    return [f] {
        const ResultValue<T> r = f();
        return r.error ? std::string(r.message) : std::string("(no error)");
    };
}

}  // namespace

TEST(TrafficMessages, EachOperationNamesItsParameters) {
    const double nan = std::nan("");
    const Case cases[] = {
        {message<double>([] { return EB::offered::GOS(-1, 5.0); }),
         "Grade of service calculation. Parameters out of range:  circuits=-1, offered "
         "traffic=5.000000"},
        {message<double>([] { return EB::offered::GOS(3, -0.25); }),
         "Grade of service calculation. Parameters out of range:  circuits=3, offered "
         "traffic=-0.250000"},
        {message<int>([] { return EB::offered::Circuits(1.5, 2.0); }),
         "Circuits calculation. Parameters out of range:  gos=1.500000, offered "
         "traffic=2.000000"},
        {message<double>([] { return EB::offered::Offered(-2, 0.1); }),
         "Traffic offered calculation. Parameters out of range:  circuits=-2, gos=0.100000"},
        {message<double>([] { return EB::offered::Capacity(4, -0.1); }),
         "Traffic offered calculation. Parameters out of range:  circuits=4, gos=-0.100000"},
        {message<double>([] { return EB::carried::Offered(10, 10.0); }),
         "Offered Traffic For Carried Traffic Calculation. Parameters out of range:  circuits "
         "= 10, traffic_carried = 10.000000"},
        {message<double>([] { return EB::carried::GOS(0, 0.0); }),
         "GOS For Carried GOS Calculation. Parameters out of range:  circuits = 0, "
         "traffic_carried = 0.000000"},
        {message<int>([] { return EB::carried::Required(10, 5.0, 1.25); }),
         "Circuits For Required Circuits Calculation. Parameters out of range:  circuits = 10, "
         "traffic_carried = 5.000000, design_gos = 1.250000"},
        {message<double>([] { return P::offered::GOS(-1, 1.0); }),
         "Poisson grade of service calculation. Parameters out of range: circuits=-1, offered "
         "traffic=1.000000"},
        {message<int>([] { return P::offered::Circuits(-0.5, 1.0); }),
         "Poisson circuits calculation. Parameters out of range: gos=-0.500000, offered "
         "traffic=1.000000"},
        {message<double>([] { return P::offered::Offered(3, 2.0); }),
         "Poisson traffic offered calculation. Parameters out of range:  circuits=3, "
         "gos=2.000000"},
        {message<double>([] { return P::offered::Capacity(-3, 0.5); }),
         "Poisson traffic offered calculation. Parameters out of range:  circuits=-3, "
         "gos=0.500000"},
        // The Poisson questions from carried traffic report the Erlang-B check they reuse.
        {message<double>([] { return P::carried::Offered(5, 6.0); }),
         "GOS For Carried GOS Calculation. Parameters out of range:  circuits = 5, "
         "traffic_carried = 6.000000"},
        {message<double>([] { return P::carried::GOS(5, 6.0); }),
         "Offered Traffic For Carried Traffic Calculation. Parameters out of range:  circuits "
         "= 5, traffic_carried = 6.000000"},
        {message<int>([] { return P::carried::Required(5, 2.0, -1.0); }),
         "Required Circuits Poisson . Parameters out of range:  circuits = 5, traffic_carried "
         "= 2.000000, dgos = -1.000000"},
        // Not a number, or infinite.
        {message<double>([nan] { return EB::offered::GOS(5, nan); }),
         "Grade of service calculation. Parameters out of range:  circuits=5, offered "
         "traffic=nan"},
        {message<int>([] { return EB::offered::Circuits(0.01, INFINITY); }),
         "Circuits calculation. Parameters out of range:  gos=0.010000, offered traffic=inf"},
        {message<int>([nan] { return P::offered::Circuits(nan, 3.0); }),
         "Poisson circuits calculation. Parameters out of range: gos=nan, offered "
         "traffic=3.000000"},
        {message<double>([nan] { return P::offered::Offered(5, nan); }),
         "Poisson traffic offered calculation. Parameters out of range:  circuits=5, gos=nan"},
        {message<double>([nan] { return EB::carried::Offered(5, nan); }),
         "Offered Traffic For Carried Traffic Calculation. Parameters out of range:  circuits "
         "= 5, traffic_carried = nan"},
        {message<int>([] { return EB::carried::Required(5, 2.0, INFINITY); }),
         "Circuits For Required Circuits Calculation. Parameters out of range:  circuits = 5, "
         "traffic_carried = 2.000000, design_gos = inf"},
        // Answers beyond a million circuits, and searches over more than a million.
        {message<int>([] { return EB::offered::Circuits(0.01, 2.0e6); }),
         "Circuits calculation. Parameters out of range:  gos=0.010000, offered "
         "traffic=2000000.000000"},
        {message<int>([] { return P::offered::Circuits(0.5, 1.0e300); }),
         "Poisson circuits calculation. Parameters out of range: gos=0.500000, offered "
         "traffic=" +
             std::to_string(1.0e300)},
        {message<double>([] { return EB::offered::GOS(2000000000, 1.5e6); }),
         "Grade of service calculation. Parameters out of range:  circuits=2000000000, offered "
         "traffic=1500000.000000"},
        {message<double>([] { return EB::offered::Offered(1000001, 0.01); }),
         "Traffic offered calculation. Parameters out of range:  circuits=1000001, "
         "gos=0.010000"},
        {message<double>([] { return EB::carried::GOS(2000000, 5.0); }),
         "GOS For Carried GOS Calculation. Parameters out of range:  circuits = 2000000, "
         "traffic_carried = 5.000000"},
        // A full group of 1000 is offered 9999 x 1000 erlangs: about 10^7 circuits needed.
        {message<int>([] { return EB::carried::Required(1000, 999.9995, 0.01); }),
         "Circuits For Required Circuits Calculation. Parameters out of range:  circuits = "
         "1000, traffic_carried = 999.999500, design_gos = 0.010000"},
        {message<int>([] { return P::carried::Required(1000, 999.9995, 0.01); }),
         "Required Circuits Poisson . Parameters out of range:  circuits = 1000, "
         "traffic_carried = 999.999500, dgos = 0.010000"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected);
}

TEST(TrafficMessages, ResultsShareTheirTextWithCopies) {
    const char* text = nullptr;
    ResultValue<double> copy;
    {
        const ResultValue<double> r = EB::offered::GOS(-1, 5.0);
        copy = r;
        text = r.message;
    }
    ASSERT_TRUE(copy.error);
    EXPECT_EQ(copy.message, text);
    EXPECT_STREQ(copy.message,
                 "Grade of service calculation. Parameters out of range:  circuits=-1, offered "
                 "traffic=5.000000");
    const ResultValue<double> ok = EB::offered::GOS(1, 1.0);
    EXPECT_FALSE(ok.error);
    EXPECT_STREQ(ok.message, "");
}
