#include "informertrace.h"

#include "paramsets/tracelevel.h"
#include "tracelog/trace.h"

namespace statusinfo {

namespace {
// Made when the library loads, so that the configuration manager starts it with the rest.
ParameterTraceLevel queryTrace("Trace.DataQuery");
}  // namespace

bool traceOn() {
    return queryTrace.level() >= 2;
}

void trace(const char* operation) {
    trace(operation, "");
}

void trace(const char* operation, const char* message) {
    if (traceOn()) CvTraceStatic::output(operation, message);
}

}  // namespace statusinfo
