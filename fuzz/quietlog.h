// A log user that drops everything, for fuzz targets of libraries that log (needs
// libsysutil).
#pragma once

#include <iostream>

#include "sysutil/loguser.h"

namespace fuzz {

class QuietLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
};

}  // namespace fuzz
