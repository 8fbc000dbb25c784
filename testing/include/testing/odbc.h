// An ODBC data source for tests: the test database (or another of the test server) reached
// through the PostgreSQL ODBC driver, declared in an odbcinst.ini and an odbc.ini of a
// private folder (mode 0600) that ODBCSYSINI and ODBCINI point at while the object lives.
// The system's own ODBC files are never read or written.
#pragma once

#include <string>

#include "testing/program.h"
#include "testing/scratch.h"

namespace tvtest {

class OdbcSource {
  public:
    // The data source `dsn` for `database` (empty: the program's test database) on the
    // server of PGHOST and PGPORT, with the log-in DBUSER (and DBPASSWD when set) as its own
    // credentials. The data source is proved with isql; error() tells why it did not work.
    explicit OdbcSource(const std::string& dsn = "tvsrc", const std::string& database = "");
    OdbcSource(const OdbcSource&) = delete;
    OdbcSource& operator=(const OdbcSource&) = delete;

    const std::string& dsn() const { return _dsn; }
    bool ok() const { return _error.empty(); }
    const std::string& error() const { return _error; }
    // The folder of the two files.
    const ScratchDir& folder() const { return _dir; }

    // Runs the statement text through isql on the data source.
    ProgramRun isql(const std::string& sql) const;

  private:
    ScratchDir _dir;
    std::string _dsn;
    EnvVar _sysIni;
    EnvVar _ini;
    std::string _error;
};

}  // namespace tvtest
