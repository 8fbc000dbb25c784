// The monotonic clock of the process manager's time limits (the actions' stopwatch, the
// probe's cycle, the restart history), with a seam that lets a test move it.
#pragma once

namespace CvPMClock {

// A reading in seconds.
using Source = double (*)();

// Seconds on the monotonic clock (the installed source when there is one).
double monotonicSeconds();
// Installs a source (null: the operating system's monotonic clock again); the old one.
Source setMonotonicSource(Source source);

}  // namespace CvPMClock

// A stopwatch on CvPMClock::monotonicSeconds(): the elapsed seconds since start().
class CvPMStopwatch {
  public:
    void start();
    int running() const { return _running; }
    // 0 before start().
    double elapsed() const;

  private:
    double _begun = 0.0;
    int _running = 0;
};
