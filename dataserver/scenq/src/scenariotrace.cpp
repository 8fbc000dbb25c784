#include "scenariotrace.h"

#include "paramsets/parameternotify.h"
#include "tracelog/trace.h"

namespace {

int level = 0;
IntParameterNotify levelNotify(level, "Trace.All", "Trace.DataQuery", "Trace.ScenarioQuery");

}  // namespace

int scenq::traceLevel() {
    return level;
}

void scenq::trace(const char* function, const char* text) {
    if (level) CvTraceStatic::output(function, text);
}
