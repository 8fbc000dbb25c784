// Test helpers: a wall clock that only moves when told, and a timer server that fires
// only when the test calls timerExpired().
#pragma once

#include <memory>

#include "kit/time.h"
#include "sysutil/timer.h"

namespace fake {

inline int64_t& micros() {
    static int64_t now = 0;
    return now;
}
inline int64_t clock() {
    return micros();
}

// Installs the fake clock at a local time in a fixed UTC zone for the test's lifetime.
class Clock {
  public:
    Clock() : old_(rwSetClock(clock)), oldZone_(RWZone::local(&RWZone::utc())) {}
    ~Clock() {
        rwSetClock(old_);
        RWZone::local(oldZone_);
    }
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    void set(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
             int64_t us = 0) {
        micros() = RWTime(RWDate(d, mo, y), h, mi, s).posix() * 1000000 + us;
    }
    void advance(double seconds) { micros() += static_cast<int64_t>(seconds * 1e6); }
    CVTimeVal now() const { return CVTimeVal::now(); }

  private:
    RWClockFunc old_;
    const RWZone* oldZone_;
};

class Server : public TimerServer {
  public:
    static Server* make() {
        std::shared_ptr<Server> s(new Server);
        install(s);
        return s.get();
    }
    CVTimeVal alarm;
    int alarms = 0;

  protected:
    void setAlarm(const CVTimeVal& when) override {
        alarm = when;
        ++alarms;
    }
};

}  // namespace fake
