// Log-ins to the test server through the database layer's pool: the access module, and the
// password from libpq's sources (a definition of the test database carries none). Header
// only: the programs that log in this way link the trace library already.
#pragma once

#include <cstdlib>

#include "tracelog/trace.h"

namespace tvtest {

inline void useTestServer() {
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    const char* password = std::getenv("DBPASSWD");
    if (password && *password) setenv("PGPASSWORD", password, 0);
}

}  // namespace tvtest
