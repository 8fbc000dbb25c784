#include "kit/time.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/time.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// ---- clock ----

int64_t systemMicros() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

std::atomic<RWClockFunc> theClock{systemMicros};

// A replaceable process-wide object (the local zone, the global locale) with a default.
template <class T>
class Installed {
  public:
    constexpr explicit Installed(const T& (*fallback)()) : fallback_(fallback) {}
    const T& get() const {
        const T* t = p_.load(std::memory_order_acquire);
        return t ? *t : fallback_();
    }
    const T* replace(const T* t) {
        const T* old = p_.exchange(t, std::memory_order_acq_rel);
        return old ? old : &fallback_();
    }

  private:
    std::atomic<const T*> p_{nullptr};
    const T& (*fallback_)();
};

// ---- civil calendar (proleptic Gregorian), days counted from 1970-01-01 ----

constexpr int64_t kJdnOf1970 = 2440588;

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Days since 1970 of a broken-down date, its month and day normalised.
int64_t daysOfTm(const std::tm& tm) {
    const int64_t months = static_cast<int64_t>(tm.tm_year) * 12 + tm.tm_mon;
    const int64_t y = floorDiv(months, 12) + 1900;
    const auto m = static_cast<unsigned>(months - floorDiv(months, 12) * 12) + 1;
    return daysFromCivil(y, m, 1) + tm.tm_mday - 1;
}

void fillTm(int64_t localSeconds, std::tm& tm) {
    const int64_t days = floorDiv(localSeconds, 86400);
    const int64_t secs = localSeconds - days * 86400;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    tm = std::tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(m) - 1;
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = static_cast<int>(secs / 3600);
    tm.tm_min = static_cast<int>(secs % 3600 / 60);
    tm.tm_sec = static_cast<int>(secs % 60);
    tm.tm_wday = static_cast<int>(days + 4 - floorDiv(days + 4, 7) * 7);  // 1970-01-01: Thursday
    tm.tm_yday = static_cast<int>(days - daysFromCivil(y, 1, 1));
}

// ---- zones ----

// mktime reads the zone again on every call (a stat of its file). A local day whose UTC
// offset holds from 12 hours before its midnight to 12 hours after its end has exactly one
// instant for each of its wall times: its midnight's plus the seconds since midnight.
// Days are kept per thread with the TZ they were computed under; other days, and times
// with a daylight-saving hint, go to mktime. The instants of the day looked up last are
// turned back into local times without localtime_r, as a value read is formatted.
class LocalDays {
  public:
    bool find(const std::tm& local, int64_t& posix) {
        if (local.tm_isdst >= 0 || local.tm_hour < 0 || local.tm_hour > 23 || local.tm_min < 0 ||
            local.tm_min > 59 || local.tm_sec < 0 || local.tm_sec > 60)
            return false;
        const char* tz = std::getenv("TZ");
        const auto slot = static_cast<unsigned>(local.tm_year * 372 + local.tm_mon * 31 + local.tm_mday) % kDays;
        Day& day = days_[slot];
        if (!day.is(local, tz)) fill(day, local, tz);
        if (!day.linear) return false;
        posix = day.midnight + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        last_ = slot;
        return true;
    }

    // The local time of an instant of the day looked up last, when it is such a day.
    bool local(int64_t posix, std::tm& local) const {
        const Day& day = days_[last_];
        if (!day.linear || posix < day.midnight || posix >= day.midnight + 86400) return false;
        const char* tz = std::getenv("TZ");
        if (day.hasTz != (tz != nullptr) || (tz && day.tz != tz)) return false;
        const auto seconds = static_cast<int>(posix - day.midnight);
        local = std::tm{};
        local.tm_year = day.year;
        local.tm_mon = day.month;
        local.tm_mday = day.mday;
        local.tm_hour = seconds / 3600;
        local.tm_min = seconds % 3600 / 60;
        local.tm_sec = seconds % 60;
        local.tm_wday = day.wday;
        local.tm_yday = day.yday;
        local.tm_isdst = day.isdst;
        local.tm_gmtoff = day.gmtoff;
        local.tm_zone = day.zone;
        return true;
    }

