#include "testing/odbc.h"

#include <sys/stat.h>

#include "testing/database.h"

namespace tvtest {

namespace {

std::string setting(const char* name, const char* fallback) {
    const RWCString v = envText(name);
    return v.isNull() ? std::string(fallback) : v.str();
}

// Writes a file only its owner may read (it may hold a password).
std::string writePrivate(const ScratchDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    writeText(path, "");
    ::chmod(path.c_str(), 0600);
    writeText(path, text);
    return path;
}

}  // namespace

OdbcSource::OdbcSource(const std::string& dsn, const std::string& database)
    : _dsn(dsn), _sysIni("ODBCSYSINI", _dir.str()), _ini("ODBCINI", _dir.file("odbc.ini")) {
    const std::string db = database.empty() ? TestDatabase::instance().name().str() : database;
    writePrivate(_dir, "odbcinst.ini",
                 "[TelvoraPostgreSQL]\n"
                 "Description = PostgreSQL ODBC driver (ANSI)\n"
                 "Driver = psqlodbca.so\n");
    std::string ini = "[" + dsn + "]\n";
    ini += "Driver = TelvoraPostgreSQL\n";
    ini += "Servername = " + setting("PGHOST", "/var/run/postgresql") + "\n";
    ini += "Port = " + setting("PGPORT", "5432") + "\n";
    ini += "Database = " + db + "\n";
    ini += "Username = " + setting("DBUSER", "telvora") + "\n";
    if (const RWCString password = envText("DBPASSWD"); !password.isNull())
        ini += "Password = " + password.str() + "\n";
    writePrivate(_dir, "odbc.ini", ini);
    const ProgramRun run = isql("SELECT 1");
    if (!run.started)
        _error = "isql did not start (scripts/install-deps installs unixodbc)";
    else if (run.status != 0)
        _error = "isql failed on " + dsn + ": " + run.out + run.err;
}

ProgramRun OdbcSource::isql(const std::string& sql) const {
    ProgramOptions options;
    options.input = sql + "\n";
    options.limitMillis = kBoundMillis;
    return runProgram({"/usr/bin/isql", "-b", "-v", _dsn}, options);
}

}  // namespace tvtest
