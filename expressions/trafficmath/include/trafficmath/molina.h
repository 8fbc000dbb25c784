// The Poisson (Molina) blocking shared by the two families of traffic routines.
#pragma once

namespace Molina {

// Up to this traffic e^-A and the partial sums of A^k/k! stay within double range, and
// the plain formula is used.
constexpr double plainLimit = 700.0;

// Beyond the mean the plain formula subtracts two nearly equal numbers; below this result
// it has lost digits (and, far enough out, the whole tail), and the tail is summed from
// scaled terms instead. Above it the plain result is kept as it was.
constexpr double plainFloor = 1e-3;

// 1 - e^-a * sum_{k<m} a^k/k! for integral m >= 1 and finite a >= 0, not clamped at 0.
// Above plainLimit, and where the plain result beyond the mean falls below plainFloor, the
// tail is summed from scaled terms instead.
double blocking(double m, double a);

// Whether a plain result p for m circuits at traffic a is replaced by the scaled tail.
inline bool plainLosesTail(double p, double m, double a) {
    return p < plainFloor && m > a;
}

}  // namespace Molina