  private:
    static constexpr unsigned kDays = 32;
    struct Day {
        bool filled = false;
        int year = 0, month = 0, mday = 0;
        bool hasTz = false;
        std::string tz;
        bool linear = false;
        int64_t midnight = 0;
        // What localtime_r gives for every instant of a linear day but the time of day.
        int wday = 0, yday = 0, isdst = 0;
        long gmtoff = 0;
        const char* zone = nullptr;

        bool is(const std::tm& local, const char* zone) const {
            return filled && year == local.tm_year && month == local.tm_mon && mday == local.tm_mday &&
                   hasTz == (zone != nullptr) && (!zone || tz == zone);
        }
    };

    static void fill(Day& day, const std::tm& local, const char* zone) {
        day.filled = true;
        day.year = local.tm_year;
        day.month = local.tm_mon;
        day.mday = local.tm_mday;
        day.hasTz = zone != nullptr;
        day.tz = zone ? zone : "";
        day.linear = false;
        std::tm start{};
        start.tm_year = local.tm_year;
        start.tm_mon = local.tm_mon;
        start.tm_mday = local.tm_mday;
        start.tm_isdst = -1;
        const time_t midnight = mktime(&start);
        std::tm at{};
        if (!localtime_r(&midnight, &at) || at.tm_year != day.year || at.tm_mon != day.month ||
            at.tm_mday != day.mday || at.tm_hour != 0 || at.tm_min != 0 || at.tm_sec != 0)
            return;
        const long offset = at.tm_gmtoff;
        for (const time_t probe : {midnight - 43200, midnight + 86399, midnight + 86399 + 43200}) {
            std::tm other{};
            if (!localtime_r(&probe, &other) || other.tm_gmtoff != offset ||
                other.tm_isdst != at.tm_isdst || !at.tm_zone || !other.tm_zone ||
                std::strcmp(other.tm_zone, at.tm_zone) != 0)
                return;
            if (probe == midnight + 86399 && (other.tm_mday != day.mday || other.tm_hour != 23 ||
                                              other.tm_min != 59 || other.tm_sec != 59))
                return;
        }
        day.midnight = midnight;
        day.wday = at.tm_wday;
        day.yday = at.tm_yday;
        day.isdst = at.tm_isdst;
        day.gmtoff = at.tm_gmtoff;
        day.zone = at.tm_zone;
        day.linear = true;
    }

    Day days_[kDays];
    unsigned last_ = 0;
};

LocalDays& localDays() {
    thread_local LocalDays days;
    return days;
}

class OsZone : public RWZone {
  public:
    long timeZoneOffset() const override {
        tzset();
        return timezone;
    }
    long altZoneOffset() const override {
        tzset();
        // glibc has no altzone: take the offset of a summer instant that is in DST.
        const time_t now = static_cast<time_t>(rwClockMicros() / 1000000);
        std::tm tm{};
        localtime_r(&now, &tm);
        for (int mon : {0, 6}) {
            std::tm probe{};
            probe.tm_year = tm.tm_year;
            probe.tm_mon = mon;
            probe.tm_mday = 1;
            probe.tm_hour = 12;
            probe.tm_isdst = -1;
            const time_t t = mktime(&probe);
            std::tm back{};
            localtime_r(&t, &back);
            if (back.tm_isdst > 0) return -back.tm_gmtoff;
        }
        return timezone - 3600;
    }
    bool daylightObserved() const override {
        tzset();
        return daylight != 0;
    }
    RWCString timeZoneName() const override {
        tzset();
        return tzname[0];
    }
    RWCString altZoneName() const override {
        tzset();
        return tzname[1];
    }
    void toLocal(int64_t posix, std::tm& local) const override {
        if (localDays().local(posix, local)) return;
        const auto t = static_cast<time_t>(posix);
        local = std::tm{};
        localtime_r(&t, &local);
    }
    int64_t toPosix(const std::tm& local) const override {
        int64_t posix = 0;
        if (localDays().find(local, posix)) return posix;
        std::tm copy = local;
        return static_cast<int64_t>(mktime(&copy));
    }
};

const RWZone& osZone() {
    static const OsZone* zone = new OsZone;
    return *zone;
}

const RWZoneSimple& utcZone() {
    static const RWZoneSimple* zone = new RWZoneSimple(0, "UTC");
    return *zone;
}

constinit Installed<RWZone> localZone(osZone);

}  // namespace

RWClockFunc rwSetClock(RWClockFunc clock) {
    return theClock.exchange(clock ? clock : systemMicros);
}

