// Log-ins to the test server through the database layer's pool: the access module, and the
// password from libpq's sources (a definition of the test database carries none). Header
// only: the programs that log in this way link the trace library already.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/database.h"
#include "testing/program.h"
#include "tracelog/trace.h"

namespace tvtest {

inline void useTestServer() {
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    const char* password = std::getenv("DBPASSWD");
    if (password && *password) setenv("PGPASSWORD", password, 0);
}

// While it lives, the password collector finds the password script's stand-in
// (scripts/crypt_util.ksh of TELVORA_SOURCE_DIR, first on PATH), which answers DBPASSWD:
// the cluster's password when it has one, else `fallback` (any text opens its trusted
// socket). PM_HOME, which the collector also needs, it reads once as the process starts:
// the test's environment gives it.
class ScriptLogin {
  public:
    explicit ScriptLogin(const char* fallback = "any-text") {
        useTestServer();
        const std::string source = envText("TELVORA_SOURCE_DIR").data();
        _env.push_back(std::make_unique<EnvVar>("PATH", source + "/scripts:" + envText("PATH").data()));
        if (envText("DBPASSWD").isNull()) _env.push_back(std::make_unique<EnvVar>("DBPASSWD", fallback));
    }
    ScriptLogin(const ScriptLogin&) = delete;
    ScriptLogin& operator=(const ScriptLogin&) = delete;

  private:
    std::vector<std::unique_ptr<EnvVar>> _env;
};

}  // namespace tvtest
