// The Poisson (Molina) blocking shared by the two families of traffic routines.
#pragma once

namespace Molina {

// Up to this traffic e^-A and the partial sums of A^k/k! stay within double range, and
// the plain formula is used.
constexpr double plainLimit = 700.0;

// 1 - e^-a * sum_{k<m} a^k/k! for integral m >= 1 and finite a >= 0, not clamped at 0.
// Above plainLimit the tail is summed from scaled terms instead.
double blocking(double m, double a);

}  // namespace Molina
