// Where a rule that counts seconds takes the time from: the steady clock, or a clock a test
// sets and moves on itself, so that a flood of many seconds is played in milliseconds.
#pragma once

#include <atomic>
#include <chrono>

namespace kitext {

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;

class TimeSource {
  public:
    virtual ~TimeSource() = default;
    virtual Instant now() const = 0;
};

// The steady clock; lives for the whole program.
const TimeSource& steadyTime();

// A clock that stands still until it is moved; safe to read from several threads.
class ManualTime : public TimeSource {
  public:
    explicit ManualTime(Instant start = SteadyClock::now()) : _now(start.time_since_epoch().count()) {}
    Instant now() const override { return Instant(SteadyClock::duration(_now.load())); }
    void advance(SteadyClock::duration by) { _now.fetch_add(by.count()); }
    void set(Instant at) { _now.store(at.time_since_epoch().count()); }

  private:
    std::atomic<SteadyClock::rep> _now;
};

}  // namespace kitext
