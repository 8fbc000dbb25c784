#include "sysutil/timeval.h"

#include <cmath>

#include "kit/time.h"

namespace {

constexpr int64_t kMicro = 1000000;

}  // namespace

int CVTimeVal::getTimeOfDay() {
    const int64_t us = rwClockMicros();
    _sec = us / kMicro;
    _usec = us % kMicro;
    if (_usec < 0) {
        _usec += kMicro;
        --_sec;
    }
    return 0;
}

CVTimeVal CVTimeVal::now() {
    CVTimeVal t;
    t.getTimeOfDay();
    return t;
}

CVTimeVal& CVTimeVal::add(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxSeconds) return *this;
    if (seconds >= 0) {
        const auto whole = static_cast<unsigned long>(seconds);
        const auto micro = static_cast<unsigned long>((seconds - static_cast<double>(whole)) * 1e6);
        return add(whole, micro);
    }
    // A negative amount: the signed whole seconds and microseconds, borrowing a second.
    const auto whole = static_cast<int64_t>(seconds);
    const auto micro = static_cast<int64_t>((seconds - static_cast<double>(whole)) * 1e6);
    _sec += whole;
    _usec += micro;
    while (_usec < 0) {
        _usec += kMicro;
        --_sec;
    }
    return *this;
}

CVTimeVal& CVTimeVal::add(unsigned long seconds, unsigned long microseconds) {
    _usec += static_cast<int64_t>(microseconds % kMicro);
    _sec += static_cast<int64_t>(seconds + microseconds / kMicro);
    if (_usec >= kMicro) {
        ++_sec;
        _usec -= kMicro;
    }
    return *this;
}

CVTimeVal CVTimeVal::subtract(const CVTimeVal& other) const {
    int64_t sec = _sec - other._sec;
    int64_t usec = _usec - other._usec;
    while (usec < 0) {
        usec += kMicro;
        --sec;
    }
    sec += usec / kMicro;
    usec %= kMicro;
    return CVTimeVal(sec, usec);
}

RWEString CVTimeVal::asString() const {
    if (isNull()) return "<invalid>";
    RWEString s(asTime().asString());
    s.appendFormat(".%06lld", static_cast<long long>(_usec));
    return s;
}

RWTime CVTimeVal::asTime() const {
    return RWTime::fromPosix(_sec);
}

void CVTimeVal::fromTime(const RWTime& t) {
    _sec = t.posix();
    _usec = 0;
}

// ---- Stopwatch ----

Stopwatch::Stopwatch(int startNow) {
    if (startNow) start();
}

void Stopwatch::read(timeval& tv) {
    const CVTimeVal now = CVTimeVal::now();
    tv.tv_sec = static_cast<time_t>(now.seconds());
    tv.tv_usec = static_cast<suseconds_t>(now.microseconds());
}

double Stopwatch::timeDifference(timeval* from, timeval* to) {
    if (from->tv_usec > to->tv_usec) {
        to->tv_sec -= 1;
        to->tv_usec += 1000000;
    }
    return static_cast<double>(to->tv_sec - from->tv_sec) +
           static_cast<double>(to->tv_usec - from->tv_usec) / 1000000.0;
}

void Stopwatch::start() {
    if (_running) return;
    read(_start);
    _running = 1;
}

double Stopwatch::stop() {
    if (!_running) return _total;
    read(_stop);
    _running = 0;
    _lapSet = 0;
    timeval stopCopy = _stop;
    _total += timeDifference(&_start, &stopCopy);
    return _total;
}

double Stopwatch::lapse() {
    if (!_running) return _total;
    timeval now{};
    read(now);
    if (!_lapSet) {
        _lapMark = now;
        _lapSet = 1;
        timeval mark = _lapMark;
        return timeDifference(&_start, &mark);
    }
    const timeval previous = _lapMark;
    _lapMark = now;
    timeval from = previous;
    return timeDifference(&from, &now);
}

double Stopwatch::timeElapsed() {
    if (!_running) return _total;
    timeval now{};
    read(now);
    return timeDifference(&_start, &now);
}

RWEString Stopwatch::minutesAndSeconds() {
    const double seconds = lapse();
    const int n = static_cast<int>(seconds + 0.5);
    return RWEString::format("%02d:%02d", n / 60, n % 60);
}

void Stopwatch::reset() {
    _lapSet = 0;
    _total = 0.0;
    _start = timeval{};
    _stop = timeval{};
    if (_running) read(_start);
}
