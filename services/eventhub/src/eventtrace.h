// The trace levels of the event server's units and the helpers that write their lines.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>

#include "paramsets/parameternotify.h"

namespace eventhub {

// A level bound to "Trace.All" and one parameter of the unit's area. Notifications change
// it on the thread that edits the parameters while the units read it on theirs, so readers
// see an atomic copy.
class TraceLevel : public ParameterUser {
  public:
    explicit TraceLevel(const char* areaParameter);
    int level() const { return _level.load(std::memory_order_relaxed); }
    void parameterChanged(Parameter*) override { _level.store(_raw, std::memory_order_relaxed); }

  private:
    int _raw = 0;  // written by the notifier only
    std::atomic<int> _level{0};
    IntParameterNotify _notify;
};

TraceLevel& serverTrace();        // "Trace.EventServer"
TraceLevel& registrationTrace();  // "Trace.EventRegistration"
TraceLevel& matcherTrace();       // "Trace.RegExpEventMatcher"
TraceLevel& inputTrace();         // "Trace.EventInput"
TraceLevel& timerTrace();         // "Trace.EventTimer"

// "0x" and the whole address in hexadecimal.
std::string addressText(const void* p);

// One trace line to the trace output, or to `os`.
void trace(const char* function, const std::string& message);
void trace(const char* function, const std::string& message, std::ostream& os);
// One trace line to standard error when the level is non-zero (configuration errors).
void errorTrace(const TraceLevel& level, const char* function, const std::string& message);

}  // namespace eventhub
