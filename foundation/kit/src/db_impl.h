// The bodies behind the database handles of kit/db.h, and the helpers the database sources
// share. Only the kit's sources include this (it brings in libpq).
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db_text.h"
#include "kit/db.h"
#include "kit/sync.h"

namespace rwdb {

struct PGconnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using PGconnPtr = std::unique_ptr<PGconn, PGconnDeleter>;

struct PGcancelDeleter {
    void operator()(PGcancel* c) const { PQfreeCancel(c); }
};

// The ODBC access module's session and statement (db_odbc.cpp).
struct OdbcSession;
struct OdbcCursor;

// The name of the ODBC access module.
inline constexpr const char kOdbcModule[] = "libodb6312d10g.so";

// The rows of one result table, shared by tables and readers.
struct ResultSet {
    explicit ResultSet(PGresult* r) : res(r) {}
    ~ResultSet() { PQclear(res); }
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;
    PGresult* res;
};

// What a database keeps: its log-in data and the sessions kept for its next connections.
struct DatabaseBody {
    ~DatabaseBody();
    RWCString accessLibrary;
    RWCString server;
    RWCString user;
    RWCString password;
    RWCString dbname;
    RWDBStatus status;
    std::atomic<RWDBErrorHandler> handler{nullptr};

    std::mutex spareMutex;
    std::vector<PGconnPtr> spare;
    size_t defaultConnections = 1;

    // A data source of the ODBC module, and the session of its log-in check (under
    // spareMutex) kept for the next connection.
    bool odbc = false;
    std::shared_ptr<OdbcSession> odbcSpare;
};

struct ConnectionBody {
    ~ConnectionBody();
    std::shared_ptr<DatabaseBody> db;
    PGconnPtr conn;
    std::shared_ptr<OdbcSession> odbc;  // the session of a connection to an ODBC source
    std::unique_ptr<PGcancel, PGcancelDeleter> cancel;
    int pid = 0;

    // Held by every operation; public through acquire() and release().
    mutable RWTRecursiveLock<RWMutexLock> lock;
    std::atomic<bool> valid{false};
    std::atomic<bool> closed{false};
    std::atomic<RWDBErrorHandler> handler{nullptr};

    mutable std::mutex statusMutex;
    RWDBStatus status;

    mutable std::mutex noticeMutex;
    std::deque<std::string> notices;

    // A statement sent without waiting for its answer (see deferAnswer), guarded by `lock`.
    bool answerPending = false;
    bool pendingReports = false;        // its failure fails the next operation
    bool pendingInTransaction = false;  // whether it was sent inside a transaction
    std::string pendingSql;             // the text of a deferred call, to send it only once
    bool copyOpen = false;              // the deferred statement is a COPY still taking rows
    std::string openCopy;               // its text
    bool copyBinary = false;            // in the binary form, which ends with a trailer
    bool failedEarlier = false;         // a deferred statement failed: the next operation reports
    RWDBStatus earlierFailure;

    // When the session last began an exchange with the server (steady clock, nanoseconds).
    std::atomic<int64_t> lastUsed{0};

    void setStatus(const RWDBStatus& s);
    void stampUse();
};

// A table of the database, named by its caller; the catalog look-up is done once.
struct TableBody {
    std::shared_ptr<DatabaseBody> db;
    RWCString name;
    std::mutex mutex;  // guards what follows
    bool resolved = false;
    std::string quotedName;            // as the session's search path shows it, quoted
    std::vector<std::string> columns;  // the column names in position order
    std::vector<unsigned> types;       // their server types
};

// A text run in single-row mode (executeSqlRows): its results are read as the server sends
// them. It holds the connection's lock from the start until the server's last result has
// been read, which the last handle's release does at the latest.
struct RowStream {
    RowStream(std::shared_ptr<ConnectionBody> c, RWDBErrorHandler h);
    ~RowStream();
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    // Sends the text; a failure ends the stream at once.
    void start(const RWCString& sql);
    // Moves to the next table, skipping what is left of the current one and statements
    // without rows: false at the end, or after a failure (recorded in status).
    bool nextTable();
    // The next row (a one-row result) of table number t, or null at its end.
    std::shared_ptr<const ResultSet> nextRow(unsigned t);
    // Reports a failure to the handler, once.
    void reportFailure();

    std::shared_ptr<ConnectionBody> conn;
    RWDBErrorHandler handler = nullptr;
    RWDBStatus status;
    long rowCount = 0;
    std::shared_ptr<const ResultSet> head;  // the current table's first result, unread
    unsigned current = 0;                   // the number of the current table (from 1)
    bool rowsLeft = false;                  // the current table has rows still to come
    bool prefetched = false;                // nextTable already ran for the first table

  private:
    // The next result with rows, or null at the end; statements without rows are counted.
    PGresult* next();
    void fail(const RWDBStatus& s);
    // The server sent its last result: the connection is free again.
    void end();

