// StopwatchRun: starts a stopwatch and stops it when the scope ends, also by an exception.
#pragma once

#include "sysutil/timeval.h"

class StopwatchRun {
  public:
    explicit StopwatchRun(Stopwatch& watch) : _watch(watch) { _watch.start(); }
    ~StopwatchRun() { _watch.stop(); }
    StopwatchRun(const StopwatchRun&) = delete;
    StopwatchRun& operator=(const StopwatchRun&) = delete;

  private:
    Stopwatch& _watch;
};
