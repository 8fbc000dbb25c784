// The table definition's trace level: CV_TRACE_PERFORM_TABLE, read when the library loads.
#pragma once

namespace perftable {

int traceLevel();

}  // namespace perftable
