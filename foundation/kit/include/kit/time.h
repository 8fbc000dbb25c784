// The kit's dates and times.
//
// RWTime counts seconds since 1901-01-01 00:00:00 UTC (0 is invalid; a POSIX time is
// that count minus 2177452800), held in 64 bits so that it does not end in 2037.
// RWDate is a Julian day number (1970-01-01 is 2440588, 0 is invalid) with weekdays
// 1 (Monday) to 7 (Sunday). RWDateTime counts milliseconds and has a null and an
// invalid state. Every local conversion goes through the zone object passed in or the
// process-wide RWZone::local(); texts go through an RWLocale (by default the global one).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "kit/cstring.h"

// The wall clock behind RWTime::now() and every "now" above the kit: microseconds since
// 1970-01-01 00:00:00 UTC. Tests install their own; null restores the system clock.
using RWClockFunc = int64_t (*)();
RWClockFunc rwSetClock(RWClockFunc clock);  // returns the clock it replaces
int64_t rwClockMicros();

class RWDate;
class RWTime;

// A time zone: the rule that turns UTC into local broken-down time and back.
class RWZone {
  public:
    virtual ~RWZone();

    // Seconds west of UTC in standard and in daylight-saving time.
    virtual long timeZoneOffset() const = 0;
    virtual long altZoneOffset() const = 0;
    virtual bool daylightObserved() const = 0;
    virtual RWCString timeZoneName() const = 0;
    virtual RWCString altZoneName() const = 0;

    // Local broken-down time of a POSIX time (all fields filled).
    virtual void toLocal(int64_t posix, std::tm& local) const = 0;
    // POSIX time of a local broken-down time; out-of-range fields are normalised and a
    // negative tm_isdst means "find out".
    virtual int64_t toPosix(const std::tm& local) const = 0;

    // The process-wide local zone (at first the operating system's).
    static const RWZone& local();
    // Installs `zone` (null: the operating system's) and returns the zone it replaces.
    // The caller keeps ownership and keeps the zone alive while it is installed.
    static const RWZone* local(const RWZone* zone);
    // The operating system's rules for the process TZ.
    static const RWZone& os();
    static const RWZone& utc();
};

// A zone with one fixed offset and no daylight-saving changes.
class RWZoneSimple : public RWZone {
  public:
    RWZoneSimple(long secondsWest, const RWCString& name);
    ~RWZoneSimple() override;

    long timeZoneOffset() const override { return west_; }
    long altZoneOffset() const override { return west_; }
    bool daylightObserved() const override { return false; }
    RWCString timeZoneName() const override { return name_; }
    RWCString altZoneName() const override { return name_; }
    void toLocal(int64_t posix, std::tm& local) const override;
    int64_t toPosix(const std::tm& local) const override;

  private:
    long west_;
    RWCString name_;
};

// Date and time texts of one C locale (strftime_l and strptime_l, never setlocale).
class RWLocale {
  public:
    virtual ~RWLocale();
    RWLocale(const RWLocale&) = delete;
    RWLocale& operator=(const RWLocale&) = delete;

    // The process-wide locale (at first the C locale).
    static const RWLocale& global();
    // Installs `loc` (null: the C locale) and returns the one it replaces. The caller
    // keeps ownership and keeps the locale alive while it is installed.
    static const RWLocale* global(const RWLocale* loc);

    // strftime in this locale; an empty format gives the empty text.
    RWCString asString(const std::tm* tm, const char* format) const;
    // One conversion character: 'x' date, 'X' time, 0 date and time ("%x %X").
    RWCString asString(const std::tm* tm, char format) const;

    // The date reader: "%m/%d/%y", "%m/%d/%Y", "%d %b %Y", "%b %d %Y", "%B %d, %Y" and
    // "%A %d %B %Y", month and weekday names in any letter case. The whole text must be
    // read (blanks around it are allowed) and the date must exist. Year-first numeric
    // texts are not read. Sets tm_year, tm_mon and tm_mday.
    bool stringToDate(const RWCString& text, std::tm* tm) const;
    // The time reader: "%H:%M:%S" and "%H:%M", or a 12-hour time with "am" or "pm" (any
    // letter case, a blank before it allowed): "3pm", "11:30 AM", "12:00:05pm"; the whole
    // text. Sets hour, minute, second.
    bool stringToTime(const RWCString& text, std::tm* tm) const;
    // A date, blanks, and a time, the whole text.
    bool stringToDateTime(const RWCString& text, std::tm* tm) const;

    // The name of the locale behind the time category, such as "C" or "en_GB.UTF-8".
    RWCString timeLocaleName() const;

