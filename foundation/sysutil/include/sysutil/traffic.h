// Traffic: the offered-load tables an installation supplies in the data file named by
// CV_OFFEREDLOAD, one table per circuit count, with the band look-ups of the Erlang B
// and Poisson models.
//
// The data file holds decimal integers separated by white space, four to a record:
// circuit count, grade of service x 100, Erlang B load and Poisson load in hundredths
// of an Erlang (Poisson -1: not available).
#pragma once

#include "kitext/ordered.h"
#include "kitext/rwestring.h"
#include "sysutil/doublevalue.h"

class OfferedLoad;

class Traffic {
  public:
    // Reads the file named by CV_OFFEREDLOAD; without the variable it writes a warning
    // line to the standard output and keeps empty tables. Never fails.
    Traffic();
    virtual ~Traffic();
    Traffic(const Traffic&) = delete;
    Traffic& operator=(const Traffic&) = delete;

    // The offered load in Erlang, or null (outside the bands, no table, bad arguments).
    DoubleValue offeredLoadE(int circuits, double gradeOfService) const;
    DoubleValue offeredLoadP(int circuits, double gradeOfService) const;
    // The table of that circuit count, or null; it stays owned by the Traffic.
    OfferedLoad* offeredLoad(int circuits) const;
    void addLoad(int circuits, int key, double erlang, double poisson);
    // Reads a data file into the tables; reading stops at the first token that is not an
    // integer, with a message naming the file.
    void buildOfferedLoads(RWEString path);
    DoubleValue calcE(int key, int circuits, int step, int first, int last) const;
    DoubleValue calcP(int key, int circuits, int step, int first, int last) const;

    // The number of records read; non-zero means tables are available.
    int records() const { return records_; }

  private:
    using Calc = DoubleValue (Traffic::*)(int, int, int, int, int) const;
    // The band look-up of one model, scaled from hundredths to Erlang.
    DoubleValue lookup(int circuits, double gradeOfService, int lastBand, Calc calc) const;

    int records_ = 0;
    RWESortedVector tables_;
};
