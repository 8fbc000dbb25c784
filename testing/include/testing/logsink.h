// A log user that collects every message the error sink receives (needs libsysutil).
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "sysutil/configerror.h"
#include "sysutil/loguser.h"

namespace tvtest {

// Installed as the program's log user for its lifetime; keeps every message.
class SinkCapture : public LogUser {
  public:
    SinkCapture() { setConfigErrorLogUser(this); }
    ~SinkCapture() override { setConfigErrorLogUser(nullptr); }
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;

    void log(const char* text, VerbosityLevel level) override {
        messages.emplace_back(text ? text : "");
        levels.push_back(level);
    }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }

    // Every message run together, and how often `text` came.
    std::string all() const {
        std::string s;
        for (const auto& m : messages) s += m;
        return s;
    }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& m : messages) n += m == text;
        return n;
    }

    std::vector<std::string> messages;
    std::vector<VerbosityLevel> levels;
};

}  // namespace tvtest
