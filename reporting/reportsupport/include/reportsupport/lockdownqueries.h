// Locked-down query texts: a table of SQL queries with the digest of each one's result,
// and an auto-check row with the digest of all the texts. validate() re-runs every query
// and compares; generate() writes the script that fills such a table.
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"
#include "sysutil/digester.h"

class LogUser;
class RWDBConnection;

class LockDownQueries {
  public:
    // The table must be one the database knows (CvException naming it otherwise).
    LockDownQueries(RWDBConnection& connection, RWEString originatorName, RWEString tableName,
                    LogUser& log);
    virtual ~LockDownQueries();
    LockDownQueries(const LockDownQueries&) = delete;
    LockDownQueries& operator=(const LockDownQueries&) = delete;

    // 1 when every stored code and the auto-check agree, 0 without query rows; a
    // disagreement is logged and raised as CvException. Once per object.
    int validate();
    // Logs (level 2) the script that fills the table with the queries, one per line.
    void generate(std::istream& queries);
    // Adds the text to the text digest, runs the query (read-only, with a statement
    // time-out) and answers the digest of its result.
    RWEString buildCode(int id, RWEString queryText);
    int checkQueryCode(int id, RWEString queryText, RWEString storedCode);
    int makeAutoCheck();
    static RWEString escapeQuotes(RWEString text);

  private:
    [[noreturn]] void fail(const RWEString& message, bool logIt);
    RWEString runStored(const RWEString& sql);

    RWDBConnection& _connection;
    RWEString _originatorName;
    RWEString _tableName;
    RWEString _quotedTable;     // checked against the catalog, quoted
    RWEString _sequenceLiteral;  // the table's sequence as an SQL text literal
    LogUser& _log;
    Digester _textDigest;
    int _autoCheckFound = 0;
    RWEString _autoCheckCode;
};