int64_t rwClockMicros() {
    return theClock.load(std::memory_order_relaxed)();
}

RWZone::~RWZone() = default;

const RWZone& RWZone::local() {
    return localZone.get();
}

const RWZone* RWZone::local(const RWZone* zone) {
    return localZone.replace(zone);
}

const RWZone& RWZone::os() {
    return osZone();
}

const RWZone& RWZone::utc() {
    return utcZone();
}

RWZoneSimple::RWZoneSimple(long secondsWest, const RWCString& name)
    : west_(secondsWest), name_(name) {}
RWZoneSimple::~RWZoneSimple() = default;

void RWZoneSimple::toLocal(int64_t posix, std::tm& local) const {
    fillTm(posix - west_, local);
    local.tm_isdst = 0;
    local.tm_gmtoff = -west_;
    local.tm_zone = name_.data();
}

int64_t RWZoneSimple::toPosix(const std::tm& local) const {
    return daysOfTm(local) * 86400 + static_cast<int64_t>(local.tm_hour) * 3600 +
           static_cast<int64_t>(local.tm_min) * 60 + local.tm_sec + west_;
}

// ---- locales ----

struct RWLocale::Rep {
    explicit Rep(locale_t l) : loc(l) {}
    ~Rep() {
        if (loc) freelocale(loc);
    }
    Rep(const Rep&) = delete;
    Rep& operator=(const Rep&) = delete;
    locale_t loc;
};

namespace {

locale_t makeCLocale() {
    return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
}

class CLocale : public RWLocale {
  public:
    CLocale() : RWLocale(std::make_unique<Rep>(makeCLocale())) {}
};

const RWLocale& cLocale() {
    static const CLocale* loc = new CLocale;
    return *loc;
}

constinit Installed<RWLocale> globalLocale(cLocale);

const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Reads 1 to maxDigits decimal digits.
const char* readDigits(const char* p, int maxDigits, int& value, int& count) {
    value = 0;
    count = 0;
    while (count < maxDigits && std::isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + (*p++ - '0');
        ++count;
    }
    return count ? p : nullptr;
}

bool realDate(int year, int month, int day) {
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
           static_cast<unsigned>(day) <=
               RWDate::daysInMonthYear(static_cast<unsigned>(month), static_cast<unsigned>(year));
}

}  // namespace

RWLocale::RWLocale(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
RWLocale::~RWLocale() = default;

const RWLocale& RWLocale::global() {
    return globalLocale.get();
}

const RWLocale* RWLocale::global(const RWLocale* loc) {
    return globalLocale.replace(loc);
}

namespace {
// The expansion of a format made only of %Y (years 1000 to 9999), %m, %d, %H, %M, %S and
// other characters than %, which every locale writes in the same digits, made without
// strftime; false for any other format or field out of those ranges.
bool numericFields(const std::tm& tm, const char* format, std::string& out) {
    auto two = [&out](int v, int low, int high) {
        if (v < low || v > high) return false;
        out += static_cast<char>('0' + v / 10);
        out += static_cast<char>('0' + v % 10);
        return true;
    };
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        bool ok = false;
        switch (*++p) {
            case 'Y': {
                const int y = tm.tm_year + 1900;
                ok = y >= 1000 && y <= 9999 && two(y / 100, 10, 99) && two(y % 100, 0, 99);
                break;
            }
            case 'm':
                ok = two(tm.tm_mon + 1, 1, 12);
                break;
            case 'd':
                ok = two(tm.tm_mday, 1, 31);
                break;
            case 'H':
                ok = two(tm.tm_hour, 0, 23);
                break;
            case 'M':
                ok = two(tm.tm_min, 0, 59);
                break;
            case 'S':
                ok = two(tm.tm_sec, 0, 60);
                break;
            default:
                break;
        }
        if (!ok) return false;
    }
    return true;
}
}  // namespace

RWCString RWLocale::asString(const std::tm* tm, const char* format) const {
    if (!tm || !format || !*format) return RWCString();
    {
        std::string text;
        text.reserve(32);
        if (numericFields(*tm, format, text)) return RWCString(std::move(text));
    }
    // A trailing blank tells an empty expansion from a buffer that is too small.
    const std::string fmt = std::string(format) + " ";
    std::string buf(64 + fmt.size() * 4, '\0');
    for (;;) {
        const size_t n = strftime_l(buf.data(), buf.size(), fmt.c_str(), tm, rep_->loc);
        if (n > 0) {
            buf.resize(n - 1);
            return RWCString(std::move(buf));
        }
        if (buf.size() > (1u << 20)) return RWCString();
        buf.resize(buf.size() * 2);
    }
}

