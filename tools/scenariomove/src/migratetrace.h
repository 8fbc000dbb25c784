// The trace switch SM_TRACE and the trace lines of scenariomove.
#pragma once

#include "kit/cstring.h"

class CvEnvironment;

namespace scenariomove {

CvEnvironment& traceFlag();
// One trace line when SM_TRACE is on.
void trace(const char* function, const RWCString& message);

}  // namespace scenariomove