  protected:
    struct Rep;
    explicit RWLocale(std::unique_ptr<Rep> rep);

  private:
    const char* scanDate(const char* text, std::tm* tm) const;
    const char* scanTime(const char* text, std::tm* tm) const;
    std::unique_ptr<Rep> rep_;
};

// A snapshot of a named C locale. A null name takes the C library's current locale, an
// empty one the locale that the environment (LC_ALL, LC_TIME, LANG) names; a name the
// system does not know gives the C locale.
class RWLocaleSnapshot : public RWLocale {
  public:
    explicit RWLocaleSnapshot(const char* name = nullptr);
    ~RWLocaleSnapshot() override;
};

class RWDate {
  public:
    RWDate();  // today in the local zone
    explicit RWDate(unsigned long julianDay) : jdn_(static_cast<uint32_t>(julianDay)) {}
    // Invalid (0) unless the day exists.
    RWDate(unsigned day, unsigned month, unsigned year);
    explicit RWDate(const RWTime& t, const RWZone& zone = RWZone::local());
    // The locale's date reader; invalid when it does not read the text.
    explicit RWDate(const RWCString& text, const RWLocale& locale = RWLocale::global());

    static RWDate now();

    bool isValid() const { return jdn_ != 0; }
    unsigned long julian() const { return jdn_; }
    unsigned day() const;  // day of the year, 1 to 366
    unsigned dayOfMonth() const;
    unsigned month() const;
    unsigned year() const;
    unsigned weekDay() const { return jdn_ % 7 + 1; }  // 1 Monday .. 7 Sunday
    // The nearest date before this one that falls on `weekday` (1 Monday .. 7 Sunday):
    // from a Tuesday, previous(2) is the Tuesday a week earlier. Invalid for another
    // weekday number or an invalid date.
    RWDate previous(unsigned weekday) const {
        if (!isValid() || weekday < 1 || weekday > 7) return RWDate(0UL);
        const unsigned back = (weekDay() + 7 - weekday) % 7;
        return *this - static_cast<long>(back == 0 ? 7 : back);
    }
    // Midnight of the day as broken-down time (tm_isdst -1).
    void extract(std::tm* tm) const;

    RWCString asString(char format = 'x', const RWLocale& locale = RWLocale::global()) const;
    RWCString asString(const char* format, const RWLocale& locale = RWLocale::global()) const;

    static bool leapYear(unsigned year);
    static unsigned daysInYear(unsigned year);
    static unsigned daysInMonthYear(unsigned month, unsigned year);

    RWDate& operator+=(long days) {
        jdn_ = static_cast<uint32_t>(jdn_ + days);
        return *this;
    }
    RWDate& operator-=(long days) { return *this += -days; }
    RWDate& operator++() { return *this += 1; }
    RWDate& operator--() { return *this -= 1; }
    int compareTo(const RWDate& d) const { return jdn_ < d.jdn_ ? -1 : jdn_ > d.jdn_ ? 1 : 0; }

    friend RWDate operator+(RWDate d, long days) { return d += days; }
    friend RWDate operator-(RWDate d, long days) { return d -= days; }
    friend long operator-(const RWDate& a, const RWDate& b) {
        return static_cast<long>(a.jdn_) - static_cast<long>(b.jdn_);
    }
    friend bool operator==(const RWDate& a, const RWDate& b) { return a.jdn_ == b.jdn_; }
    friend bool operator!=(const RWDate& a, const RWDate& b) { return a.jdn_ != b.jdn_; }
    friend bool operator<(const RWDate& a, const RWDate& b) { return a.jdn_ < b.jdn_; }
    friend bool operator<=(const RWDate& a, const RWDate& b) { return a.jdn_ <= b.jdn_; }
    friend bool operator>(const RWDate& a, const RWDate& b) { return a.jdn_ > b.jdn_; }
    friend bool operator>=(const RWDate& a, const RWDate& b) { return a.jdn_ >= b.jdn_; }

  private:
    uint32_t jdn_;
};

class RWTime {
  public:
    // Kit seconds minus this are POSIX seconds.
    static constexpr uint64_t posixOffset = 2177452800ULL;

    RWTime();  // now
    explicit RWTime(unsigned long seconds) : sec_(seconds) {}
    // The local clock time on a date; hours, minutes and seconds beyond their ranges
    // carry over. Invalid for an invalid date or an instant before 1901.
    RWTime(const RWDate& date, unsigned hour, unsigned minute = 0, unsigned second = 0,
           const RWZone& zone = RWZone::local());
    explicit RWTime(const RWDate& date) : RWTime(date, 0, 0, 0) {}
    // A local broken-down time (normalised); invalid for null or before 1901.
    explicit RWTime(const std::tm* tm, const RWZone& zone = RWZone::local());

