// CVTimeVal: seconds since 1970-01-01 UTC (or a duration) plus microseconds, with
// arithmetic, comparison and a text form. Stopwatch: elapsed time in seconds.
// Both fields are 64-bit, so values and millisecond counts do not wrap.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "kitext/rwestring.h"

class RWTime;

class CVTimeVal {
  public:
    CVTimeVal() = default;  // the null value: no time at all
    CVTimeVal(int64_t seconds, int64_t microseconds) : _sec(seconds), _usec(microseconds) {}

    int64_t seconds() const { return _sec; }
    int64_t microseconds() const { return _usec; }
    bool isNull() const { return _sec == 0 && _usec == 0; }
    void setNull() { _sec = _usec = 0; }

    // Reads the current time (the kit clock); 0 on success.
    int getTimeOfDay();
    static CVTimeVal now();

    // The largest amount of seconds add(double) takes; a larger one leaves the time as it is.
    static constexpr double maxSeconds = 9e15;

    // Adds seconds with a fraction; a negative amount subtracts.
    CVTimeVal& add(double seconds);
    CVTimeVal& add(unsigned long seconds, unsigned long microseconds);
    // This minus other; negative when other is later.
    CVTimeVal subtract(const CVTimeVal& other) const;

    // "<invalid>" for the null value, else the kit's default local text, "." and six
    // digits of microseconds.
    RWEString asString() const;
    int64_t toMsec() const { return _sec * 1000 + _usec / 1000; }
    RWTime asTime() const;
    void fromTime(const RWTime& t);

    friend bool operator==(const CVTimeVal& a, const CVTimeVal& b) {
        return a._sec == b._sec && a._usec == b._usec;
    }
    friend bool operator!=(const CVTimeVal& a, const CVTimeVal& b) { return !(a == b); }
    friend bool operator<(const CVTimeVal& a, const CVTimeVal& b) {
        return a._sec != b._sec ? a._sec < b._sec : a._usec < b._usec;
    }
    friend bool operator>(const CVTimeVal& a, const CVTimeVal& b) { return b < a; }
    friend bool operator<=(const CVTimeVal& a, const CVTimeVal& b) { return !(b < a); }
    friend bool operator>=(const CVTimeVal& a, const CVTimeVal& b) { return !(a < b); }

  private:
    int64_t _sec = 0;
    int64_t _usec = 0;  // 0 to 999999 after every operation
};

class Stopwatch {
  public:
    explicit Stopwatch(int startNow = 0);

    void start();
    double stop();  // the total of all runs
    double lapse();
    double timeElapsed();
    // The lapse() value rounded to whole seconds as "%02d:%02d" minutes and seconds.
    RWEString minutesAndSeconds();
    void reset();
    int running() const { return _running; }

    // to - from in seconds; a borrowed second is written back into `to`.
    static double timeDifference(timeval* from, timeval* to);

  private:
    static void read(timeval& tv);

    timeval _start{};
    timeval _stop{};
    timeval _lapMark{};
    int _running = 0;
    int _lapSet = 0;
    double _total = 0.0;
};
