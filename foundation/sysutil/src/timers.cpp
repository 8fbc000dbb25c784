#include "sysutil/timers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "kit/regexp.h"
#include "kit/time.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

CvEnvironment timerTrace("TIMER_TRACE");

void traceNextTime(const char* function, const CVTimeVal& next) {
    if (timerTrace.intValue() >= 2)
        CvTraceStatic::output(function, (RWCString("nextTime = ") + next.asString()).data());
}

void traceEntry(const char* function) {
    if (timerTrace.intValue() >= 3) CvTraceStatic::output(function, "");
}

// A decimal number as "%d" reads it (leading blanks, a sign); false when none converts.
bool readNumber(const char*& p, long& value) {
    // Beyond int: -1 below, LONG_MAX above (no time value).
    const RWLeadingInteger n = rwLeadingInteger(p);
    if (!n.found) return false;
    value = n.inRange ? n.value : (n.value < 0 ? -1 : LONG_MAX);
    p += n.length;
    return true;
}

RWCString bits(const std::vector<bool>& set) {
    RWCString s;
    for (bool b : set) s += b ? '1' : '0';
    return s;
}

}  // namespace

// ---- AtTimer ----

AtTimer::AtTimer(int repeat, TimerListener* listener, int start)
    : AtTimer(0, 0, 0, repeat, listener, start) {}

AtTimer::AtTimer(unsigned long hour, unsigned long minute, unsigned long second, int repeat,
                 TimerListener* listener, int start)
    : Timer(listener), _repeat(repeat) {
    setHMS(hour, minute, second);
    if (start) {
        setNextTime();
        registerSelf();
    }
}

AtTimer::AtTimer(const RWTime& t, int repeat, TimerListener* listener, int start)
    : AtTimer(t.hour(), t.minute(), t.second(), repeat, listener, start) {}

AtTimer::~AtTimer() {
    deRegisterSelf();
}

void AtTimer::setHMS(unsigned long hour, unsigned long minute, unsigned long second) {
    LockGuard guard(monitor());
    _hour = static_cast<unsigned>(hour % 24);
    _minute = static_cast<unsigned>(minute % 60);
    _second = static_cast<unsigned>(second % 60);
}

void AtTimer::setNextTime() {
    traceEntry("AtTimer::setNextTime(..)");
    CVTimeVal next;
    {
        LockGuard guard(monitor());
        if (!_repeat && _expiries != 0) {
            _nextTime.setNull();
            return;
        }
        const RWTime now = RWTime::now();  // whole seconds
        const RWDate today(now);
        RWTime target(today, _hour, _minute, _second);
        if (!(target > now)) target = RWTime(today + 1L, _hour, _minute, _second);
        _nextTime.fromTime(target);
        next = _nextTime;
    }
    traceNextTime("AtTimer::setNextTime()", next);
}

// ---- IntervalTimer ----

IntervalTimer::IntervalTimer(double seconds, int repeat, TimerListener* listener, int start)
    : Timer(listener), _valid(seconds > 0.5 ? 1 : 0), _interval(seconds), _repeat(repeat) {
    if (start && _valid) {
        setNextTime();
        registerSelf();
    }
}

IntervalTimer::~IntervalTimer() {
    deRegisterSelf();
}

int IntervalTimer::isValid() const {
    return _valid;
}

void IntervalTimer::setNextTime() {
    traceEntry("IntervalTimer::setNextTime(..)");
    CVTimeVal next;
    {
        LockGuard guard(monitor());
        if (!_repeat && _expiries != 0) {
            _nextTime.setNull();
        } else {
            _nextTime = CVTimeVal::now();
            _nextTime.add(_interval);
        }
        next = _nextTime;
    }
    traceNextTime("IntervalTimer::setNextTime()", next);
}

// ---- CronTimer ----

CronTimer::CronTimer(RWCString specification, TimerListener* listener)
    : IntervalTimer(0.0, 1, listener, 0) {
    init(specification);
}

CronTimer::~CronTimer() {
    deRegisterSelf();
}

int CronTimer::init(RWCString specification) {
    deRegisterSelf();
    {
        LockGuard guard(monitor());
        _hours.assign(24, false);
        _minutes.assign(60, false);
        _cronValid = 0;
        if (RWCRegexp("^[0-9.]+$").matchesWhole(specification)) {
            _cronMode = 0;
            _interval = std::atof(specification.data()) * 60.0;
            _valid = _interval >= 0.5 ? 1 : 0;
        } else {
            _cronMode = 1;
            _valid = 0;
            RWCTokenizer next(specification);
            const RWCString minutes = next(" \t\n");
            int ok = parse(_minutes, minutes);
            if (ok) {
                const RWCString hours = next(" \t\n");
                ok = parse(_hours, hours) && next(" \t\n").isNull();
            }
            auto any = [](const std::vector<bool>& v) {
                for (bool b : v)
                    if (b) return true;
                return false;
            };
            _cronValid = ok && any(_minutes) && any(_hours) ? 1 : 0;
        }
    }
    if (_cronMode && timerTrace.intValue() >= 2) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::ostream& log = *CvLogStream::init(&std::cerr);
        log << "CronTimer::init(...) hour and minute vectors follow\n"
            << bits(_hours) << "\n"
            << bits(_minutes) << "\n";
        log.flush();
    }
    const int valid = isValid();
    if (valid) {
        setNextTime();
        registerSelf();
    }
    return valid;
}

int CronTimer::parse(std::vector<bool>& set, RWCString field) {
    if (field.isNull()) return 0;
    const long size = static_cast<long>(set.size());
    if (field == "*") {
        set.assign(set.size(), true);
        return 1;
    }
    RWCTokenizer items(field);
    for (RWCString item = items(","); !item.isNull(); item = items(",")) {
        const char* p = item.data();
        long first = 0, last = 0;
        if (readNumber(p, first) && *p == '-' && (++p, readNumber(p, last))) {
            if (first < 0 || first >= last || last >= size) return 0;
            for (long i = first; i <= last; ++i) set[static_cast<size_t>(i)] = true;
            continue;
        }
        p = item.data();
        if (!readNumber(p, first) || first < 0 || first >= size) return 0;
        set[static_cast<size_t>(first)] = true;
    }
    return 1;
}

int CronTimer::isValid() const {
    LockGuard guard(monitor());
    return _cronMode ? _cronValid : _valid;
}

void CronTimer::setNextTime() {
    traceEntry("CronTimer::setNextTime(..)");
    if (!_cronMode) {
        IntervalTimer::setNextTime();
        return;
    }
    CVTimeVal next;
    {
        LockGuard guard(monitor());
        const CVTimeVal now = CVTimeVal::now();
        std::tm local{};
        now.asTime().extract(&local);
        const int cur = local.tm_hour * 60 + local.tm_min;
        int c = (cur + 1) % 1440;
        for (int tries = 0; tries < 1440; ++tries, c = (c + 1) % 1440)
            if (_hours[static_cast<size_t>(c / 60)] && _minutes[static_cast<size_t>(c % 60)]) break;
        if (c <= cur) c += 1440;
        _nextTime = now;
        _nextTime.add(static_cast<double>((c - cur) * 60 - local.tm_sec));
        next = _nextTime;
    }
    traceNextTime("CronTimer::setNextTime()", next);
}
