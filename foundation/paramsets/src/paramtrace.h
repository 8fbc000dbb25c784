// The trace output of the parameter-set classes: the older trace line on standard
// output. Each class keeps its own level, bound to Trace.All and Trace.Config.
#pragma once

#include "kit/cstring.h"

namespace paramsets {

void trace(const char* function, const RWCString& message);
// The address of an object as a decimal number, for the life-cycle traces.
RWCString addressText(const void* p);

}  // namespace paramsets
