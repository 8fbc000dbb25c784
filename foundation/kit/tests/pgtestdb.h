// The database of one test program: cloned from the local cluster's template (db/cluster)
// at first use and dropped when the program ends, so that test programs run side by side
// and each starts from the whole schema. The server is found through libpq's environment
// (PGHOST, PGPORT: `db/cluster env DIR` prints them), the log-in through DBUSER and DBPASSWD.
//
// Tests derive their fixture from pgtest::PgTest. Without a server they fail under
// scripts/test (which sets TELVORA_DB_REQUIRED) and are skipped, with the reason, elsewhere.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "kit/db.h"

namespace pgtest {

inline RWCString envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? RWCString(v) : RWCString();
}

class TestDatabase {
  public:
    static TestDatabase& instance() {
        static TestDatabase db;
        return db;
    }

    bool ok() const { return error_.isNull(); }
    const RWCString& error() const { return error_; }
    // The database's name: the server name (DBSID) of databases opened on it.
    const RWCString& name() const { return name_; }

    // Opens the test database (a new handle each time).
    RWDBDatabase open() const {
        return RWDBManager::database("PG", name_, envText("DBUSER"), envText("DBPASSWD"),
                                     RWCString());
    }

    ~TestDatabase() {
        if (ok()) admin_.executeSql("DROP DATABASE IF EXISTS " + quoted_ + " WITH (FORCE)");
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

  private:
    TestDatabase() {
        RWDBDatabase db = RWDBManager::database("PG", "postgres", envText("DBUSER"),
                                                envText("DBPASSWD"), RWCString());
        if (!db.isValid()) {
            error_ = db.status().message();
            return;
        }
        admin_ = db.connection();
        std::random_device random;
        name_ =
            "telvora_test_" + std::to_string(getpid()) + "_" + std::to_string(random() % 100000);
        quoted_ = admin_.quoteIdentifier(name_);
        RWDBResult r =
            admin_.executeSql("CREATE DATABASE " + quoted_ + " TEMPLATE telvora_template");
        if (!r.isValid()) error_ = r.status().message();
    }

    RWDBConnection admin_;
    RWCString name_;
    RWCString quoted_;
    RWCString error_;
};

class PgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const TestDatabase& t = TestDatabase::instance();
        if (t.ok()) return;
        const std::string why =
            "no test database: " + t.error().str() +
            " (run scripts/test, or db/cluster start DIR and eval \"$(db/cluster env DIR)\")";
        if (std::getenv("TELVORA_DB_REQUIRED")) {
            FAIL() << why;
        } else {
            GTEST_SKIP() << why;
        }
    }

    static RWDBDatabase open() { return TestDatabase::instance().open(); }
};

}  // namespace pgtest