RWCString RWLocale::asString(const std::tm* tm, char format) const {
    if (format == 0) return asString(tm, "%x %X");
    const char fmt[3] = {'%', format, '\0'};
    return asString(tm, fmt);
}

const char* RWLocale::scanDate(const char* text, std::tm* tm) const {
    const char* p = skipBlanks(text);
    // Numeric month/day/year with a two- or four-digit year.
    {
        int m = 0, d = 0, y = 0, n = 0;
        const char* q = readDigits(p, 2, m, n);
        if (q && *q == '/')
            q = readDigits(q + 1, 2, d, n);
        else
            q = nullptr;
        if (q && *q == '/')
            q = readDigits(q + 1, 4, y, n);
        else
            q = nullptr;
        if (q && (n == 2 || n == 4) && !std::isdigit(static_cast<unsigned char>(*q))) {
            if (n == 2) y += y < 69 ? 2000 : 1900;
            if (!realDate(y, m, d)) return nullptr;
            tm->tm_year = y - 1900;
            tm->tm_mon = m - 1;
            tm->tm_mday = d;
            return q;
        }
    }
    static const char* const forms[] = {"%d %b %Y", "%b %d %Y", "%B %d, %Y", "%A %d %B %Y"};
    for (const char* form : forms) {
        std::tm t{};
        t.tm_year = INT32_MIN;
        const char* q = strptime_l(p, form, &t, rep_->loc);
        if (!q || t.tm_year == INT32_MIN) continue;
        const int y = t.tm_year + 1900;
        if (y < 1000 || !realDate(y, t.tm_mon + 1, t.tm_mday)) continue;
        tm->tm_year = t.tm_year;
        tm->tm_mon = t.tm_mon;
        tm->tm_mday = t.tm_mday;
        return q;
    }
    return nullptr;
}

namespace {
// "am" or "pm" (any letter case, blanks before it allowed) not followed by a letter: 0 for
// am, 12 for pm, with `end` after it; -1 when there is none.
int meridiem(const char* text, const char** end) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    if ((c != 'a' && c != 'p') || std::tolower(static_cast<unsigned char>(p[1])) != 'm' ||
        std::isalpha(static_cast<unsigned char>(p[2])))
        return -1;
    *end = p + 2;
    return c == 'p' ? 12 : 0;
}
}  // namespace

const char* RWLocale::scanTime(const char* text, std::tm* tm) const {
    const char* p = skipBlanks(text);
    int h = 0, m = 0, s = 0, n = 0;
    const char* q = readDigits(p, 2, h, n);
    if (!q) return nullptr;
    const bool minutes = *q == ':';
    if (minutes) {
        q = readDigits(q + 1, 2, m, n);
        if (!q || n != 2) return nullptr;
        if (*q == ':') {
            q = readDigits(q + 1, 2, s, n);
            if (!q || n != 2) return nullptr;
        }
    }
    // A 12-hour time: "3pm", "3 PM", "11:30am", "12:00:05 pm".
    const char* after = nullptr;
    if (const int half = meridiem(q, &after); half >= 0) {
        if (h < 1 || h > 12) return nullptr;
        h = h % 12 + half;
        q = after;
    } else if (!minutes) {
        return nullptr;  // an hour alone is no time
    }
    if (std::isdigit(static_cast<unsigned char>(*q)) || h > 23 || m > 59 || s > 60) return nullptr;
    tm->tm_hour = h;
    tm->tm_min = m;
    tm->tm_sec = s;
    return q;
}

bool RWLocale::stringToDate(const RWCString& text, std::tm* tm) const {
    std::tm t = *tm;
    const char* end = scanDate(text.data(), &t);
    if (!end || *skipBlanks(end) != '\0') return false;
    *tm = t;
    return true;
}

bool RWLocale::stringToTime(const RWCString& text, std::tm* tm) const {
    std::tm t = *tm;
    const char* end = scanTime(text.data(), &t);
    if (!end || *skipBlanks(end) != '\0') return false;
    *tm = t;
    return true;
}

