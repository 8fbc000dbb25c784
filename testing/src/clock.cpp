#include "testing/clock.h"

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

}  // namespace tvtest
