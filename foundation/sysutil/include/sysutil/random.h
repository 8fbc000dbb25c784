// CvRandom: the system's seeded random numbers, shareable between threads. Uniform
// numbers by Knuth's subtractive method (modulus 10^9, a table of 55 entries) and
// Poisson deviates drawn from them.
#pragma once

#include "kit/sync.h"

class CvRandom {
  public:
    explicit CvRandom(int seed);
    ~CvRandom();
    CvRandom(const CvRandom&) = delete;
    CvRandom& operator=(const CvRandom&) = delete;

    // Fills the table from the current seed; the seed becomes 1, so a later reset
    // restarts the sequence of seed 1.
    void reset();
    // A uniform number in [0, 1].
    float rand();
    // A Poisson-distributed integer with the given mean; raises CvException for a mean
    // that is not a finite number or too large for the generator's precision.
    int poissonDistribution(float mean);

    // The largest mean poissonDistribution accepts.
    static constexpr float maxPoissonMean = 1.0e6f;

  private:
    void fill();
    // One step of the generator; the caller holds the lock.
    float ran3();

    RWMutexLock lock_;
    int seed_;
    int inext_ = 0;
    int inextp_ = 0;
    int ma_[56] = {};
    float sq_ = 0.0f;
    float alxm_ = 0.0f;
    float g_ = 0.0f;
    float oldm_ = -1.0f;
    bool cached_ = false;  // the cache holds oldm_'s values
};
