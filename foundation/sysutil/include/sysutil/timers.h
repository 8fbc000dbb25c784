// The concrete timers: at a clock time of day, at a fixed interval, and at the minutes
// and hours of a two-field cron specification (or every N minutes). All clock
// arithmetic is in the kit's local zone.
#pragma once

#include <vector>

#include "kit/cstring.h"
#include "sysutil/timer.h"

class RWTime;

class AtTimer : public Timer {
  public:
    AtTimer(int repeat, TimerListener* listener, int start);  // 00:00:00
    AtTimer(unsigned long hour, unsigned long minute, unsigned long second, int repeat,
            TimerListener* listener, int start);
    AtTimer(const RWTime& t, int repeat, TimerListener* listener, int start);
    ~AtTimer() override;

    // Hour mod 24, minute and second mod 60; does not re-arm.
    void setHMS(unsigned long hour, unsigned long minute, unsigned long second);
    // The next occurrence of the clock time that is later than now.
    void setNextTime() override;

  private:
    unsigned _hour = 0;
    unsigned _minute = 0;
    unsigned _second = 0;
    int _repeat;
};

class IntervalTimer : public Timer {
  public:
    // Valid when `seconds` is above 0.5.
    IntervalTimer(double seconds, int repeat, TimerListener* listener, int start);
    ~IntervalTimer() override;

    int isValid() const override;
    // Now plus the interval.
    void setNextTime() override;

  protected:
    int _valid;
    double _interval;
    int _repeat;
};

class CronTimer : public IntervalTimer {
  public:
    explicit CronTimer(RWCString specification, TimerListener* listener);
    ~CronTimer() override;

    // "minutes hours" (each "*" or a list of numbers and N-M ranges), or a plain number
    // of minutes. Arms the timer when valid; returns the validity.
    int init(RWCString specification);
    // One field into a set of `set.size()` bits; 1 on success.
    static int parse(std::vector<bool>& set, RWCString field);

    int isValid() const override;
    // The start of the next matching minute (never the current one).
    void setNextTime() override;

  private:
    int _cronMode = 0;
    int _cronValid = 0;
    std::vector<bool> _hours = std::vector<bool>(24);
    std::vector<bool> _minutes = std::vector<bool>(60);
};
