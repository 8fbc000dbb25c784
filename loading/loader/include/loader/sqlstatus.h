// SqlStatus: the base of every loader class that runs embedded SQL. It holds the
// communication area the statements report into, the connection they run at, and the
// logger errors go to; it classifies status codes and turns a failure into one logged
// message and an ErrorResponse.
#pragma once

#include "kit/esql.h"
#include "kitext/rwestring.h"
#include "loader/dbconnection.h"
#include "sysutil/errorresponse.h"

class DatabaseTableInfo;
class LogUser;

class SqlStatus {
  public:
    // A connection marked unusable by placeholder texts; no logger.
    SqlStatus();
    explicit SqlStatus(LogUser& logger);
    SqlStatus(LogUser& logger, const DBConnection& connection);
    // The connection of a table's database description.
    SqlStatus(LogUser& logger, const DatabaseTableInfo& info);
    explicit SqlStatus(const DatabaseTableInfo& info);
    virtual ~SqlStatus();
    SqlStatus(const SqlStatus&) = delete;
    SqlStatus& operator=(const SqlStatus&) = delete;

    // A deadlock's message: this base logs nothing and answers success.
    virtual ErrorResponse handleDeadLock(char* message);

    void setLogger(LogUser* logger) { _logger = logger; }
    LogUser* logger() const { return _logger; }

    int getError() const { return _sqlca.sqlcode; }
    bool isError() const { return _sqlca.sqlcode != 0; }
    bool isNotFound() const { return _sqlca.sqlcode == esql::kNotFound; }
    bool isDuplicateRow() const { return _sqlca.sqlcode == -1; }
    bool isDeadLock() const;
    long rowsProcessed() const { return _sqlca.rowsProcessed; }

    // The connection's name, into a buffer of at least kConnectStringSize bytes.
    static constexpr size_t kConnectStringSize = 60;
    void populateDBString(char* buffer) const;
    const DBConnection& connection() const { return _connection; }

    // Logs the current failure under `context`; success when the code is 0.
    ErrorResponse printSqlError(RWEString context);
    ErrorResponse printSqlError(RWEString context, ErrorResponse& into);
    // Through the logger's error operation with the code "sql"; without a logger as a
    // message, answering success.
    ErrorResponse logError(const char* message);
    // At verbosity level 2; without a logger between "No logger ======" lines on standard
    // error.
    void logMessage(const char* message);

    esql::CommArea& sqlca() { return _sqlca; }

  protected:
    esql::CommArea _sqlca;
    LogUser* _logger = nullptr;
    DBConnection _connection;
};
