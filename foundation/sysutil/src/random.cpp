#include "sysutil/random.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "kitext/exception.h"
#include "sysutil/statistics.h"

namespace {
constexpr int MBIG = 1000000000;
constexpr int MSEED = 161803398;
constexpr double FAC = 1.0e-9;
constexpr double PI = 3.141592654;
}  // namespace

CvRandom::CvRandom(int seed) : seed_(seed) {
    reset();
}

CvRandom::~CvRandom() = default;

void CvRandom::reset() {
    RWMutexLock::LockGuard guard(lock_);
    fill();
}

void CvRandom::fill() {
    // |seed| taken in 64 bits (|INT_MIN| fits) and reduced below the modulus, so the
    // table starts inside [0, MBIG) for every seed; seeds up to MSEED are unchanged.
    const long long magnitude = std::llabs(static_cast<long long>(seed_)) % MBIG;
    int mj = static_cast<int>(MSEED - magnitude);
    if (mj < 0) mj += MBIG;
    ma_[55] = mj;
    int mk = 1;
    for (int i = 1; i <= 54; ++i) {
        const int ii = (21 * i) % 55;
        ma_[ii] = mk;
        mk = mj - mk;
        if (mk < 0) mk += MBIG;
        mj = ma_[ii];
    }
    for (int k = 1; k <= 4; ++k)
        for (int i = 1; i <= 55; ++i) {
            ma_[i] -= ma_[1 + (i + 30) % 55];
            if (ma_[i] < 0) ma_[i] += MBIG;
        }
    inext_ = 0;
    inextp_ = 31;
    seed_ = 1;
    oldm_ = -1.0f;
    cached_ = false;
}

float CvRandom::ran3() {
    if (++inext_ == 56) inext_ = 1;
    if (++inextp_ == 56) inextp_ = 1;
    int mj = ma_[inext_] - ma_[inextp_];
    if (mj < 0) mj += MBIG;
    ma_[inext_] = mj;
    return static_cast<float>(mj * FAC);
}

float CvRandom::rand() {
    RWMutexLock::LockGuard guard(lock_);
    return ran3();
}

int CvRandom::poissonDistribution(float mean) {
    // A mean that is not a number would never pass the rejection test below, and above
    // about a million the single-precision exponent loses the accuracy the test needs.
    if (!std::isfinite(mean) || mean > maxPoissonMean)
        throw CvException("CvRandom::poissonDistribution(): mean out of range");
    RWMutexLock::LockGuard guard(lock_);
    float em;
    if (static_cast<double>(mean) < 12.0) {
        if (!cached_ || mean != oldm_) {
            cached_ = true;
            oldm_ = mean;
            g_ = static_cast<float>(std::exp(-static_cast<double>(mean)));
        }
        em = -1.0f;
        float t = 1.0f;
        do {
            em = static_cast<float>(em + 1.0);
            t *= ran3();
        } while (t > g_);
    } else {
        if (!cached_ || mean != oldm_) {
            cached_ = true;
            oldm_ = mean;
            sq_ = static_cast<float>(std::sqrt(2.0 * mean));
            alxm_ = static_cast<float>(std::log(static_cast<double>(mean)));
            g_ = mean * alxm_ - gammln(mean + 1.0f);
        }
        float t;
        do {
            float y;
            do {
                y = static_cast<float>(std::tan(PI * ran3()));
                em = sq_ * y + mean;
            } while (em < 0.0f);
            em = std::floor(em);
            t = static_cast<float>(
                0.9 * (1.0 + y * y) *
                std::exp(static_cast<double>(em * alxm_ - gammln(em + 1.0f) - g_)));
        } while (ran3() > t);
    }
    return em >= 2147483647.0f ? INT_MAX : static_cast<int>(em);
}
