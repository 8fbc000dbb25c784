// What the dataserver program's tests share: the log-in to the test database and the files
// of a server over it (a user file with the administrator "system", a DB entry).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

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
