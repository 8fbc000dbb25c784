// One trace line: to the error stream of the program's log user when there is one, else
// to the common trace output.
#pragma once

#include "kitext/rwestring.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace gwmodel {

inline void traceTo(LogUser* user, const char* label, const RWEString& text) {
    if (user)
        CvTraceStatic::output(label, text.data(), user->errorStream());
    else
        CvTraceStatic::output(label, text.data());
}

}  // namespace gwmodel
