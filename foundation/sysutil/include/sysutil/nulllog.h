// NullLogUser: a log user that drops every message and whose error stream writes nowhere,
// for programs that drive the libraries without a log (benchmarks, fuzz targets).
#pragma once

#include <ostream>

#include "sysutil/loguser.h"

class NullLogUser : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { return _nowhere; }
    int currentExitStatus() override { return 0; }

  private:
    std::ostream _nowhere{nullptr};
};
