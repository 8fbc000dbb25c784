// The registry's trace switch CV_SERVICE_TRACE: 1 or more the handlers' lines, 2 or more
// also the choice of providers.
#pragma once

#include "tracelog/trace.h"

namespace serviceregistry {
CvEnvironment& traceSwitch();
inline int traceLevel() {
    return traceSwitch().intValue();
}
}  // namespace serviceregistry
