// The process table as /proc shows it, for the tests that follow what a start left running.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "testing/scratch.h"

namespace proctable {

struct ProcEntry {
    pid_t ppid = 0;
    char state = 0;
    std::string comm;
};

// Every process by pid with its parent, state and kernel name (a process may end while the
// table is read).
inline std::map<pid_t, ProcEntry> processTable() {
    namespace fs = std::filesystem;
    std::map<pid_t, ProcEntry> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = tvtest::readText(it->path().string() + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcEntry e;
        e.comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        rest >> e.state >> e.ppid;
        out[std::stoi(name)] = e;
    }
    return out;
}

// The children of `parent` by program name (the kernel's short name).
inline std::map<pid_t, std::string> childrenOf(pid_t parent) {
    std::map<pid_t, std::string> out;
    for (const auto& [pid, e] : processTable())
        if (e.ppid == parent) out[pid] = e.comm;
    return out;
}

}  // namespace proctable
