// What the dataserver program's tests share: the log-in to the test database and the files
// of a server over it (a user file with the administrator "system", a DB entry).
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/database.h"
#include "testing/dblogin.h"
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

}  // namespace dstest
