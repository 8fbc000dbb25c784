#include "paramsets/tracelevel.h"

ParameterTraceLevel::ParameterTraceLevel(const char* area, const char* otherArea)
    : _notify(variable(), "Trace.All", area, otherArea) {}

ParameterTraceLevel::ParameterTraceLevel(const char* area, bool withAll)
    : _notify(variable(), withAll ? "Trace.All" : area, withAll ? area : nullptr) {}
