#include "kitext/rwelocale.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kit/sync.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

std::atomic<int> RWEDate::_startOfWeek{7};

void RWEDate::setStartOfWeek(int day) {
    if (day < 1 || day > 7)
        throw CvException(
            RWEString::format("error - start of week value out of range (1..7): %d", day));
    _startOfWeek.store(day, std::memory_order_relaxed);
}

void RWEDate::setStartOfWeek(const RWEString& name) {
    static const struct {
        const char* name;
        int day;
    } names[] = {{"Sunday", 7}, {"Monday", 1}, {"Friday", 5}, {"Saturday", 6}};
    for (const auto& n : names) {
        if (name == n.name) {
            _startOfWeek.store(n.day, std::memory_order_relaxed);
            return;
        }
    }
    throw CvException(RWEString("Error - start of week value unrecognized: ") + name);
}

namespace {

CvEnvironment dateOutputEnv("CV_DATEOUTPUTFMT");
CvEnvironment timeOutputEnv("CV_TIMEOUTPUTFMT");

bool hasText(const CvEnvironment& e) {
    return e.isSet() && !e.text().isNull();
}

// Shared by every guard of the process; never destroyed, since guards may live in
// threads that outlast static destruction.
struct SnapshotState {
    RWMutexLock lock;
    std::unique_ptr<RWLocaleSnapshot> snapshot;
    const RWLocale* previous = nullptr;
    int references = 0;
    RWEString dateFormat;
    RWEString timeFormat;
};

SnapshotState& state() {
    static SnapshotState* s = [] {
        auto* st = new SnapshotState;
        st->dateFormat = hasText(dateOutputEnv) ? dateOutputEnv.text() : RWCString("%d/%m/%Y");
        st->timeFormat = hasText(timeOutputEnv) ? timeOutputEnv.text() : RWCString("%H:%M:%S");
        return st;
    }();
    return *s;
}

bool localeIs(const char* name, const char* lang) {
    const size_t n = std::strlen(lang);
    return std::strncmp(name, lang, n) == 0 &&
           (name[n] == '\0' || name[n] == '.' || name[n] == '@');
}

}  // namespace

bool RWELocaleSnapshot::dayFirstLocale(const char* name) {
    return name && (localeIs(name, "en_UK") || localeIs(name, "en_GB"));
}

RWELocaleSnapshot::RWELocaleSnapshot(const char* localeName) {
    SnapshotState& s = state();
    RWMutexLock::LockGuard guard(s.lock);
    if (s.references++ != 0) return;
    s.snapshot = std::make_unique<RWLocaleSnapshot>(localeName);
    s.previous = RWLocale::global(s.snapshot.get());
    // The time locale that the snapshot took decides the default date form.
    const RWCString timeLocale = s.snapshot->timeLocaleName();
    if (!timeLocale.isNull() && !dayFirstLocale(timeLocale.data())) {
        if (!hasText(dateOutputEnv)) s.dateFormat = "%m/%d/%Y";
        if (!hasText(timeOutputEnv)) s.timeFormat = "%H:%M:%S";
    }
}

RWELocaleSnapshot::~RWELocaleSnapshot() {
    SnapshotState& s = state();
    RWMutexLock::LockGuard guard(s.lock);
    if (--s.references != 0) return;
    RWLocale::global(s.previous);
    s.snapshot.reset();
    s.previous = nullptr;
}

RWEString RWELocaleSnapshot::dateOutputFormat() {
    SnapshotState& s = state();
    RWMutexLock::LockGuard guard(s.lock);
    return s.dateFormat;
}

RWEString RWELocaleSnapshot::timeOutputFormat() {
    SnapshotState& s = state();
    RWMutexLock::LockGuard guard(s.lock);
    return s.timeFormat;
}

unsigned RWELocaleSnapshot::fixedWindowValue(unsigned year) {
    if (year >= 100) return year;
    return year < 69 ? year + 2000 : year + 1900;
}

unsigned RWELocaleSnapshot::fixedWindowValue(const char* text) {
    if (!text) return UINT_MAX;
    const RWLeadingInteger n = rwLeadingInteger(text);
    if (!n.found) return UINT_MAX;
    return fixedWindowValue(static_cast<unsigned>(static_cast<int>(n.value)));
}

RWEString RWELocaleSnapshot::fixedWindowString(unsigned year) {
    if (year == UINT_MAX) return RWEString();
    return RWEString::format("%4.4u", fixedWindowValue(year));
}

RWEString RWELocaleSnapshot::fixedWindowString(const char* text) {
    const unsigned v = fixedWindowValue(text);
    return v == UINT_MAX ? RWEString() : RWEString::format("%4.4u", v);
}
