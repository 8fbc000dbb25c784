#include "kitext/lograte.h"

#include <algorithm>

namespace kitext {

LogRate::LogRate(size_t bytesPerSecond, size_t burstBytes)
    : _rate(static_cast<double>(bytesPerSecond)),
      _burst(static_cast<double>(burstBytes)),
      _credit(static_cast<double>(burstBytes)) {}

bool LogRate::admit(size_t bytes, unsigned long& suppressed, Clock::time_point now) {
    if (_last == Clock::time_point{}) {
        _last = now;
    } else if (now > _last) {
        const double seconds = std::chrono::duration<double>(now - _last).count();
        _credit = std::min(_burst, _credit + seconds * _rate);
        _last = now;
    }
    const double cost = static_cast<double>(bytes);
    if (_credit < cost) {
        ++_suppressed;
        return false;
    }
    _credit -= cost;
    suppressed = _suppressed;
    _suppressed = 0;
    return true;
}

LogRates::LogRates(size_t bytesPerSecond, size_t burstBytes, size_t mostSources)
    : _bytesPerSecond(bytesPerSecond), _burstBytes(burstBytes), _most(std::max<size_t>(1, mostSources)) {}

bool LogRates::admit(const std::string& source, size_t bytes, unsigned long& suppressed,
                     LogRate::Clock::time_point now) {
    std::lock_guard<std::mutex> guard(_lock);
    return rateOf(source, now).admit(bytes, suppressed, now);
}

void LogRates::hold(const std::string& source, LogRate::Clock::time_point now) {
    std::lock_guard<std::mutex> guard(_lock);
    rateOf(source, now).hold();
}

LogRate& LogRates::rateOf(const std::string& source, LogRate::Clock::time_point now) {
    auto found = _sources.find(source);
    if (found == _sources.end()) {
        if (_sources.size() >= _most) {
            auto oldest = std::min_element(_sources.begin(), _sources.end(),
                                           [](const auto& a, const auto& b) {
                                               return a.second.used < b.second.used;
                                           });
            _sources.erase(oldest);
        }
        found = _sources.emplace(source, Entry{LogRate(_bytesPerSecond, _burstBytes), now}).first;
    }
    found->second.used = now;
    return found->second.rate;
}

std::string suppressedLines(unsigned long count) {
    return std::to_string(count) + (count == 1 ? " line suppressed" : " lines suppressed");
}

}  // namespace kitext
