// The store's trace levels and its one way of writing trace and error lines.
#pragma once

#include "kitext/rwestring.h"

namespace templstore {

// Level of "Trace.All", "Trace.Query", "Trace.QueryStore": files read.
int fileTraceLevel();
// Level of "Trace.Input", "Trace.QueryStore", "Trace.All": resolved templates.
int inputTraceLevel();

void trace(const char* function, const RWEString& message);

}  // namespace templstore
