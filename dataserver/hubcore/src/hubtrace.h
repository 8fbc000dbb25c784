// The trace levels of the data server core and the helpers that write their lines.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>

#include "paramsets/parameternotify.h"

namespace hubcore {

// A level bound to "Trace.All" and the parameter of one area. Notifications change it on
// the thread that edits the parameters while the units read it on theirs.
class TraceLevel : public ParameterUser {
  public:
    explicit TraceLevel(const char* areaParameter);
    // With `withAll` false the level follows the area's parameter only.
    TraceLevel(const char* areaParameter, bool withAll);
    int level() const { return _level.load(std::memory_order_relaxed); }
    void parameterChanged(Parameter*) override { _level.store(_raw, std::memory_order_relaxed); }

  private:
    int _raw = 0;  // written by the notifier only
    std::atomic<int> _level{0};
    IntParameterNotify _notify;
};

TraceLevel& processControlTrace();  // "Trace.ProcessControl"
TraceLevel& udpTrace();             // "Trace.UDP"
TraceLevel& dataServerTrace();      // "Trace.DataServer"
TraceLevel& dataCacheTrace();       // "Trace.DataCache"
TraceLevel& dataQueryTrace();       // "Trace.DataQuery"
TraceLevel& normalizeTrace();       // "Trace.DataQueryNormalize" (without "Trace.All")
TraceLevel& contextTrace();         // "Trace.DataServerContext"
TraceLevel& userTrace();            // "Trace.UserRepository"
TraceLevel& controllerTrace();      // "Trace.QueryController"
TraceLevel& markTrace();            // "Trace.Mark" (without "Trace.All")

// One trace line to the trace output, or to `os`.
void trace(const char* function, const std::string& message);
void trace(const char* function, const std::string& message, std::ostream& os);

}  // namespace hubcore