    static RWTime now();
    // Invalid (0) for a POSIX time before 1901.
    static RWTime fromPosix(int64_t posix);

    bool isValid() const { return sec_ != 0; }
    unsigned long seconds() const { return sec_; }
    int64_t posix() const { return static_cast<int64_t>(sec_) - static_cast<int64_t>(posixOffset); }
    unsigned hour(const RWZone& zone = RWZone::local()) const;
    unsigned minute(const RWZone& zone = RWZone::local()) const;
    unsigned second(const RWZone& zone = RWZone::local()) const;
    void extract(std::tm* tm, const RWZone& zone = RWZone::local()) const;

    // Format character 0 is the locale's date and time ("%x %X"). An invalid time
    // gives the empty text.
    RWCString asString(char format = 0, const RWZone& zone = RWZone::local(),
                       const RWLocale& locale = RWLocale::global()) const;
    RWCString asString(const char* format, const RWZone& zone = RWZone::local(),
                       const RWLocale& locale = RWLocale::global()) const;

    RWTime& operator+=(long s) {
        sec_ = static_cast<uint64_t>(static_cast<int64_t>(sec_) + s);
        return *this;
    }
    RWTime& operator-=(long s) { return *this += -s; }
    int compareTo(const RWTime& t) const { return sec_ < t.sec_ ? -1 : sec_ > t.sec_ ? 1 : 0; }

    friend RWTime operator+(RWTime t, long s) { return t += s; }
    friend RWTime operator-(RWTime t, long s) { return t -= s; }
    friend bool operator==(const RWTime& a, const RWTime& b) { return a.sec_ == b.sec_; }
    friend bool operator!=(const RWTime& a, const RWTime& b) { return a.sec_ != b.sec_; }
    friend bool operator<(const RWTime& a, const RWTime& b) { return a.sec_ < b.sec_; }
    friend bool operator<=(const RWTime& a, const RWTime& b) { return a.sec_ <= b.sec_; }
    friend bool operator>(const RWTime& a, const RWTime& b) { return a.sec_ > b.sec_; }
    friend bool operator>=(const RWTime& a, const RWTime& b) { return a.sec_ >= b.sec_; }

  private:
    uint64_t sec_;
};

// Milliseconds since 1901-01-01 00:00:00 UTC (earlier instants are negative), or null,
// or invalid. Neither null nor invalid is valid.
class RWDateTime {
  public:
    enum State { null, invalid };
    enum SetType { setDate, setTime, setBoth };

    RWDateTime() : ms_(kNull) {}
    explicit RWDateTime(State s) : ms_(s == null ? kNull : kInvalid) {}
    explicit RWDateTime(const RWTime& t);
    // A local broken-down time plus milliseconds (normalised).
    RWDateTime(const std::tm& local, unsigned milliseconds, const RWZone& zone = RWZone::local());
    RWDateTime(const RWDate& date, unsigned hour, unsigned minute, unsigned second,
               unsigned milliseconds, const RWZone& zone = RWZone::local());
    // The locale's readers: a date (midnight), a time (on today's date) or both.
    RWDateTime(const RWCString& text, SetType what, const RWLocale& locale = RWLocale::global(),
               const RWZone& zone = RWZone::local());

    bool isValid() const { return ms_ != kNull && ms_ != kInvalid; }
    bool isNull() const { return ms_ == kNull; }
    int64_t milliSeconds() const { return ms_; }

    void extract(std::tm* tm, const RWZone& zone = RWZone::local()) const;
    unsigned milliSecond() const;
    // The instant in whole seconds; invalid when this is not valid or before 1901.
    RWTime toRWTime() const;

    RWCString asString(const char* format, const RWZone& zone = RWZone::local(),
                       const RWLocale& locale = RWLocale::global()) const;
    RWCString asString(char format = 0, const RWZone& zone = RWZone::local(),
                       const RWLocale& locale = RWLocale::global()) const;

    friend bool operator==(const RWDateTime& a, const RWDateTime& b) { return a.ms_ == b.ms_; }
    friend bool operator!=(const RWDateTime& a, const RWDateTime& b) { return a.ms_ != b.ms_; }
    friend bool operator<(const RWDateTime& a, const RWDateTime& b) { return a.ms_ < b.ms_; }

  private:
    static constexpr int64_t kNull = INT64_MIN;
    static constexpr int64_t kInvalid = INT64_MIN + 1;
    int64_t ms_;
};
