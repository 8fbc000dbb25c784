#include "eventtrace.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "tracelog/trace.h"

namespace eventhub {

// Made when the library loads, like the other notifiers, so that the configuration
// manager starts them with the rest.
namespace {
TraceLevel serverLevel("Trace.EventServer");
TraceLevel registrationLevel("Trace.EventRegistration");
TraceLevel matcherLevel("Trace.RegExpEventMatcher");
TraceLevel inputLevel("Trace.EventInput");
TraceLevel timerLevel("Trace.EventTimer");
}  // namespace

TraceLevel& serverTrace() { return serverLevel; }
TraceLevel& registrationTrace() { return registrationLevel; }
TraceLevel& matcherTrace() { return matcherLevel; }
TraceLevel& inputTrace() { return inputLevel; }
TraceLevel& timerTrace() { return timerLevel; }

std::string addressText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return buf;
}

void trace(const char* function, const std::string& message) {
    CvTraceStatic::output(function, message.c_str());
}

void trace(const char* function, const std::string& message, std::ostream& os) {
    CvTraceStatic::output(function, message.c_str(), os);
}

void errorTrace(const TraceLevel& level, const char* function, const std::string& message) {
    if (level.level()) trace(function, message, std::cerr);
}

}  // namespace eventhub
