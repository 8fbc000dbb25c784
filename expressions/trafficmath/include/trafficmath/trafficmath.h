// Traffic formulas beyond Erlang B and Poisson: Erlang C delays, the Kaufman-Roberts
// multi-rate loss model, and Engset and binomial grade of service for finite sources.
// Every operation checks its parameters and answers a ResultValue; none throws, writes
// output or keeps state, so any thread may call any of them.
//
// Definitions (traffic in erlangs, times in one unit of the caller's choice):
//
// Erlang C is the M/M/c queue: c circuits, offered traffic a, mean holding time h,
// calls wait for a free circuit in an unlimited queue served in order of arrival.
//   C(c, a)      probability that a call waits: c B / (c - a (1 - B)), B the Erlang-B
//                value B(c, a); 1 when a >= c (an overloaded system queues every call)
//   P(W > d)     probability that a call waits longer than d: C e^(-(c - a) d / h)
//   mean delay of all calls:      C h / (c - a)
//   mean delay of delayed calls:  h / (c - a)
// Both mean delays are unbounded when a >= c, which is an error.
//
// Kaufman-Roberts: a link of C bandwidth units shared by classes k with bandwidth b_k
// units (the service class) and offered traffic a_k. With q(0) = 1, q(j < 0) = 0 and
//   j q(j) = sum_k a_k b_k q(j - b_k)  for j = 1 .. C,
// the share of occupancy states is q(j) / sum_{i <= C} q(i), and the blocking of class k
// is the share of states j with C - b_k < j <= C (no room left for b_k more units).
// A class of bandwidth 0 is never blocked; one wider than the link is always blocked.
//
// Engset time congestion: N servers, S sources, offered traffic beta per idle source:
//   E = C(S, N) beta^N / sum_{j=0..N} C(S, j) beta^j   (0 when N > S).
// Binomial grade of service (lost calls held): each of the S sources is busy with
// probability a (its traffic), independently; a calling source is blocked when at least
// N of the other S - 1 sources are busy: sum_{k=N..S-1} C(S-1, k) a^k (1 - a)^(S-1-k).
//
// Parameters that are not finite numbers are out of range everywhere. Circuit counts,
// capacities and sources are bounded by TrafficLimits::maxCircuits, so that every search
// ends and every table stays small; a search that would pass the bound is an error.
#pragma once

#include <vector>

#include "trafficmath/resultvalue.h"

class TrafficErlangC {
  public:
    // c circuits, a offered traffic, d acceptable delay, h mean holding time (d >= 0,
    // h > 0, 1 <= c <= maxCircuits, a >= 0).
    struct DelayProbability {
        // C(c, a); d and h are checked but not used.
        static ResultValue<double> Acceptable(const int c, const double a, const double d,
                                              const double h);
        // P(W > d).
        static ResultValue<double> Unacceptable(const int c, const double a, const double d,
                                                const double h);
    };
    struct Delay {
        static ResultValue<double> All(const int c, const double a, const double d, const double h);
        static ResultValue<double> Delayed(const int c, const double a, const double d,
                                           const double h);
    };
    // The greatest offered traffic whose P(W > d) on c circuits is at most q (0 < q <= 1),
    // to a relative precision of 1e-12; c itself when q is 1.
    static ResultValue<double> Offered(const int c, const double q, const double d, const double h);
    // A delay system loses no call, so the critical carried traffic equals the offered.
    static ResultValue<double> Carried(const int c, const double q, const double d, const double h);
    // The fewest circuits (more than the traffic) whose P(W > d) is at most q (0 < q <= 1).
    static ResultValue<int> Circuits(double carried, double q, double d, double h);
};

class CvKaufmanRoberts {
  public:
    // Class i has service class (bandwidth) classes[i] and traffic traffic[i]; both arrays
    // are copied. A negative n means no class.
    CvKaufmanRoberts(const int n, const int* classes, const double* traffic);
    // n classes of bandwidth 0 and traffic 0, to be described by setTraffic.
    explicit CvKaufmanRoberts(const int n);

    // Describes class i; an index outside 0 .. n-1 is ignored.
    void setTraffic(int i, double traffic, int serviceClass);
    // True when there is at least one class and every class has a traffic and a bandwidth
    // from 0 to maxCircuits. The operations fail on invalid descriptions.
    bool verifyClasses() const;

    // The least capacity (0 .. maxCircuits) at which the blocking of class i is below p.
    ResultValue<int> MinC(int i, double p) const;
    // The least capacity at which the blocking of every class is below p.
    ResultValue<int> AllC(double p) const;
    // The blocking of class i on a link of capacity 0 .. maxCircuits.
    ResultValue<double> PB(int i, const int capacity) const;
    // The greatest blocking over all classes on a link of that capacity.
    ResultValue<double> MaxPB(const int capacity) const;

  private:
    ResultValue<int> search(int i, double p) const;
    ResultValue<double> blocking(int i, int capacity) const;

    std::vector<int> _bandwidth;
    std::vector<double> _traffic;
};

namespace GOS {
namespace Engset {
// Time congestion for servers >= 0, sources from 1 to maxCircuits, traffic per idle
// source >= 0.
ResultValue<double> GOS(int servers, int sources, double traffic);
}  // namespace Engset
namespace Binomial {
// Blocking of a calling source for servers >= 0, sources from 1 to maxCircuits, and a
// traffic per source from 0 to 1.
ResultValue<double> GOS(int servers, int sources, double traffic);
}  // namespace Binomial
}  // namespace GOS
