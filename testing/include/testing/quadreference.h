// Expected values for the traffic tests, computed from the textbook definitions in
// quadruple precision (113-bit mantissa, exponents to 1e4932), independently of the
// recurrences and scaled sums of the code under test.
#pragma once

#include <quadmath.h>

#include <vector>

__extension__ typedef __float128 quad;  // a GNU type: -Wpedantic would refuse it

namespace QuadReference {

// ln Pr[X = k] for X Poisson with mean a.
inline quad logPoisson(int k, quad a) {
    return k * logq(a) - a - lgammaq(k + 1);
}

// Pr[X >= n] for X Poisson with mean a: the terms summed outward from the mode, each
// computed from its logarithm.
inline quad poissonTail(int n, quad a) {
    if (n <= 0) return 1;
    if (a == 0) return 0;
    const bool upper = n > a;
    quad sum = 0;
    if (upper) {
        for (int k = n;; ++k) {
            const quad t = expq(logPoisson(k, a));
            sum += t;
            if (k > a + 10 && t < sum * quad(1e-40)) break;
        }
        return sum;
    }
    for (int k = n - 1; k >= 0; --k) {
        const quad t = expq(logPoisson(k, a));
        sum += t;
        if (t < sum * quad(1e-40)) break;
    }
    return 1 - sum;
}

// The fewest circuits n >= 1 whose Poisson tail at a is g or less, by bisection over n
// (the tail falls as n grows).
inline int poissonCircuits(quad g, quad a) {
    int lo = 0, hi = 1;
    while (poissonTail(hi, a) > g) {
        lo = hi;
        hi *= 2;
    }
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (poissonTail(mid, a) > g) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return hi;
}

// Erlang B from 1/B = sum_{j=0..n} n! / ((n-j)! a^j).
inline quad erlangB(int n, quad a) {
    quad sum = 1;
    quad t = 1;
    for (int j = 1; j <= n; ++j) {
        t = t * (n - j + 1) / a;
        sum += t;
    }
    return 1 / sum;
}

// The fewest circuits n >= 1 with B(n, a) <= g, stepping 1/B(n) = 1 + (n/a) / B(n-1).
inline int erlangCircuits(quad g, quad a) {
    int n = 1;
    for (quad inverse = 1 + 1 / a; 1 / inverse > g; ++n) inverse = 1 + inverse * (n + 1) / a;
    return n;
}

// The carried traffic a (1 - B(n, a)).
inline quad erlangCarried(int n, quad a) {
    return a * (1 - erlangB(n, a));
}

// Erlang C: (a^c/c! c/(c-a)) / (sum_{k<c} a^k/k! + a^c/c! c/(c-a)), all relative to the
// largest term.
inline quad erlangC(int c, quad a) {
    std::vector<quad> logs;
    for (int k = 0; k < c; ++k) logs.push_back(k * logq(a) - lgammaq(k + 1));
    const quad last = c * logq(a) - lgammaq(c + 1) + logq(quad(c) / (c - a));
    quad top = last;
    for (quad l : logs) top = l > top ? l : top;
    quad sum = 0;
    for (quad l : logs) sum += expq(l - top);
    const quad waiting = expq(last - top);
    return waiting / (sum + waiting);
}

// The x in [lo, hi] where an increasing f reaches y, by bisection to 1e-12 relative.
template <class F>
quad solveIncreasing(F f, quad y, quad lo, quad hi) {
    while (hi - lo > quad(1e-12) * hi) {
        const quad mid = (lo + hi) / 2;
        if (f(mid) < y) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2;
}

}  // namespace QuadReference
