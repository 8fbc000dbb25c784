// A wall clock that only moves when the test moves it, in a fixed UTC local zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/time.h"

namespace tvtest {

// Installs the fake clock (the kit layer's clock function) and the UTC zone as the local
// zone for its lifetime; both come back afterwards. The clock starts at the epoch.
class FakeClock {
  public:
    FakeClock();
    // Starts at the given local time.
    FakeClock(unsigned y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void set(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
             int64_t us = 0);
    void advance(double seconds);
    // Microseconds since the epoch.
    static int64_t& micros();

  private:
    RWClockFunc _oldClock;
    const RWZone* _oldZone;
};

// The operating system's zone of the process (TZ, read again with tzset) for its lifetime,
// for the local arithmetic of RWZone::local() while it is the operating system's; the old
// TZ comes back afterwards.
class TimeZone {
  public:
    explicit TimeZone(const char* tz);
    ~TimeZone();
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

  private:
    std::optional<std::string> _old;
};

}  // namespace tvtest
