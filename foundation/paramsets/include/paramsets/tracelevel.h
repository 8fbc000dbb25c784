// Trace levels bound to parameters of the current set. The usual form follows "Trace.All"
// and up to two parameters of a unit's area; the `TraceParameters` form follows exactly
// the names it lists. A level (`ParameterTraceLevel`) is the largest number among the
// parameters; a switch (`ParameterTraceSwitch`) is on when any of them is set to other
// than "0" or "no", and so reads 0 or 1.
#pragma once

#include "paramsets/parameternotify.h"
#include "tracelog/tracelevel.h"

// One to three parameter names, watched as they stand.
struct TraceParameters {
    const char* first;
    const char* second = nullptr;
    const char* third = nullptr;
};

// `Notify` is the notifier that reads the parameters into the level.
template <class Notify>
class ParameterTrace : public CvTraceLevel {
  public:
    explicit ParameterTrace(const char* area, const char* otherArea = nullptr)
        : _notify(variable(), "Trace.All", area, otherArea) {}
    explicit ParameterTrace(TraceParameters names)
        : _notify(variable(), names.first, names.second, names.third) {}
    // Reads the parameters again now, as a unit does when it is made.
    void refresh() { _notify.getValue(); }

  private:
    Notify _notify;
};

using ParameterTraceLevel = ParameterTrace<IntParameterNotify>;
using ParameterTraceSwitch = ParameterTrace<BooleanParameterNotify>;
