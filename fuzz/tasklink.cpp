// What task programs and task sets hand the task manager: a status line of the task link,
// a recipient list of job-end mail and a program text that may name a socket service.
#include "fuzzinput.h"
#include "taskmgr/taskmanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string in = fuzz::text(data, size);
    const RWEString line(in.c_str());
    int taskId = 0;
    int code = 0;
    RWEString text;
    if (TaskManager::parseStatusLine(line, taskId, code, text)) {
        // The text is always the end of the line.
        fuzz::check(text.length() <= line.length(), "text longer than the line");
        fuzz::check(line.str().compare(line.length() - text.length(), text.length(), text.str()) == 0,
                    "text is not the end of the line");
    }
    std::vector<RWEString> accepted, rejected;
    TaskManager::mailRecipients(line, accepted, rejected);
    for (const RWEString& a : accepted) {
        fuzz::check(a.str().find_first_of(" \t\n,<>\"'") == std::string::npos, "unsafe address");
        fuzz::check(a.str()[0] != '-', "address reads as an option");
    }
    if (TaskManager::isServiceAddress(line))
        fuzz::check(line.str().find('/') == std::string::npos, "a path taken as an address");
    return 0;
}
