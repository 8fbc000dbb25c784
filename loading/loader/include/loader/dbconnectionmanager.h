// DBConnectionManager: the loader's cache of open database connections, one per (user,
// password, database), at most six, closed oldest first.
#pragma once

#include <list>
#include <memory>

#include "loader/dbconnection.h"
#include "loader/sqlstatus.h"

class DatabaseTableInfo;

class DBConnectionManager : public SqlStatus {
  public:
    DBConnectionManager();
    ~DBConnectionManager() override;

    // The process-wide manager, made on first use and never destroyed.
    static DBConnectionManager& instance();
    static DBConnectionManager& _dbConnectionManager;

    // Makes sure a connection for the table's triple is open; `dateFormat` null or empty
    // gives the default format.
    ErrorResponse tryConnection(const DatabaseTableInfo& info, const char* dateFormat);
    // Begins the log-in of the table's connection beside the caller's work (none when it is
    // open already); tryConnection then takes it, or its failure.
    void openAhead(const DatabaseTableInfo& info);
    ErrorResponse createConnection(DBConnection* connection);
    ErrorResponse removeOldest();
    ErrorResponse dropAllConnections();
    int cacheEntries() const { return static_cast<int>(_connections.size()); }

    static constexpr int kMaxConnections = 6;

  private:
    std::list<std::unique_ptr<DBConnection>> _connections;  // oldest first
};
