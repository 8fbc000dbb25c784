// A trace level bound to parameters of the current set: "Trace.All" and up to two
// parameters of a unit's area (the largest value wins), or the area's own parameters only.
#pragma once

#include "paramsets/parameternotify.h"
#include "tracelog/tracelevel.h"

class ParameterTraceLevel : public CvTraceLevel {
  public:
    explicit ParameterTraceLevel(const char* area, const char* otherArea = nullptr);
    // With `withAll` false the level follows the area's parameter only.
    ParameterTraceLevel(const char* area, bool withAll);

  private:
    IntParameterNotify _notify;
};
