// The trace switch of the scenario query classes.
#pragma once

namespace scenq {

// The largest of "Trace.All", "Trace.DataQuery" and "Trace.ScenarioQuery".
int traceLevel();
void trace(const char* function, const char* text);

}  // namespace scenq
