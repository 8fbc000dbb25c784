// Probabilities of the Poisson and binomial distributions, accurate to a few units in the
// last place over the whole double range (no overflow for large means or counts). They
// follow C. Loader's saddle-point expansion, which avoids subtracting large logarithms.
#pragma once

namespace TrafficDistributions {

// Pr[X = k] for X Poisson with mean lambda (k >= 0 integral, lambda >= 0 finite).
double poissonProbability(double k, double lambda);

// Pr[X >= m] for X Poisson with mean lambda (m integral, lambda >= 0 finite); 1 for m <= 0.
// Sums the terms outward from the larger end, so small tails keep their relative accuracy.
// At most maxTerms terms are added, which covers every mean up to about 1e12.
double poissonTail(double m, double lambda);

// Pr[X = k] for X binomial with n trials of success probability p (0 <= k <= n, 0 <= p <= 1).
double binomialProbability(double k, double n, double p);

constexpr double maxTerms = 1.0e7;

}  // namespace TrafficDistributions
