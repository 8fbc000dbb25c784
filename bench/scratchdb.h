// A database of one benchmark's own, cloned from the local cluster's template (so it has the
// whole schema), set up with the benchmark's SQL and dropped at the end. Needs a reachable
// server where DBUSER may create databases (db/cluster start DIR && eval "$(db/cluster env
// DIR)"); scratchDatabase() answers null and skips the benchmark with the reason otherwise.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace benchdb {

inline RWCString env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? RWCString(v) : RWCString(fallback);
}

inline DbConnectionDef definition(const RWCString& sid) {
    DbConnectionDef def;  // no password: libpq's own sources
    def.sid(sid);
    def.username(env("DBUSER", ""));
    return def;
}

class ScratchDatabase {
  public:
    ScratchDatabase(const std::string& prefix, const std::string& setupSql)
        : name_((prefix + std::to_string(getpid())).c_str()) {
        CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
        const char* password = std::getenv("DBPASSWD");
        if (password && *password) setenv("PGPASSWORD", password, 0);
        admin_ = RWEDBManager::unmanagedDB(definition(env("DBSID", "postgres"))).connection();
        admin_.executeSql("CREATE DATABASE " + admin_.quoteIdentifier(name_) + " TEMPLATE telvora_template");
        if (!setupSql.empty()) connection().executeSql(setupSql.c_str());
    }
    ~ScratchDatabase() {
        RWEDBManager::tidy();
        try {
            admin_.executeSql("DROP DATABASE IF EXISTS " + admin_.quoteIdentifier(name_) + " WITH (FORCE)");
        } catch (const CvException&) {
            // Left behind; its name says whose it was.
        }
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const RWCString& name() const { return name_; }
    // A new connection to the database.
    RWDBConnection connection() const { return RWEDBManager::unmanagedDB(definition(name_)).connection(); }

  private:
    RWCString name_;
    RWDBConnection admin_;
};

// The benchmark program's one scratch database, made at first use; null (and the benchmark
// skipped with the reason) when it cannot be made.
inline ScratchDatabase* scratchDatabase(benchmark::State& state, const std::string& prefix,
                                        const std::string& setupSql) {
    static std::unique_ptr<ScratchDatabase> db;
    static std::string failure;
    if (!db && failure.empty()) {
        try {
            db = std::make_unique<ScratchDatabase>(prefix, setupSql);
        } catch (const CvException& e) {
            failure = e.why();
        }
    }
    if (!db) state.SkipWithError(failure.c_str());
    return db.get();
}

}  // namespace benchdb
