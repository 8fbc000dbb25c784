// The trace output of the parameter-set classes: the older trace line on standard
// output, under a level of each class's own that follows Trace.All and Trace.Config of
// the current set.
#pragma once

#include "kit/cstring.h"
#include "paramsets/tracelevel.h"

namespace paramsets {

class ClassTrace {
  public:
    ClassTrace() : level_("Trace.Config") {}
    ClassTrace(const ClassTrace&) = delete;
    ClassTrace& operator=(const ClassTrace&) = delete;

    // Writes the line when the level is at least `minimum`.
    void operator()(int minimum, const char* function, const RWCString& message) const {
        if (level_.level() >= minimum) write(function, message);
    }
    static void write(const char* function, const RWCString& message);

  private:
    ParameterTraceLevel level_;
};

// The address of an object as a decimal number, for the life-cycle traces.
RWCString addressText(const void* p);

}  // namespace paramsets
