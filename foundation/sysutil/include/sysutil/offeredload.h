// Offered-load tables: for one key (a number of circuits) an OfferedLoad maps integer
// usage values (scaled grades of service) to Erlang and Poisson offered loads, answered
// by exact row, by clamping or by linear interpolation between rows a step apart.
#pragma once

#include "kit/collectable.h"
#include "kitext/ordered.h"
#include "sysutil/doublevalue.h"

// One row: compares, sorts, hashes and equals by its usage.
class EPUsage : public RWCollectableInt {
  public:
    // A Poisson value of -1.0 means no value.
    EPUsage(int usage, double erlang, double poisson)
        : RWCollectableInt(usage), erlang_(erlang), poisson_(poisson) {}
    ~EPUsage() override;
    int usage() const { return value(); }
    double erlang() const { return erlang_; }
    double poisson() const { return poisson_; }

  private:
    double erlang_;
    double poisson_;
};

// One table, keyed (and compared) by its integer; owns its rows.
class OfferedLoad : public RWCollectableInt {
  public:
    explicit OfferedLoad(int key);
    ~OfferedLoad() override;
    OfferedLoad(const OfferedLoad&) = delete;
    OfferedLoad& operator=(const OfferedLoad&) = delete;

    // Adds a row unless one exists for the usage (the first one wins); the lowest and
    // highest usage and the largest Poisson value are updated in every case.
    void addUsage(int usage, double erlang, double poisson);
    EPUsage* findUsage(int usage) const;
    int min() const { return min_; }
    int max() const { return max_; }

    // The figure at `usage`: the usage itself below the table, the highest row's figure
    // above it, else the row at the step boundary k at or below the usage, or the
    // interpolation between rows k and k + step. A step below 1 counts as 1. Where row k
    // or k + step is missing, the nearest existing row below or above the usage stands
    // in for it. The Poisson value -1.0 reads as "none" (see the definition).
    DoubleValue offeredLoadE(int usage, int step) const;
    DoubleValue offeredLoadP(int usage, int step) const;

  private:
    struct Bracket;
    Bracket bracket(int usage, int step) const;

    RWESortedVector rows_;
    int min_;
    int max_;
    double maxPoisson_;
};
