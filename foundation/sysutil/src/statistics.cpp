#include "sysutil/statistics.h"

#include <cmath>
#include <cstdlib>

#include "kitext/exception.h"

int st_random_int(int low, int high) {
    const double r = std::rand();
    const double span = static_cast<double>(high) - static_cast<double>(low);
    return static_cast<int>(std::trunc(low + span * r / RAND_MAX));
}

float gammln(float xx) {
    static const double cof[6] = {76.18009173,  -86.50532033,   24.01409822,
                                  -1.231739516, 0.120858003e-2, -0.536382e-5};
    double x = xx - 1.0;
    double tmp = x + 5.5;
    tmp -= (x + 0.5) * std::log(tmp);
    double ser = 1.0;
    for (double c : cof) {
        x += 1.0;
        ser += c / x;
    }
    return static_cast<float>(-tmp + std::log(2.50662827465 * ser));
}

float betacf(float a, float b, float x) {
    const int itmax = 100;
    const double eps = 3.0e-7;
    float bm = 1.0f, az = 1.0f, am = 1.0f;
    const float qab = a + b;
    const float qap = a + 1.0f;
    const float qam = a - 1.0f;
    float bz = static_cast<float>(1.0 - qab * x / qap);
    for (int m = 1; m <= itmax; ++m) {
        const float em = static_cast<float>(m);
        const float tem = em + em;
        float d = em * (b - em) * x / ((qam + tem) * (a + tem));
        const float ap = az + d * am;
        const float bp = bz + d * bm;
        d = -(a + em) * (qab + em) * x / ((qap + tem) * (a + tem));
        const float app = ap + d * az;
        const float bpp = bp + d * bz;
        const float aold = az;
        am = ap / bpp;
        bm = bp / bpp;
        az = app / bpp;
        bz = 1.0f;
        if (std::fabs(static_cast<double>(az - aold)) < eps * std::fabs(static_cast<double>(az)))
            return az;
    }
    throw CvException("a or b too big, or ITMAX too small in BETACF");
}

float betai(float a, float b, float x) {
    if (x < 0.0f || x > 1.0f) throw CvException("Bad x in routine BETAI");
    float bt;
    if (x == 0.0f || x == 1.0f)
        bt = 0.0f;
    else
        bt = static_cast<float>(std::exp(gammln(a + b) - gammln(a) - gammln(b) +
                                         a * std::log(static_cast<double>(x)) +
                                         b * std::log(1.0 - x)));
    if (x < (a + 1.0) / (a + b + 2.0)) return bt * betacf(a, b, x) / a;
    return static_cast<float>(1.0 - bt * betacf(b, a, 1.0f - x) / b);
}

void pearsn(float x[], float y[], int n, float* r, float* prob, float* z) {
    const double tiny = 1.0e-20;
    if (!x || !y || !r || !prob || !z) throw CvException("Missing argument in routine PEARSN");
    if (n < 3) throw CvException("Too few points in routine PEARSN");
    float ax = 0.0f, ay = 0.0f;
    for (int j = 1; j <= n; ++j) {
        ax += x[j];
        ay += y[j];
    }
    ax /= n;
    ay /= n;
    float sxx = 0.0f, syy = 0.0f, sxy = 0.0f;
    for (int j = 1; j <= n; ++j) {
        const float xt = x[j] - ax;
        const float yt = y[j] - ay;
        sxx += xt * xt;
        syy += yt * yt;
        sxy += xt * yt;
    }
    if (!(sxx > 0.0f) || !(syy > 0.0f)) throw CvException("Constant data in routine PEARSN");
    float rr = static_cast<float>(sxy / std::sqrt(static_cast<double>(sxx * syy)));
    // Rounding can carry r just past +-1, where the logarithm and root below fail.
    if (rr > 1.0f) rr = 1.0f;
    if (rr < -1.0f) rr = -1.0f;
    *r = rr;
    *z = static_cast<float>(0.5 * std::log((1.0 + rr + tiny) / (1.0 - rr + tiny)));
    const float df = static_cast<float>(n - 2);
    const float t =
        static_cast<float>(rr * std::sqrt(df / ((1.0 - rr + tiny) * (1.0 + rr + tiny))));
    *prob = betai(0.5f * df, 0.5f, df / (df + t * t));
}
