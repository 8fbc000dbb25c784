// Shared set-up of the old gateway's tests: the C locale and a fixed zone (dates print
// in the global locale and the local zone), packages made from template text, and the
// environment switches set for a scope.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <string>
#include <vector>

#include "oldgateway/attgroupdef.h"
#include "oldgateway/attributedef.h"
#include "oldgateway/attributefactory.h"
#include "sysutil/status.h"
#include "testing/program.h"

namespace gwtest {

inline const bool pinned = [] {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

// The package read from "<name> { members }" (the text after its keyword).
inline std::unique_ptr<AttributeDef> package(const char* text) {
    RWETokenizer tokens{RWCString(text)};
    return std::make_unique<AttributeDef>(tokens);
}

// One member definition read from its text.
inline std::unique_ptr<AttributeDef> member(const char* text) {
    RWETokenizer tokens{RWCString(text)};
    return std::make_unique<AttributeDef>(short{1}, tokens);
}

// A package read from template text, its messages going to `errors`.
inline std::unique_ptr<AttributeFactory> makePackage(const char* text, std::ostream& errors) {
    RWETokenizer tokens{RWCString(text)};
    return std::make_unique<AttributeFactory>(tokens, errors);
}

// The ids of the package's sorted list.
inline std::vector<std::string> ids(const AttributeFactory& p) {
    std::vector<std::string> out;
    for (const AttributeDictionary* o : p.objects()) out.emplace_back(o->idValueText().data());
    return out;
}

// An environment switch of the old gateway for a scope (re-read on entry and exit).
class Switch {
  public:
    Switch(const char* name, std::optional<std::string> value) {
        _var.emplace(name, std::move(value));
        AttributeDef::readEnvironment();
    }
    ~Switch() {
        _var.reset();
        AttributeDef::readEnvironment();
    }

  private:
    std::optional<tvtest::EnvVar> _var;
};

// Records every status report instead of printing it (a FATAL one would end the process).
struct RecordedStatus {
    struct Report {
        int code;
        std::string text;
        std::string place;
    };
    static inline std::vector<Report> seen;
    Status::ErrorHandler saved = Status::_errorHandler;
    RecordedStatus() {
        seen.clear();
        Status::_errorHandler = [](const Status& s) {
            seen.push_back({s.code(), s.text().data(), s.heading().data()});
        };
    }
    ~RecordedStatus() { Status::_errorHandler = saved; }
    RecordedStatus(const RecordedStatus&) = delete;
    RecordedStatus& operator=(const RecordedStatus&) = delete;
};

}  // namespace gwtest
