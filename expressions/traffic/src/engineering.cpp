// The engineering routines of the carried-blocking family.
#include <algorithm>
#include <cmath>

#include "engineering.h"
#include "trafficmath/molina.h"
#include "traffic/carriedblocking.h"

namespace {

// Cuts x towards zero to `scale` (10^decimals); a value too large to carry that many
// decimals is left as it is.
double cut(double x, double scale) {
    const double scaled = x * scale;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 0x1p52) return x;
    return std::trunc(scaled) / scale;
}

// ln Gamma(z) for z > 0 by Stirling's series, shifted up to at least 10 first.
double logGamma(double z) {
    double w = z;
    int k = 0;
    if (z < 10.0) {
        k = static_cast<int>(std::trunc(11.0 - z));
        w = z + k;
    }
    const double y = 1.0 / (w * w);
    const double series =
        (((0.000841750841750842 * y - 0.000595238095238095) * y + 0.000793650793650794) * y -
         0.00277777777777778) *
            y +
        0.0833333333333334;
    double lg = (w - 0.5) * std::log(w) - w + 0.918938533204673 + series / w;
    for (int j = 0; j < k; ++j) lg -= std::log(z + j);
    return lg;
}

}  // namespace

double Eng_inverse_b(double n, double A) {
    if (!(n > 0.0)) return 1.0;
    if (!(A > 0.0)) return 1.0e30;
    if (A < n + 1.0) {
        // n! e^A / A^n less the tail sum of A^j / ((n+1)(n+2)...(n+j)).
        const double l = logGamma(n + 1.0) + A - n * std::log(A);
        double t = 1.0;
        double s = 0.0;
        for (int j = 1; j <= 50; ++j) {
            t = t * A / (n + j);
            s = s + t;
            if (t <= 1.0e-12) break;
        }
        return cut(std::exp(l) - s, 1.0e5);
    }
    // Continued fraction of the incomplete gamma function, Wallis form, renormalised.
    double k = 0.0, s = -n, fac = 1.0, g = 0.0;
    double p = A, q = A, r = A, d = A - n;
    for (int step = 0; step < 50; ++step) {
        k = k + 1.0;
        s = s + 1.0;
        const double q1 = (q * k + p * A) * fac;
        const double r1 = (r * k + d * A) * fac;
        const double p1 = q1 + p * s * fac;
        const double d1 = r1 + d * s * fac;
        const double previous = g;
        if (d1 != 0.0) {
            fac = 1.0 / d1;
            g = p1 * fac;
        }
        p = p1;
        q = q1;
        r = r1;
        d = d1;
        if (std::fabs(g - previous) <= 1.0e-12) break;
    }
    return cut((g + q / r) * 0.5, 1.0e8);
}

double Eng_offered_for_carried(double n, double c) {
    c = std::min(c, n - 0.0001);
    double A = c * (1.0 + 1.0 / (n * (n - c)));
    for (int step = 0; step < 25; ++step) {
        const double R = Eng_inverse_b(n, A);
        const double delta = (c * R - A * (R - 1.0)) / ((R - 1.0) - ((n - A) * R + A) / R);
        A = A + delta;
        if (std::fabs(delta / A) < 0.001) return A;
    }
    return 100000.0;
}

float Eng_p_of_b(double n, double c100, double) {
    const double c = c100 / 100.0;
    if (!(c > 0.0)) return 0.0f;
    if (c >= n) return 1.0f;
    return static_cast<float>(1.0 / Eng_inverse_b(n, Eng_offered_for_carried(n, c)));
}

double Eng_poisson_carried(double m, double A, float& p) {
    p = static_cast<float>(Molina::blocking(std::max(m, 1.0), A));
    return A * (1.0 - p);
}

float Eng_p_of_b_p(double n, double c100, double) {
    const double c = c100 / 100.0;
    const double m = std::trunc(n + 0.5);
    if (!(c > 0.0)) return 0.0f;
    if (c >= n) return 1.0f;
    float p = 0.0f;
    const double tol = c * 0.001;
    double x = std::fabs(n - c) < 0.0001 ? c + c / 0.0001 : c + c / (n - c);
    double h = Eng_poisson_carried(m, x, p);
    if (std::fabs(h - c) < tol) return p;
    double lo = 0.0;
    while (h < c) {
        lo = x;
        const double previous = x;
        x = std::min(2.0 * x, n);
        if (previous >= n) return 1.0f;
        h = Eng_poisson_carried(m, x, p);
        if (std::fabs(h - c) < tol) return p;
    }
    double hi = x;
    for (int step = 0; step < 50; ++step) {
        const double mid = (hi + lo) * 0.5;
        h = Eng_poisson_carried(m, mid, p);
        if (std::fabs(h - c) < tol) return p;
        if (h <= c) {
            lo = mid;
        } else {
            hi = mid;
        }
        if (std::fabs(hi - lo) <= tol) return p;
    }
    return p;
}

double Eng_poisson_gos(double n, double A100) {
    const double A = A100 / 100.0;
    const double m = std::trunc(n + 0.5);
    if (!(A > 0.0)) return 0.0;
    if (A >= n) return 1.0;
    return Molina::blocking(std::max(m, 1.0), A);
}

double Eng_cap_b(double n, double g) {
    if (n == 0.0) return 0.0;
    if (!(g > 0.0)) return 0.0;
    if (g >= 0.9999) return 100.0 * n;
    double np, x;
    if (n > 1.0) {
        np = n;
        x = n / (1.0 - g) - 1.0;
    } else {
        np = n + 1.0;
        x = n / (1.0 - g);
    }
    for (int step = 0; step < 50; ++step) {
        const double B = 1.0 / Eng_inverse_b(n, x);
        const double delta = x * (g - B) / (B * (np - x + x * B));
        x = x + delta;
        if (std::fabs(delta / x) <= 1.0e-7) break;
    }
    return 100.0 * x;
}

double Eng_cap_p(double n, double g) {
    if (n == 0.0) return 0.0;
    if (!(g > 0.0)) return 0.0;
    if (g >= 1.0) return 100.0 * n;
    double lo = 0.0;
    double hi = 100.0 * n;
    for (int step = 0; step < 50; ++step) {
        const double mid = (hi + lo) * 0.5;
        if (std::fabs(mid - hi) < 0.005) return mid;
        const double P = Eng_poisson_gos(n, mid);
        if (std::fabs(g - P) <= g * 0.05) return mid;
        if (g < P) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return 0.0;
}

double Eng_eng_cap(double n, double g, int poisson) {
    return poisson != 0 ? Eng_cap_p(n, g) : Eng_cap_b(n, g);
}
