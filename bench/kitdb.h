// What the benchmarks that read through the kit's database layer over libpq share: a raw
// connection to the server of the environment and every value of a result read.
#pragma once

#include <cstdlib>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "tracelog/trace.h"

namespace benchdb {

// A connection to DBSID ("postgres" when unset) as DBUSER, libpq finding the server; not
// valid when there is none, with the reason in `why`.
inline RWDBConnection rawConnection(RWCString& why) {
    auto env = [](const char* name, const char* fallback) {
        const char* v = std::getenv(name);
        return v && *v ? RWCString(v) : RWCString(fallback);
    };
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    DbConnectionDef def;  // no password: libpq's own sources
    def.sid(env("DBSID", "postgres"));
    def.username(env("DBUSER", ""));
    const RWDBDatabase db = RWEDBManager::rawDB(def);
    if (!db.isValid()) {
        why = "no database server: " + db.status().message();
        return RWDBConnection();
    }
    return db.connection();
}

// Reads every value of every row through the kit's reader; the number of values.
inline long readAll(RWDBResult result) {
    long values = 0;
    for (RWDBTable t = result.table(); t.status().isValid(); t = result.table()) {
        RWDBReader rd = t.reader();
        while (rd()) {
            for (size_t i = 0; i < t.numberOfColumns(); ++i) {
                RWDBValue v;
                rd >> v;
                ++values;
            }
        }
    }
    return values;
}

}  // namespace benchdb
