// How the message classes write their traces: errors to the error stream, details to the
// process trace log, each one whole line under the output lock.
#pragma once

#include "kitext/rwestring.h"

namespace gwmessages {

void traceError(const char* function, const RWEString& message);
void traceDetail(const char* function, const RWEString& message);

}  // namespace gwmessages
