// The scratch site of the aggregation block benchmarks: a folder of its own that is the
// working folder (task logs), with a stand-in password script on PATH (a block's definition
// carries no password; its log-in asks the script) and PM_HOME pointing at it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tracelog/trace.h"

namespace benchdb {

struct AgSite {
    std::filesystem::path dir;
    explicit AgSite(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir);
        const std::string script = (dir / "crypt_util.ksh").string();
        std::ofstream(script) << "#!/bin/sh\necho \"${DBPASSWD:-unused}\"\n";
        ::chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (dir.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        CvEnvironment("PM_HOME").putEnv(dir.string().c_str());
        std::filesystem::current_path(dir);
    }
    ~AgSite() {
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace benchdb
