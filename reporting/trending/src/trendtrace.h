// Trace lines of the trending classes: to the log user's error stream when there is one.
#pragma once

#include "kitext/rwestring.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace trendtrace {


inline void always(LogUser* user, const char* function, const RWEString& message) {
    if (user)
        CvTraceStatic::output(function, message.data(), user->errorStream());
    else
        CvTraceStatic::output(function, message.data());
}

inline void traced(LogUser* user, const char* function, const RWEString& message) {
    if (cvDevelopment()) always(user, function, message);
}

inline RWEString dbl(double v) { return RWEString::format("%1.14G", v); }
inline RWEString num(int v) { return RWEString::format("%d", v); }

}  // namespace trendtrace
