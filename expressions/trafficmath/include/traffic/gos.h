// Erlang-B and Poisson dimensioning of a group of circuits: grade of service, circuits
// for a grade of service, offered traffic and capacity, asked from the offered or from
// the carried traffic. Traffic is in erlangs, a grade of service a fraction from 0 to 1.
//
// Every operation is a pure function: it checks its parameters (an out-of-range or
// non-finite one gives an error result with the operation's message) and computes only
// when they pass. Special answers (-1, 0, 9999 x circuits) are values, not errors.
//
// Work is bounded: operations that search (circuits, offered traffic, anything asked from
// carried traffic) accept at most TrafficLimits::maxCircuits circuits and answer at most
// that many; beyond it they report their out-of-range message. The Erlang-B grade of
// service refuses only circuits and traffic both above the bound.
#pragma once

#include "trafficmath/resultvalue.h"

namespace GOS {

namespace ErlangB {
namespace offered {
ResultValue<double> GOS(int N, double A);
ResultValue<int> Circuits(double g, double A);
ResultValue<double> Offered(int N, double g);
ResultValue<double> Capacity(int N, double g);
}  // namespace offered
namespace carried {
ResultValue<double> Offered(int N, double C);
ResultValue<double> GOS(int N, double C);
ResultValue<int> Required(int N, double C, double d);
}  // namespace carried
}  // namespace ErlangB

namespace Poisson {
namespace offered {
ResultValue<double> GOS(int N, double A);
ResultValue<int> Circuits(double g, double A);
ResultValue<double> Offered(int N, double g);
ResultValue<double> Capacity(int N, double g);
}  // namespace offered
namespace carried {
ResultValue<double> Offered(int N, double C);
ResultValue<double> GOS(int N, double C);
ResultValue<int> Required(int N, double C, double d);
}  // namespace carried
}  // namespace Poisson

}  // namespace GOS
