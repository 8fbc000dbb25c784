// The process-wide status stream set by a package or repository entry from a stream that
// may end before the process: given back to standard error when its owner goes.
#pragma once

#include <iostream>

#include "sysutil/status.h"

inline void releaseErrorStream(const std::ostream* stream) {
    if (stream && Status::_errorStream == stream && stream != &std::cerr) Status::_errorStream = nullptr;
}
