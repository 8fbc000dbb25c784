#include "informertrace.h"

#include "paramsets/parameternotify.h"
#include "tracelog/trace.h"

namespace statusinfo {

namespace {
// Made when the library loads, so that the configuration manager starts it with the rest.
int traceLevel = 0;
IntParameterNotify traceNotify(traceLevel, "Trace.All", "Trace.DataQuery");
}  // namespace

bool traceOn() {
    return ParameterNotify::current(traceLevel) >= 2;
}

void trace(const char* operation) {
    trace(operation, "");
}

void trace(const char* operation, const char* message) {
    if (traceOn()) CvTraceStatic::output(operation, message);
}

}  // namespace statusinfo
