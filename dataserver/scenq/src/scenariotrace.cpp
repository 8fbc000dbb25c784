#include "scenariotrace.h"

#include "paramsets/tracelevel.h"
#include "tracelog/trace.h"

namespace {

ParameterTraceLevel level("Trace.DataQuery", "Trace.ScenarioQuery");

}  // namespace

int scenq::traceLevel() {
    return level.level();
}

void scenq::trace(const char* function, const char* text) {
    if (level.on()) CvTraceStatic::output(function, text);
}
