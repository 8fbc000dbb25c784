// What the HOM and administrative studies read from outside. The first byte picks:
// 0, a HOM study row (fields split at "|"): whatever it holds, the mask stays within the
// eleven types and is 0 outside mode 0, and the start line carries no text from the row;
// 1, a job log read for the survey blocks of ECP 1-7: each flag ends 0 or 1, and none is
// set when no line holds the marker; 2, a stored stop-command text: one that the
// administrative study would run holds no shell syntax.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzzinput.h"
#include "kitext/tokenizer.h"
#include "qsxstudy/admindef.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/homdef.h"
#include "sysutil/nulllog.h"

namespace {

void checkRow(const std::string& row) {
    NullLogUser log;
    HOMDef def("17", log);
    CvStringTokenizer tokens(row.c_str(), '|', 0, '\x7f');
    def.addHOMDef("17", tokens);
    fuzz::check(def.handoffTypeMask() >= 0 && def.handoffTypeMask() <= 2047, "mask beyond the eleven types");
    if (def.hommode() != 0) fuzz::check(def.handoffTypeMask() == 0, "mask outside mode 0");
    ECP ecp("1-7");
    RWEString script, command;
    def.startScript(&ecp, script, command);
    const std::string line(command.data(), command.length());
    for (char c : line)
        fuzz::check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' ||
                        c == ' ' || c == '-' || c == '\n',
                    "row text in the start line");
}

void checkLog(const std::string& text) {
    std::istringstream in(text);
    ECP ecp("1-7");
    AdminDef::readFAF(in, ecp);
    const int flags[7] = {ecp.f368(), ecp.f121(), ecp.f545(), ecp.f430(), ecp.f559(), ecp.f161(), ecp.f465()};
    bool any = false;
    for (int f : flags) {
        fuzz::check(f == 0 || f == 1, "flag beyond 0 and 1");
        any = any || f;
    }
    if (text.find("FAF for ECP 1-7") == std::string::npos) fuzz::check(!any, "a flag without the marker");
}

void checkStop(const std::string& text) {
    if (!AdminDef::isKnownStopCommand(text)) return;
    for (char c : text)
        fuzz::check(c != ';' && c != '|' && c != '`' && c != '$' && c != '\'' && c != '"' && c != '\n' && c != '<' &&
                        c != '>' && c != '(' && c != ')' && c != '\\',
                    "shell syntax in a stop command that would run");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const std::string text = fuzz::text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            checkRow(text);
            break;
        case 1:
            checkLog(text);
            break;
        default:
            checkStop(text);
    }
    return 0;
}
