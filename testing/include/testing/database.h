// The database of one test program: cloned from the local cluster's template (db/cluster)
// at first use and dropped when the program ends, so that test programs run side by side
// and each starts from the whole schema. The server is found through libpq's environment
// (PGHOST, PGPORT: `db/cluster env DIR` prints them), the log-in through DBUSER and DBPASSWD.
//
// Tests derive their fixture from tvtest::PgTest. Without a server they fail under
// scripts/test (which sets TELVORA_DB_REQUIRED) and are skipped, with the reason, elsewhere.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/db.h"

namespace tvtest {

// The environment variable's text; empty when unset.
RWCString envText(const char* name);

// The first column of every row the statement answers ("NULL" for a null); a statement
// that fails is a test failure and answers no row.
std::vector<std::string> firstColumn(RWDBConnection& connection, const std::string& sql);

class TestDatabase {
  public:
    static TestDatabase& instance();
    // Whether instance() has made it (on the server PGHOST and PGPORT named then).
    static bool made();

    bool ok() const { return _error.isNull(); }
    const RWCString& error() const { return _error; }
    // The database's name: the server name (DBSID) of databases opened on it.
    const RWCString& name() const { return _name; }

    // Opens the test database (a new handle each time).
    RWDBDatabase open() const;

    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

  private:
    TestDatabase();

    RWDBConnection _admin;
    RWCString _name;
    RWCString _quoted;
    RWCString _error;
};

class PgTest : public ::testing::Test {
  protected:
    // Fails (under scripts/test) or skips the test when there is no test database.
    void SetUp() override;

    static RWDBDatabase open() { return TestDatabase::instance().open(); }
};

}  // namespace tvtest
