// A program log for the client tests that keeps what it is given.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sysutil/loguser.h"

namespace hubtest {

class RecordingLog : public LogUser {
  public:
    void log(const char* text, VerbosityLevel level) override {
        levels.push_back(level);
        texts.push_back(text);
    }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(1, 1);
    }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }

    std::vector<int> levels;
    std::vector<std::string> texts;
};

}  // namespace hubtest
