// The log-in of the database benchmarks that open kit connections: the local cluster's role
// from DBUSER, no password (libpq's own sources supply one).
#pragma once

#include <cstdlib>

#include "dbext/dbconnectiondef.h"
#include "kit/cstring.h"

namespace benchdb {

// The variable's value, or the fallback when it is unset or empty.
inline RWCString env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? RWCString(v) : RWCString(fallback);
}

inline DbConnectionDef login(const RWCString& sid) {
    DbConnectionDef def;
    def.sid(sid);
    def.username(env("DBUSER", ""));
    return def;
}

}  // namespace benchdb