bool RWLocale::stringToDateTime(const RWCString& text, std::tm* tm) const {
    std::tm t = *tm;
    const char* mid = scanDate(text.data(), &t);
    if (!mid || (*mid != ' ' && *mid != '\t')) return false;
    const char* end = scanTime(mid, &t);
    if (!end || *skipBlanks(end) != '\0') return false;
    *tm = t;
    return true;
}

RWCString RWLocale::timeLocaleName() const {
    const char* n = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), rep_->loc);
    return n ? n : "";
}

namespace {

locale_t makeSnapshot(const char* name) {
    locale_t l = static_cast<locale_t>(nullptr);
    if (!name)
        l = duplocale(LC_GLOBAL_LOCALE);
    else
        l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    return l ? l : makeCLocale();
}

}  // namespace

RWLocaleSnapshot::RWLocaleSnapshot(const char* name)
    : RWLocale(std::make_unique<Rep>(makeSnapshot(name))) {}
RWLocaleSnapshot::~RWLocaleSnapshot() = default;

// ---- RWDate ----

RWDate::RWDate() : RWDate(RWTime::now()) {}

RWDate::RWDate(unsigned day, unsigned month, unsigned year) : jdn_(0) {
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonthYear(month, year))
        return;
    jdn_ = static_cast<uint32_t>(daysFromCivil(year, month, day) + kJdnOf1970);
}

RWDate::RWDate(const RWTime& t, const RWZone& zone) : jdn_(0) {
    if (!t.isValid()) return;
    std::tm tm{};
    zone.toLocal(t.posix(), tm);
    jdn_ = static_cast<uint32_t>(daysOfTm(tm) + kJdnOf1970);
}

RWDate::RWDate(const RWCString& text, const RWLocale& locale) : jdn_(0) {
    std::tm tm{};
    if (locale.stringToDate(text, &tm))
        *this = RWDate(static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_mon + 1),
                       static_cast<unsigned>(tm.tm_year + 1900));
}

RWDate RWDate::now() {
    return RWDate();
}

namespace {
void civilOf(uint32_t jdn, int64_t& y, unsigned& m, unsigned& d) {
    civilFromDays(static_cast<int64_t>(jdn) - kJdnOf1970, y, m, d);
}
}  // namespace

unsigned RWDate::day() const {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilOf(jdn_, y, m, d);
    return static_cast<unsigned>(static_cast<int64_t>(jdn_) - kJdnOf1970 - daysFromCivil(y, 1, 1) +
                                 1);
}

unsigned RWDate::dayOfMonth() const {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilOf(jdn_, y, m, d);
    return d;
}

unsigned RWDate::month() const {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilOf(jdn_, y, m, d);
    return m;
}

unsigned RWDate::year() const {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilOf(jdn_, y, m, d);
    return static_cast<unsigned>(y);
}

void RWDate::extract(std::tm* tm) const {
    const int64_t days = static_cast<int64_t>(jdn_) - kJdnOf1970;
    fillTm(days * 86400, *tm);
    tm->tm_isdst = -1;
}

RWCString RWDate::asString(char format, const RWLocale& locale) const {
    if (!isValid()) return RWCString();
    std::tm tm{};
    extract(&tm);
    return locale.asString(&tm, format);
}

RWCString RWDate::asString(const char* format, const RWLocale& locale) const {
    if (!isValid()) return RWCString();
    std::tm tm{};
    extract(&tm);
    return locale.asString(&tm, format);
}

bool RWDate::leapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned RWDate::daysInYear(unsigned year) {
    return leapYear(year) ? 366 : 365;
}

unsigned RWDate::daysInMonthYear(unsigned month, unsigned year) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return days[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
}

// ---- RWTime ----

RWTime::RWTime() : sec_(now().sec_) {}

namespace {
// The broken-down local time of a valid date at a time of day.
std::tm atTimeOfDay(const RWDate& date, unsigned hour, unsigned minute, unsigned second) {
    std::tm tm{};
    date.extract(&tm);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    tm.tm_isdst = -1;
    return tm;
}
}  // namespace

RWTime::RWTime(const RWDate& date, unsigned hour, unsigned minute, unsigned second,
               const RWZone& zone)
    : sec_(0) {
    if (!date.isValid()) return;
    sec_ = fromPosix(zone.toPosix(atTimeOfDay(date, hour, minute, second))).sec_;
}

