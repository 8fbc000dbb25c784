// The process table as /proc shows it, for the tests that follow what a start left running.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// The processes below `root` that still run (a zombie has ended), by pid with their kernel
// names, or with what `name` makes of the pid and kernel name when given.
inline std::map<pid_t, std::string> liveBelow(pid_t root,
                                              std::string (*name)(pid_t, const std::string&) = nullptr) {
    const std::map<pid_t, ProcEntry> table = processTable();
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, e] : table) children.emplace(e.ppid, pid);
    std::map<pid_t, std::string> out;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        for (auto [at, end] = children.equal_range(parent); at != end; ++at) {
            const ProcEntry& e = table.at(at->second);
            if (e.state != 'Z') out[at->second] = name ? name(at->second, e.comm) : e.comm;
            todo.push_back(at->second);
        }
    }
    return out;
}

// A process's argument list as cvpm and scripts/start name a port's holder: blank-separated,
// cut to 80 characters, trailing blanks dropped.
inline std::string commandOf(pid_t pid) {
    std::string text = tvtest::readText("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0' || c == '\n' || c == '\t') c = ' ';
    text = text.substr(0, 80);
    return text.erase(text.find_last_not_of(' ') + 1);
}

}  // namespace proctable
