// A bound on what one source (a client, a peer) causes a server to write into its log: so
// many bytes a second, with a burst. A line past the bound is not written but counted, and
// the next line that is written is preceded by "N lines suppressed".
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kitext/logbounds.h"
#include "kitext/timesource.h"

namespace kitext {

class LogRate {
  public:
    using Clock = SteadyClock;

    LogRate(size_t bytesPerSecond, size_t burstBytes);

    // Whether a line of `bytes` may be written at `now`. When it may, `suppressed` is set
    // to the number of lines refused since the last one written (0 when none were).
    bool admit(size_t bytes, unsigned long& suppressed, Clock::time_point now = Clock::now());
    // Counts a line that the caller held back for a reason of its own, to be told with
    // those the bound refused.
    void hold() { ++_suppressed; }

  private:
    friend class LogRates;
    // Credit earned since the last refill, up to the burst.
    void refill(Clock::time_point now);
    double _rate, _burst, _credit;
    Clock::time_point _last{};  // of the first line asked for, then of the last refill
    unsigned long _suppressed = 0;
    bool _quiet = false;  // in a quiet spell (LogRates::quietSpells)
};

// One LogRate for each source, known by a key, and one over all of them together: a line
// is written only when both its source's and the total's credit cover it (a refused line
// is counted for its source). Safe to share between threads. At most `mostSources` are
// kept: past that the one unused longest is forgotten (a source that comes back starts
// with a full burst of its own, still within the total).
class LogRates {
  public:
    // The time of a call without one is taken from `time`.
    explicit LogRates(const LogBound& bound, size_t mostSources = 4096,
                      const TimeSource& time = steadyTime());

    bool admit(const std::string& source, size_t bytes, unsigned long& suppressed);
    bool admit(const std::string& source, size_t bytes, unsigned long& suppressed,
               LogRate::Clock::time_point now);
    // From now on (called before the object is shared) a source that had a line refused
    // stays quiet until it has its whole burst back: its refused lines are told in one
    // notice for each such spell, not before nearly every line a flood gets through, and
    // the log grows at the rate with the notices counted.
    void quietSpells() { _quietSpells = true; }
    // LogRate::hold for the source.
    void hold(const std::string& source);
    void hold(const std::string& source, LogRate::Clock::time_point now);

  private:
    struct Entry {
        LogRate rate;
        std::list<std::string>::iterator order;
    };
    // The source's entry, made when it has none, and marked used (under the lock).
    LogRate& rateOf(const std::string& source);
    std::mutex _lock;
    const LogBound _bound;
    const size_t _most;
    const TimeSource& _time;
    LogRate _total;
    std::unordered_map<std::string, Entry> _sources;
    std::list<std::string> _order;  // the sources, unused longest first
    bool _quietSpells = false;
};

// "N lines suppressed", the line written before the next one a bound lets through.
std::string suppressedLines(unsigned long count);

}  // namespace kitext
