// The trace levels of the event server's units and the helpers that write their lines.
#pragma once

#include <iosfwd>
#include <string>

#include "paramsets/tracelevel.h"

namespace eventhub {

// A level bound to "Trace.All" and the parameter of the unit's area.
using TraceLevel = ParameterTraceLevel;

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
