// The informers' trace switch: the larger of "Trace.All" and "Trace.DataQuery"; lines are
// written from level 2 on.
#pragma once

namespace statusinfo {

bool traceOn();
// The operation's name as one trace line, when tracing.
void trace(const char* operation);
void trace(const char* operation, const char* message);

}  // namespace statusinfo
