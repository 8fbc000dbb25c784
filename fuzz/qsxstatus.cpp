// A study task log as the status search reads it, and the checks of values put into remote
// program texts. The search finds the first line holding the start status text of task 17
// and ECP 1-2 with ": 0" or ": 1" after it (1 when none); a value accepted as a name or path
// holds no character outside the class and no "." or ".." segment; a cleaned ECP name holds
// none of the characters it replaces.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include "fuzzinput.h"
#include "kitext/exception.h"
#include "qsxstudy/qsxdef.h"
#include "qsxstudy/valuecheck.h"
#include "sysutil/loguser.h"

namespace {

class SilentLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    int currentExitStatus() override { return 0; }
    std::ostream& errorStream() override { return std::cerr; }
};

class SearchDef : public BaseQSXDef {
  public:
    using BaseQSXDef::BaseQSXDef;
    RWEString type() const override { return "fuzz"; }
};

int expectedStatus(const std::string& log) {
    const std::string search = "TASK 17 - Return status for ECP 1-2: ";
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        const size_t at = line.find(search);
        if (at != std::string::npos) {
            const size_t zero = line.find(": 0", at);
            const size_t one = line.find(": 1", at);
            if (zero != std::string::npos || one != std::string::npos) return zero < one ? 0 : 1;
        }
        start = end + 1;
    }
    return 1;
}

bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string input = fuzz::text(data, size);

    SilentLog log;
    SearchDef def("17", log);
    const fuzz::MemFile file(input);
    std::string ended;
    try {
        def.findStatus(file.path().c_str(), "1-2", 0, RWEString());
    } catch (const CvException& e) {
        ended = e.why() ? e.why() : "";
    }
    const int expected = expectedStatus(input);
    fuzz::check(def.lastStatus() == expected, "the status differs from the first matching line");
    fuzz::check(ended.empty() || ended == "Found status ", "the search ended otherwise");

    const std::string value = input.substr(0, 256);
    const RWEString text(value.data(), value.size());
    if (qsxValidValue(text, QSX_DIGITS))
        for (char c : value) fuzz::check(c >= '0' && c <= '9', "a non-digit accepted");
    if (qsxValidValue(text, QSX_NAME)) {
        for (char c : value) fuzz::check(nameChar(c), "a character outside the name class accepted");
        fuzz::check(value != "." && value != ".." && value[0] != '-', "a reserved name accepted");
    }
    if (qsxValidValue(text, QSX_PATH)) {
        fuzz::check(value.find("//") == std::string::npos, "an empty segment accepted");
        const std::string wrapped = "/" + value + "/";
        fuzz::check(wrapped.find("/../") == std::string::npos && wrapped.find("/./") == std::string::npos &&
                        wrapped.find("/-") == std::string::npos,
                    "a dot or option segment accepted");
        for (char c : value) fuzz::check(nameChar(c) || c == '/', "a character outside the path class accepted");
    }
    const std::string clean(BaseQSXDef::cleanName(text).data());
    fuzz::check(clean.find_first_of("\\*?/:\"<>|\t\r\n\x7f") == std::string::npos, "a replaced character kept");
    return 0;
}
