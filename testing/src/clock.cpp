#include "testing/clock.h"

#include <time.h>

#include <cstdlib>

namespace tvtest {

namespace {

int64_t fakeNow() {
    return FakeClock::micros();
}

}  // namespace

int64_t& FakeClock::micros() {
    static int64_t now = 0;
    return now;
}

FakeClock::FakeClock() : _oldClock(rwSetClock(fakeNow)), _oldZone(RWZone::local(&RWZone::utc())) {}

FakeClock::FakeClock(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s)
    : FakeClock() {
    set(y, mo, d, h, mi, s);
}

FakeClock::~FakeClock() {
    rwSetClock(_oldClock);
    RWZone::local(_oldZone);
}

void FakeClock::set(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                    int64_t us) {
    micros() = RWTime(RWDate(d, mo, y), h, mi, s).posix() * 1000000 + us;
}

void FakeClock::advance(double seconds) {
    micros() += static_cast<int64_t>(seconds * 1e6);
}

TimeZone::TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) _old = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
}

TimeZone::~TimeZone() {
    if (_old)
        ::setenv("TZ", _old->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace tvtest
