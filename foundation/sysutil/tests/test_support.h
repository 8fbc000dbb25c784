// Helpers of the general utilities tests: a log user that collects what the error sink
// receives, and a scratch directory removed after the test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sysutil/configerror.h"
#include "sysutil/loguser.h"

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

// A fresh directory under the system's temporary directory; the process works inside it.
class ScratchDir {
  public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "telvora-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~ScratchDir() {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
    std::filesystem::path old_;
};

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
