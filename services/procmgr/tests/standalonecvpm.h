// The fixture of the tests of the real cvpm as a child of the test: run through env(1)
// with exactly the environment given, its daily log in a scratch folder, waited for until
// it listens on its loopback port.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/program.h"
#include "testing/scratch.h"

namespace pmtest {

inline const char* const kCvpmRequired[] = {"DBUSER",      "DBSID",   "FX_DS_PORT", "RS_DS_PORT",
                                            "ZANDOR_HOME", "PM_LOGS", "RG_LOGS",    "TASKLOG"};

// cvpm run through env(1) with exactly the environment given (PATH besides).
inline std::vector<std::string> cvpmCommand(const std::vector<std::string>& env,
                                            const std::vector<std::string>& args) {
    std::vector<std::string> all{"/usr/bin/env", "-i", "PATH=/usr/bin:/bin"};
    all.insert(all.end(), env.begin(), env.end());
    all.push_back(CVPM);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The fields of row `key` of a status table (tag, program, pid, status, activity; blanks
// trimmed); empty without the row.
inline std::vector<std::string> tableRow(const std::string& table, const std::string& key) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream text(line);
        for (std::string field; std::getline(text, field, '|');) {
            field.erase(0, field.find_first_not_of(' '));
            field.erase(field.find_last_not_of(' ') + 1);
            fields.push_back(field);
        }
        if (fields.size() == 5 && fields[0] == key) return fields;
    }
    return {};
}

// On a test base of the caller's choice (the database tests' base, for one).
template <class Base>
class StandaloneCvpmOn : public Base {
  protected:
    // Every variable cvpm requires, set to the scratch folder, but `without`.
    std::vector<std::string> fullEnv(const char* without = nullptr) {
        std::vector<std::string> env;
        for (const char* name : kCvpmRequired)
            if (!without || std::string(name) != without)
                env.push_back(std::string(name) + "=" + dir_.str());
        return env;
    }
    std::string logFile() {
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename().string().rfind("L.", 0) == 0) return e.path().string();
        return "";
    }
    std::string logText() {
        const std::string f = logFile();
        return f.empty() ? "" : tvtest::readText(f);
    }
    bool logHas(const std::string& text, int millis = tvtest::kBoundMillis) {
        return tvtest::eventually([&] { return logText().find(text) != std::string::npos; },
                                  millis);
    }
    size_t count(const std::string& text) {
        const std::string log = logText();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // cvpm running on a free loopback port, its log under the scratch folder.
    std::unique_ptr<tvtest::Child> start(int port, std::vector<std::string> env = {}) {
        if (env.empty()) env = fullEnv();
        auto child = std::make_unique<tvtest::Child>(
            cvpmCommand(env, {"-service", std::to_string(port), "-l", dir_.file("L")}));
        EXPECT_TRUE(logHas("listening for clients on: " + std::to_string(port) + "\n"));
        return child;
    }

    tvtest::ScratchDir dir_;
};

using StandaloneCvpm = StandaloneCvpmOn<::testing::Test>;

}  // namespace pmtest
