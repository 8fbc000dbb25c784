#include "kitext/incrementer.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
unsigned saturate(long long v) {
    if (v < 0) return 0;
    if (v > static_cast<long long>(UINT_MAX)) return UINT_MAX;
    return static_cast<unsigned>(v);
}

constexpr unsigned largestPrime = 4294967291u;
}  // namespace

unsigned BasicIncrementer::increment(unsigned capacity) const {
    return saturate(static_cast<long long>(capacity) + step_);
}

Incrementer* BasicIncrementer::global() {
    static BasicIncrementer* policy = new BasicIncrementer(32);
    return policy;
}

unsigned MultiplyingIncrementer::increment(unsigned capacity) const {
    // Single-precision product, truncated to a signed 32-bit step; products outside that
    // range (and not-a-number) are clamped instead of overflowing.
    const float product = static_cast<float>(capacity) * factor_;
    int step;
    if (std::isnan(product))
        step = 0;
    else if (product >= 2147483647.0f)
        step = INT_MAX;
    else if (product <= -2147483648.0f)
        step = INT_MIN;
    else
        step = static_cast<int>(product);
    if (step <= minStep_) return saturate(static_cast<long long>(capacity) + minStep_);
    return saturate(static_cast<long long>(capacity) + std::min(step, maxStep_));
}

Incrementer* MultiplyingIncrementer::global() {
    static MultiplyingIncrementer* policy = new MultiplyingIncrementer(2.0f, 4096, 4);
    return policy;
}

int PrimeNumber::isPrime(unsigned n) {
    const unsigned root = static_cast<unsigned>(std::sqrt(static_cast<double>(n)));
    if (root <= 2) return n & 1u;
    if ((n & 1u) == 0) return 0;
    // Even divisors cannot divide an odd number; only odd ones are tried.
    for (unsigned d = (root & 1u) ? root : root - 1; d >= 3; d -= 2)
        if (n % d == 0) return 0;
    return 1;
}

unsigned PrimeNumber::next(unsigned n) {
    if (n >= largestPrime) return largestPrime;
    unsigned c = (n & 1u) ? n + 2 : n + 1;
    while (!isPrime(c)) c += 2;
    return c;
}
