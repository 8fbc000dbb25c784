#include "testing/privatecluster.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "testing/database.h"

namespace tvtest {

PrivateCluster::PrivateCluster() {
    if (TestDatabase::made()) {
        _error = "the test database of this process lives on another server: run the test alone (--gtest_filter)";
        return;
    }
    std::string pattern = "/tmp/telvora-pg-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        _error = "no folder for the cluster";
        return;
    }
    _dir = pattern;
    if (const char* user = std::getenv("DBUSER"); user && *user) _user = user;
    if (const char* password = std::getenv("DBPASSWD")) _password = password;
    // The server loads no module of the build here.
    _extproc = std::make_unique<EnvVar>("TELVORA_EXTPROC_DIR", std::nullopt);
    _error = start();
    if (!ok()) return;
    const ProgramRun env = runProgram({TELVORA_DB_CLUSTER, "env", _dir});
    const std::string key = "export PGPORT=";
    const size_t at = env.out.find(key);
    if (env.status != 0 || at == std::string::npos) {
        _error = "db/cluster env: " + env.err + env.out;
        return;
    }
    const std::string port = env.out.substr(at + key.size(), env.out.find('\n', at) - at - key.size());
    _host = std::make_unique<EnvVar>("PGHOST", _dir);
    _port = std::make_unique<EnvVar>("PGPORT", port);
}

PrivateCluster::~PrivateCluster() {
    if (_dir.empty()) return;
    stop();
    _port.reset();
    _host.reset();
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
}

std::string PrivateCluster::cluster(const std::string& verb) {
    ProgramOptions options;
    options.limitMillis = 180000;
    options.mergeErr = true;
    // The script's own tools (runuser, pg_ctl) whatever PATH the test has set, and the role's
    // log-in as it was when the cluster was made (a later start would otherwise give the role
    // a password that a test set for its children).
    std::vector<std::string> args{"/usr/bin/env", "-u", "DBPASSWD", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                  "DBUSER=" + _user};
    if (_password) args.push_back("DBPASSWD=" + *_password);
    args.insert(args.end(), {TELVORA_DB_CLUSTER, verb, _dir});
    const ProgramRun run = runProgram(args, options);
    return run.status == 0 ? "" : "db/cluster " + verb + ": " + run.out;
}

std::string PrivateCluster::stop() { return cluster("stop"); }
std::string PrivateCluster::start() { return cluster("start"); }

std::string PrivateCluster::restart() {
    const std::string stopped = stop();
    return stopped.empty() ? start() : stopped;
}

}  // namespace tvtest
