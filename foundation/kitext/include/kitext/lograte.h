// A bound on what one source (a client, a peer) causes a server to write into its log: so
// many bytes a second, with a burst. A line past the bound is not written but counted, and
// the next line that is written is preceded by "N lines suppressed".
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kitext {

class LogRate {
  public:
    using Clock = std::chrono::steady_clock;

    LogRate(size_t bytesPerSecond, size_t burstBytes);

    // Whether a line of `bytes` may be written at `now`. When it may, `suppressed` is set
    // to the number of lines refused since the last one written (0 when none were).
    bool admit(size_t bytes, unsigned long& suppressed, Clock::time_point now = Clock::now());
    // Counts a line that the caller held back for a reason of its own, to be told with
    // those the bound refused.
    void hold() { ++_suppressed; }

  private:
    double _rate, _burst, _credit;
    Clock::time_point _last{};  // of the first line asked for, then of the last refill
    unsigned long _suppressed = 0;
};

// One LogRate for each source, known by a key; safe to share between threads. At most
// `mostSources` are kept: past that the one unused longest is forgotten (a source that
// comes back starts with a full burst).
class LogRates {
  public:
    LogRates(size_t bytesPerSecond, size_t burstBytes, size_t mostSources = 4096);

    bool admit(const std::string& source, size_t bytes, unsigned long& suppressed,
               LogRate::Clock::time_point now = LogRate::Clock::now());
    // LogRate::hold for the source.
    void hold(const std::string& source, LogRate::Clock::time_point now = LogRate::Clock::now());

  private:
    struct Entry {
        LogRate rate;
        LogRate::Clock::time_point used;
    };
    // The source's entry, made when it has none (under the lock).
    LogRate& rateOf(const std::string& source, LogRate::Clock::time_point now);
    std::mutex _lock;
    size_t _bytesPerSecond, _burstBytes, _most;
    std::unordered_map<std::string, Entry> _sources;
};

// "N lines suppressed", the line written before the next one a bound lets through.
std::string suppressedLines(unsigned long count);

}  // namespace kitext
