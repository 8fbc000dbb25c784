#include "kitext/lograte.h"

#include <algorithm>

namespace kitext {

LogRate::LogRate(size_t bytesPerSecond, size_t burstBytes)
    : _rate(static_cast<double>(bytesPerSecond)),
      _burst(static_cast<double>(burstBytes)),
      _credit(static_cast<double>(burstBytes)) {}

void LogRate::refill(Clock::time_point now) {
    if (_last == Clock::time_point{}) {
        _last = now;
    } else if (now > _last) {
        const double seconds = std::chrono::duration<double>(now - _last).count();
        _credit = std::min(_burst, _credit + seconds * _rate);
        _last = now;
    }
}

bool LogRate::admit(size_t bytes, unsigned long& suppressed, Clock::time_point now) {
    refill(now);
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

LogRates::LogRates(const LogBound& bound, size_t mostSources, const TimeSource& time)
    : _bound(bound),
      _most(std::max<size_t>(1, mostSources)),
      _time(time),
      _total(bound.totalBytesPerSecond, bound.totalBurstBytes) {}

bool LogRates::admit(const std::string& source, size_t bytes, unsigned long& suppressed) {
    return admit(source, bytes, suppressed, _time.now());
}

bool LogRates::admit(const std::string& source, size_t bytes, unsigned long& suppressed,
                     LogRate::Clock::time_point now) {
    std::lock_guard<std::mutex> guard(_lock);
    LogRate& own = rateOf(source);
    _total.refill(now);
    own.refill(now);
    const double cost = static_cast<double>(bytes);
    if (own._quiet) {
        if (own._credit < own._burst) {
            ++own._suppressed;
            return false;
        }
        own._quiet = false;
    }
    if (own._credit < cost || _total._credit < cost) {
        ++own._suppressed;
        own._quiet = _quietSpells;
        return false;
    }
    own._credit -= cost;
    _total._credit -= cost;
    suppressed = own._suppressed;
    own._suppressed = 0;
    return true;
}

void LogRates::hold(const std::string& source) {
    std::lock_guard<std::mutex> guard(_lock);
    rateOf(source).hold();
}

void LogRates::hold(const std::string& source, LogRate::Clock::time_point) {
    hold(source);
}

LogRate& LogRates::rateOf(const std::string& source) {
    auto found = _sources.find(source);
    if (found == _sources.end()) {
        if (_sources.size() >= _most) {
            _sources.erase(_order.front());
            _order.pop_front();
        }
        _order.push_back(source);
        found = _sources.emplace(source, Entry{LogRate(_bound.bytesPerSecond, _bound.burstBytes),
                                               std::prev(_order.end())})
                    .first;
    } else {
        _order.splice(_order.end(), _order, found->second.order);
    }
    return found->second.rate;
}

std::string suppressedLines(unsigned long count) {
    return std::to_string(count) + (count == 1 ? " line suppressed" : " lines suppressed");
}

}  // namespace kitext
