// What the dataserver program's tests share: the log-in to the test database and the files
// of a server over it (a user file with the administrator "system", a DB entry).
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace dstest {

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The pieces of the text between the separators (none after a last separator).
inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find(separator, pos);
        out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

// The lines a peer printed, its exit status and its closing "END" checked, "END" dropped.
inline std::vector<std::string> peerLines(const tvtest::ProgramRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = split(run.out, '\n');
    EXPECT_FALSE(lines.empty() || lines.back() != "END") << run.out << run.err;
    if (!lines.empty() && lines.back() == "END") lines.pop_back();
    return lines;
}

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"); -1 when absent.
inline long statusKb(pid_t pid, const std::string& field) {
    std::istringstream in(tvtest::readText("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The password collector's script and the database flavour, for the server's children.
struct DatabaseLogin {
    tvtest::ScriptLogin login;
    tvtest::EnvVar oracle{"CV_ORACLEVERSION", "Oracle10g"};
};

// users/ids in the folder (mode 0600) with "system" and its password "s3cret".
inline void writeUsers(const tvtest::ScratchDir& dir) {
    std::filesystem::create_directory(dir.file("users"));
    dir.write("users/ids", "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
    ::chmod(dir.file("users/ids").c_str(), 0600);
}

// The DATABASE, USER and PASSWORD items of an entry over the test database.
inline std::string databaseItems() {
    return "(DATABASE " + std::string(tvtest::TestDatabase::instance().name().data()) + ") (USER " +
           std::string(tvtest::envText("DBUSER").data()) + ") (PASSWORD \"******\")";
}

// The bounds peer's step of an ADMIN request, and whether a line it printed is its answer.
inline const std::string kAdmin =
    "send:<QUERY Type=\"ADMIN\"><CLASS Name=\"DataServer\"><DATAMEMBER Name=\"PortNumber\"/></CLASS></QUERY>";

inline bool answered(const std::string& line) {
    return line.rfind("FRAME 4 \"<RESPONSE Completed=", 0) == 0 && contains(line, "PortNumber");
}

// A dataserver child with these "DataServer." settings (and other entries of its
// configuration), and the steps of the bounds peer (ds_bounds.py) run on one connection.
struct BoundsServer {
    BoundsServer(const std::string& program, const std::string& peer, const std::string& settings,
                 const std::string& entries)
        : script(peer) {
        const std::string cfg =
            dir.write("ds.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0) (DataServer " + settings +
                                    "))) " + entries + ")");
        child = std::make_unique<tvtest::DataServerChild>(program, cfg, dir.file("err"));
    }
    // The peer's lines for the steps on one connection, "END" checked and dropped.
    std::vector<std::string> ask(const std::vector<std::string>& steps) const {
        std::vector<std::string> args{tvtest::python3(), script, std::to_string(child->port())};
        args.insert(args.end(), steps.begin(), steps.end());
        return peerLines(tvtest::runProgram(args, tvtest::ProgramOptions{240000, "", false}));
    }
    // The peer on a connection of its own, kept running (its lines read as they come).
    std::unique_ptr<tvtest::PythonPeer> peer(const std::vector<std::string>& steps) const {
        std::vector<std::string> args{std::to_string(child->port())};
        args.insert(args.end(), steps.begin(), steps.end());
        return std::make_unique<tvtest::PythonPeer>(script, args);
    }
    std::string log() const { return tvtest::readText(dir.file("err")); }

    std::string script;
    tvtest::ScratchDir dir;
    std::unique_ptr<tvtest::DataServerChild> child;
};

}  // namespace dstest
