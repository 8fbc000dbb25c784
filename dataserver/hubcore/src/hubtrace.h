// The trace levels of the data server core and the helpers that write their lines.
#pragma once

#include <iosfwd>
#include <string>

#include "paramsets/tracelevel.h"

namespace hubcore {

// A level bound to "Trace.All" and the parameters of one area.
using TraceLevel = ParameterTraceLevel;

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