RWTime::RWTime(const std::tm* tm, const RWZone& zone) : sec_(0) {
    if (tm) sec_ = fromPosix(zone.toPosix(*tm)).sec_;
}

RWTime RWTime::now() {
    return fromPosix(floorDiv(rwClockMicros(), 1000000));
}

RWTime RWTime::fromPosix(int64_t posix) {
    const int64_t s = posix + static_cast<int64_t>(posixOffset);
    return RWTime(static_cast<unsigned long>(s > 0 ? s : 0));
}

void RWTime::extract(std::tm* tm, const RWZone& zone) const {
    zone.toLocal(posix(), *tm);
}

unsigned RWTime::hour(const RWZone& zone) const {
    std::tm tm{};
    extract(&tm, zone);
    return static_cast<unsigned>(tm.tm_hour);
}

unsigned RWTime::minute(const RWZone& zone) const {
    std::tm tm{};
    extract(&tm, zone);
    return static_cast<unsigned>(tm.tm_min);
}

unsigned RWTime::second(const RWZone& zone) const {
    std::tm tm{};
    extract(&tm, zone);
    return static_cast<unsigned>(tm.tm_sec);
}

RWCString RWTime::asString(char format, const RWZone& zone, const RWLocale& locale) const {
    if (!isValid()) return RWCString();
    std::tm tm{};
    extract(&tm, zone);
    return locale.asString(&tm, format);
}

RWCString RWTime::asString(const char* format, const RWZone& zone, const RWLocale& locale) const {
    if (!isValid()) return RWCString();
    std::tm tm{};
    extract(&tm, zone);
    return locale.asString(&tm, format);
}

// ---- RWDateTime ----

namespace {
constexpr int64_t kOffsetMs = static_cast<int64_t>(RWTime::posixOffset) * 1000;
}

RWDateTime::RWDateTime(const RWTime& t)
    : ms_(t.isValid() ? static_cast<int64_t>(t.seconds()) * 1000 : kInvalid) {}

RWDateTime::RWDateTime(const std::tm& local, unsigned milliseconds, const RWZone& zone)
    : ms_(zone.toPosix(local) * 1000 + kOffsetMs + milliseconds) {}

RWDateTime::RWDateTime(const RWDate& date, unsigned hour, unsigned minute, unsigned second,
                       unsigned milliseconds, const RWZone& zone)
    : ms_(kInvalid) {
    if (!date.isValid()) return;
    *this = RWDateTime(atTimeOfDay(date, hour, minute, second), milliseconds, zone);
}

RWDateTime::RWDateTime(const RWCString& text, SetType what, const RWLocale& locale,
                       const RWZone& zone)
    : ms_(kInvalid) {
    std::tm tm{};
    bool ok = false;
    switch (what) {
        case setDate:
            ok = locale.stringToDate(text, &tm);
            break;
        case setTime:
            RWDate::now().extract(&tm);
            tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
            ok = locale.stringToTime(text, &tm);
            break;
        case setBoth:
            ok = locale.stringToDateTime(text, &tm);
            break;
    }
    if (!ok) return;
    tm.tm_isdst = -1;
    *this = RWDateTime(tm, 0, zone);
}

void RWDateTime::extract(std::tm* tm, const RWZone& zone) const {
    zone.toLocal(floorDiv(ms_ - kOffsetMs, 1000), *tm);
}

unsigned RWDateTime::milliSecond() const {
    return static_cast<unsigned>(ms_ - floorDiv(ms_, 1000) * 1000);
}

RWTime RWDateTime::toRWTime() const {
    if (!isValid()) return RWTime(0UL);
    return RWTime::fromPosix(floorDiv(ms_ - kOffsetMs, 1000));
}

RWCString RWDateTime::asString(const char* format, const RWZone& zone,
                               const RWLocale& locale) const {
    if (!isValid()) return RWCString();
    std::tm tm{};
    extract(&tm, zone);
    return locale.asString(&tm, format);
}

RWCString RWDateTime::asString(char format, const RWZone& zone, const RWLocale& locale) const {
    if (!isValid()) return RWCString();
    std::tm tm{};
    extract(&tm, zone);
    return locale.asString(&tm, format);
}
