// The process-wide first day of the week, and a reference-counted guard that installs
// a snapshot of a named C locale as the kit's global locale and chooses the date and
// time output formats.
#pragma once

#include <atomic>

#include "kitext/rwestring.h"

class RWEDate {
  public:
    // 1 (Monday) to 7 (Sunday); 7 at start. One process-wide value that report runs set
    // from the system values while other runs read it: atomic (relaxed), so the reads and
    // writes of concurrent runs do not race. Read it through startOfWeek().
    static std::atomic<int> _startOfWeek;
    static int startOfWeek() noexcept { return _startOfWeek.load(std::memory_order_relaxed); }

    // Throws CvException outside 1..7.
    static void setStartOfWeek(int day);
    // "Monday", "Friday", "Saturday" or "Sunday" exactly; anything else throws.
    static void setStartOfWeek(const RWEString& name);
};

class RWELocaleSnapshot {
  public:
    // The first live guard installs a snapshot of the named locale.
    explicit RWELocaleSnapshot(const char* localeName);
    // The last one puts the previous global locale back.
    virtual ~RWELocaleSnapshot();
    RWELocaleSnapshot(const RWELocaleSnapshot&) = delete;
    RWELocaleSnapshot& operator=(const RWELocaleSnapshot&) = delete;

    // strftime formats: CV_DATEOUTPUTFMT (else "%d/%m/%Y") and CV_TIMEOUTPUTFMT (else
    // "%H:%M:%S"); the first guard chooses the month-first date form unless the time
    // locale is British.
    static RWEString dateOutputFormat();
    static RWEString timeOutputFormat();

    // Two-digit years into 1969..2068; 100 and above unchanged.
    static unsigned fixedWindowValue(unsigned year);
    // The rule on the leading decimal number of the text; 4294967295 when there is none.
    static unsigned fixedWindowValue(const char* text);
    // "%4.4d" of the value; the empty string when there is none.
    static RWEString fixedWindowString(unsigned year);
    static RWEString fixedWindowString(const char* text);

    // Whether a time locale keeps the day-first date form: "en_UK" and the British
    // locales "en_GB", "en_GB.<codeset>" and "en_GB@<modifier>".
    static bool dayFirstLocale(const char* name);
};