    bool locked_ = false;
    bool done_ = false;
    bool failed_ = false;
    bool reported_ = false;
};

struct ResultBody {
    std::shared_ptr<RowStream> stream;  // a text read row by row
    std::shared_ptr<OdbcCursor> odbc;   // the open cursor of an ODBC statement
    std::shared_ptr<ConnectionBody> conn;
    std::vector<std::shared_ptr<const ResultSet>> tables;
    size_t next = 0;
    long rowCount = 0;
    RWDBStatus status;
    RWDBErrorHandler handler = nullptr;
};

struct ReaderBody {
    std::shared_ptr<RowStream> stream;  // rows read one at a time from here
    std::shared_ptr<OdbcCursor> odbc;   // or from this ODBC cursor
    unsigned streamTable = 0;
    std::shared_ptr<const ResultSet> rows;
    int row = -1;
    int column = 0;
    bool indicated = false;  // a null indicator was read for the current column
    RWDBStatus status;
    RWDBErrorHandler handler = nullptr;
};

// Reaches the bodies behind the handles.
struct Access {
    template <class H>
    static auto& body(H& h) {
        return h.body_;
    }
    template <class H>
    static const auto& body(const H& h) {
        return h.body_;
    }
    static const RWCString& text(const RWDBValue& v) { return v.text_; }
    static std::shared_ptr<TableBody>& tableBody(RWDBTable& t) { return t.table_; }
    static RWDBTable table(std::shared_ptr<const ResultSet> rows, const RWDBStatus& status,
                           RWDBErrorHandler handler);
    static void stream(RWDBTable& t, std::shared_ptr<RowStream> stream, unsigned number) {
        t.stream_ = std::move(stream);
        t.streamTable_ = number;
    }
    static void odbc(RWDBTable& t, std::shared_ptr<OdbcCursor> cursor) { t.odbc_ = std::move(cursor); }
};

// Whether the connection can run a statement; otherwise records and returns why not. The
// answer of a deferred statement is read first, and its failure (or a session lost meanwhile)
// is the reason. The caller holds the connection's lock.
bool usable(ConnectionBody& c, RWDBStatus& why);

// Notes that the statement just sent is answered later: its answer is read before the next
// operation on the connection. When `reportFailure` holds, a failure it reports fails that
// operation with its status; otherwise only a session lost meanwhile does. The caller holds
// the connection's lock.
// `inTransaction` tells whether it was sent inside a transaction, which it leaves open.
void deferAnswer(ConnectionBody& c, bool reportFailure, bool inTransaction, std::string sql = {});

// Whether the session is inside a transaction (a failed one included), without a round trip.
bool inTransaction(PGconn* pc);

// The end of COPY's binary form: a field count of -1.
inline constexpr char kBinaryCopyTrailer[2] = {'\xff', '\xff'};

// Reads the answer of a deferred statement, waiting for it when `wait` holds (otherwise only
// what has arrived); true when none is outstanding afterwards. The caller holds the lock.
bool settleDeferred(ConnectionBody& c, bool wait);

// Calls the handler for a failing status (not for ok, not for endOfFetch).
void report(RWDBErrorHandler handler, const RWDBStatus& status);

// The status for an error the server reported. A procedure call maps an unknown function or
// a wrong argument list to invalidUsage.
RWDBStatus serverStatus(const PGresult* res, bool procedureCall = false);

// Runs a statement text (several statements when params is empty) under the connection's
// lock and collects what it gave. The status is the connection's new status; handlers are
// not called.
struct Outcome {
    std::vector<std::shared_ptr<const ResultSet>> tables;
    long rowCount = 0;
    RWDBStatus status;
    std::string command;  // the command tag of the last statement ("COMMIT", "ROLLBACK" ...)
};
Outcome run(ConnectionBody& c, const RWCString& sql, const std::vector<RWDBValue>* params,
            const std::vector<unsigned>* types = nullptr, bool procedureCall = false);

// A result handle over an outcome.
RWDBResult makeResult(const std::shared_ptr<ConnectionBody>& conn, Outcome&& o,
                      RWDBErrorHandler handler);

// The columns of a result: names, kinds, server types; the storage length of char(n) and
// varchar(n) columns (n), and the precision and scale of numeric(p, s) ones.
RWDBSchema schemaOf(const PGresult* res);

// Splits "a.b.c" into schema and name (the last two parts), lower-cased.
void splitProcName(const RWCString& name, std::string& schema, std::string& function);

// Looks a table of the database up in the catalog once (its quoted name, its columns); false
// with the status (42P01) when the catalog lacks it. The caller holds the connection's lock.
bool resolveTable(TableBody& t, ConnectionBody& c, RWDBStatus& status);
// The catalog's name of a column of a resolved table: the name as given, else folded to lower
// case as the server folds unquoted names; null when the table has no such column.
const std::string* findColumn(const TableBody& t, const std::string& wanted, size_t* at = nullptr);

// PQescapeIdentifier, or empty when the connection cannot quote.
std::string quoteIdent(PGconn* conn, std::string_view name);

// ---- the ODBC access module (db_odbc.cpp)

// Logs in to the data source that the database's server name names, keeping the session for
// the next connection; the database's status tells how it went.
void odbcOpen(DatabaseBody& db);
// Gives the connection a session: the one kept, else a new log-in. Sets its status.
void odbcConnect(DatabaseBody& db, ConnectionBody& c);
// Runs one statement with the values bound to its markers (?), in order. A statement with
// rows leaves a cursor that the result's table reads. Handlers are not called.
RWDBResult odbcExecute(const std::shared_ptr<ConnectionBody>& c, const RWCString& sql,
                       const std::vector<RWDBValue>* params);
// The result's column shape (no rows), and the cursor's next row as a one-row result: null
// at the end, and after a failure, which is then in status.
std::shared_ptr<const ResultSet> odbcShape(const OdbcCursor& cursor);
std::shared_ptr<const ResultSet> odbcNextRow(OdbcCursor& cursor, RWDBStatus& status);
// Looks a table of the source up in its catalog once (letter case ignored, an exact match
// first; "schema.table" names the schema), keeping its quoted name and its column names.
bool odbcResolveTable(TableBody& t, ConnectionBody& c, RWDBStatus& status);
// The catalog's name of a column of a resolved table (an exact match first, else letter case
// ignored), or null.
const std::string* odbcFindColumn(const TableBody& t, const std::string& wanted);
// The name quoted with the source's identifier quote, or empty when it cannot be quoted.
std::string odbcQuote(ConnectionBody& c, std::string_view name);

}  // namespace rwdb
