// The kit's database classes, over PostgreSQL (libpq is seen only by the sources).
//
// Databases, connections, results, tables, readers and stored procedures are handles: copies
// share one body, and a default-constructed handle has the status notInitialized. A body
// lives as long as its last handle; a connection's session is closed with its last handle.
//
// Every status other than ok and endOfFetch goes to the error handler of the object it arose
// on. Handlers pass on when objects are made: from the manager to a new database, from a
// database to its connections and stored procedures, from a connection to its results, and
// from a result to its tables and readers.
//
// Texts travel as LATIN1 bytes; date-times as local wall-clock times of RWZone::local(),
// whose offset becomes the session's time zone when it is fixed. Values are always bound as
// parameters, never spliced into statement texts, and an empty string is bound as NULL unless
// emptyStringIsNull(false).
//
// Bulk inserts bind value vectors to the columns of a database table and send them with
// COPY ... FROM STDIN; the table and column names are looked up in the catalog and quoted.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kit/cstring.h"
#include "kit/time.h"

class RWDBStatus;
class RWDBDatabase;
class RWDBConnection;
class RWDBResult;
class RWDBTable;
class RWDBReader;
class RWDBStoredProc;
class RWDBBulkInserter;
class RWDBDateVector;
class RWDBColumnRef;

namespace rwdb {
struct DatabaseBody;
struct ConnectionBody;
struct TableBody;
struct BulkBody;
struct ResultBody;
struct ReaderBody;
struct ProcBody;
struct ResultSet;
struct RowStream;
struct OdbcCursor;
struct Access;
}  // namespace rwdb

// An error handler: called with every failing status; it may throw.
using RWDBErrorHandler = void (*)(const RWDBStatus&);

class RWDBStatus {
  public:
    enum ErrorCode {
        ok = 0,
        noMem = 1,
        notInitialized = 2,
        typeConversion = 3,
        dbNotFound = 4,
        serverError = 5,
        serverMessage = 6,
        vendorLib = 7,
        notConnected = 8,
        endOfFetch = 9,
        invalidUsage = 10,
        columnNotFound = 11,
        invalidPosition = 12,
        notSupported = 13,
        nullReference = 14,
        notFound = 15,
        missingParameter = 16,
        writeError = 17,
        readError = 18
    };

    // notInitialized.
    RWDBStatus();
    // message() becomes "[NAME] " followed by text, NAME being codeName(code).
    RWDBStatus(ErrorCode code, const RWCString& text, const RWCString& vendorMessage1 = RWCString(),
               const RWCString& vendorMessage2 = RWCString(), long vendorError1 = 0,
               long vendorError2 = 0, const RWCString& sqlState = RWCString());

    ErrorCode errorCode() const { return code_; }
    bool isValid() const { return code_ == ok; }
    const RWCString& message() const { return message_; }
    const RWCString& vendorMessage1() const { return vendorMessage1_; }
    const RWCString& vendorMessage2() const { return vendorMessage2_; }
    long vendorError1() const { return vendorError1_; }
    long vendorError2() const { return vendorError2_; }
    // The server's SQLSTATE (five characters), or empty for errors of the kit itself.
    const RWCString& sqlState() const { return sqlState_; }

    // "SERVERERROR", "INVALIDUSAGE" ...
    static const char* codeName(ErrorCode code);

  private:
    ErrorCode code_;
    RWCString message_;
    RWCString vendorMessage1_;
    RWCString vendorMessage2_;
    long vendorError1_;
    long vendorError2_;
    RWCString sqlState_;
};

// A date-time of the database: an RWDateTime, which may be null (unset) or invalid. Date and
// timestamp columns hold local wall-clock times, read and written in RWZone::local().
class RWDBDateTime {
  public:
    RWDBDateTime() = default;  // null
    explicit RWDBDateTime(const RWDateTime& dt) : dt_(dt) {}
    explicit RWDBDateTime(const RWTime& t) : dt_(t) {}
    RWDBDateTime(const RWDate& date, unsigned hour, unsigned minute = 0, unsigned second = 0,
                 unsigned millisecond = 0, const RWZone& zone = RWZone::local())
        : dt_(date, hour, minute, second, millisecond, zone) {}

    bool isValid() const { return dt_.isValid(); }
    bool isNull() const { return dt_.isNull(); }
    const RWDateTime& toRWDateTime() const { return dt_; }
    RWTime toRWTime() const { return dt_.toRWTime(); }
    // The local date; invalid unless this is valid.
    RWDate toRWDate(const RWZone& zone = RWZone::local()) const;

    // The text of a valid value; the empty text otherwise.
    RWCString asString(const char* format, const RWZone& zone = RWZone::local(),
                       const RWLocale& locale = RWLocale::global()) const;

    friend bool operator==(const RWDBDateTime& a, const RWDBDateTime& b) { return a.dt_ == b.dt_; }
    friend bool operator!=(const RWDBDateTime& a, const RWDBDateTime& b) { return a.dt_ != b.dt_; }

  private:
    RWDateTime dt_;
};

// A typed value read from or sent to the database, kept in its text form.
class RWDBValue {
  public:
    enum ValueType {
        NoType = 0,
        Char = 1,
        UnsignedChar = 2,
        Tiny = 3,
        UnsignedTiny = 4,
        Short = 5,
        UnsignedShort = 6,
        Int = 7,
        UnsignedInt = 8,
        Long = 9,
        UnsignedLong = 10,
        LongLong = 11,
        UnsignedLongLong = 12,
        Float = 13,
        Double = 14,
        LongDouble = 15,
        Decimal = 16,
        Date = 17,
        DateTime = 18,
        Duration = 19,
        String = 20,
        Blob = 21,
        WString = 22,
        MBString = 23,
        UserDefined = 24
    };

    // The null value of no type.
    RWDBValue() = default;
    RWDBValue(int v);               // NOLINT: values convert implicitly, as in binding lists
    RWDBValue(unsigned v);          // NOLINT
    RWDBValue(long v);              // NOLINT
    RWDBValue(unsigned long v);     // NOLINT
    RWDBValue(double v);            // NOLINT
    RWDBValue(const char* v);       // NOLINT
    RWDBValue(const RWCString& v);  // NOLINT
    // A date-time; null unless it is valid.
    RWDBValue(const RWDBDateTime& v);  // NOLINT
    // A value of the given type in the server's text form.
    RWDBValue(ValueType type, const RWCString& text, bool isNull = false);

    ValueType type() const { return type_; }
    bool isNull() const { return null_; }

    // Conversions; a null or unconvertible value gives 0 or the empty text. Integers taken
    // from a decimal text are truncated toward zero; "t" and "f" give 1 and 0.
    int asInt() const;
    unsigned asUnsignedInt() const;
    unsigned char asUnsignedChar() const;
    long asLong() const;
    unsigned long asUnsignedLong() const;
    double asDouble() const;
    RWCString asString() const;
    // A date or timestamp value; null when the value is null, invalid when it is no date.
    RWDBDateTime asDateTime() const;
    RWDate asDate() const;

  private:
    friend struct rwdb::Access;
    ValueType type_ = NoType;
    bool null_ = true;
    RWCString text_;
};

// The database null, for binding: proc << rwdbNull.
struct RWDBNull {};
inline constexpr RWDBNull rwdbNull{};

// Read before a value (reader >> indicator >> value): tells whether the value is null. A
// null value is then consumed and its variable left unchanged.
class RWDBNullIndicator {
  public:
    bool isNull() const { return null_; }
    operator bool() const { return null_; }  // NOLINT

  private:
    friend class RWDBReader;
    bool null_ = false;
};

// A column of a result or a parameter of a stored procedure.
class RWDBColumn {
  public:
    enum ParamType { notAParameter = 0, inParameter = 1, outParameter = 2, inOutParameter = 3 };
    // The storage length of a column without one.
    static constexpr long noLength = -2147483647L;

    RWDBColumn();
    explicit RWDBColumn(const RWCString& name, RWDBValue::ValueType type = RWDBValue::NoType,
                        long storageLength = noLength, ParamType paramType = notAParameter);

    const RWCString& name() const { return name_; }
    RWDBValue::ValueType type() const { return type_; }
    long storageLength() const { return storageLength_; }
    ParamType paramType() const { return paramType_; }
    bool nullAllowed() const { return nullAllowed_; }
    int precision() const { return precision_; }
    int scale() const { return scale_; }
    // The server's type identifier (its OID), 0 when unknown.
    long nativeType() const { return nativeType_; }
    const RWDBStatus& status() const { return status_; }
    bool isValid() const;

    RWDBColumn& name(const RWCString& n);
    RWDBColumn& type(RWDBValue::ValueType t);
    RWDBColumn& storageLength(long n);
    RWDBColumn& paramType(ParamType p);
    RWDBColumn& nullAllowed(bool b);
    RWDBColumn& precision(int p);
    RWDBColumn& scale(int s);
    RWDBColumn& nativeType(long oid);
    RWDBColumn& status(const RWDBStatus& s);

  private:
    RWCString name_;
    RWDBValue::ValueType type_;
    long storageLength_;
    ParamType paramType_;
    bool nullAllowed_ = true;
    int precision_ = -1;
    int scale_ = -1;
    long nativeType_ = 0;
    RWDBStatus status_;
};

// An ordered list of columns: the shape of a result or the parameters of a procedure.
class RWDBSchema {
  public:
    // Empty and valid.
    RWDBSchema();
    explicit RWDBSchema(const RWDBStatus& status) : status_(status) {}

    size_t entries() const { return columns_.size(); }
    // The column at position i; past the end a column whose status is invalidPosition.
    RWDBColumn column(size_t i) const;
    RWDBColumn operator[](size_t i) const { return column(i); }
    // Position of the column of that name (letter case ignored), or RW_NPOS.
    size_t index(const RWCString& name) const;
    RWDBSchema& appendColumn(const RWDBColumn& c);

    bool isValid() const { return status_.isValid(); }
    const RWDBStatus& status() const { return status_; }
    // The column names, separated by ", ".
    RWCString asString() const;

  private:
    std::vector<RWDBColumn> columns_;
    RWDBStatus status_;
};

// The kit's connection call-back; only the default one exists.
class RWDBConnCallback {};

class RWDBManager {
  public:
    // Opens a database: checks the access module and logs in once. The access modules
    // "liboci6312d9i.so", "liboci6312d10g.so" and "PG" all select PostgreSQL, and
    // "libodb6312d10g.so" an ODBC data source (below); any other name gives a database
    // whose status is vendorLib. serverName names the PostgreSQL database
    // (or a libpq service as "service=name"); empty means libpq's default, and then
    // databaseName is used when given. Host and port come from libpq's environment
    // (PGHOST, PGPORT). A user name of "/" or empty means libpq's default user; an empty
    // password means libpq's own sources (PGPASSWORD, the password file).
    // An ODBC data source is opened through the driver manager (unixODBC): serverName is the
    // data source name (DSN); a user name, password and databaseName that are not empty go
    // as UID, PWD and DATABASE, and empty ones leave the data source's own settings. Its
    // connections run one statement at a time (executeSql, RWDBSelector) with values bound
    // to the markers "?"; the rest of the connection's operations are not supported there.
    static RWDBDatabase database(const RWCString& accessLibrary, const RWCString& serverName,
                                 const RWCString& userName, const RWCString& passWord,
                                 const RWCString& databaseName,
                                 const RWDBConnCallback& callback = RWDBConnCallback());

    // The handler given to databases opened from now on (none by default).
    static void setErrorHandler(RWDBErrorHandler handler);
    static RWDBErrorHandler errorHandler();

    // Whether an empty string is bound as NULL (on by default, as Oracle stores it).
    static void emptyStringIsNull(bool on);
    static bool emptyStringIsNull();
};

class RWDBConnection {
  public:
    enum ConnectionType { Synchronous = 1 };

    RWDBConnection();
    RWDBConnection(const RWDBConnection&);
    RWDBConnection& operator=(const RWDBConnection&);
    ~RWDBConnection();

    // False after a failure that lost the session, after close(), and for a connection that
    // never logged in.
    bool isValid() const;
    // The status of the last operation.
    RWDBStatus status() const;
    RWDBDatabase database() const;

    // Runs a text of one or more statements; the result holds one table per statement that
    // returned rows, in order.
    RWDBResult executeSql(const RWCString& sql) const;
    // Runs one statement with the values bound to $1, $2 ...
    RWDBResult executeSql(const RWCString& sql, const std::vector<RWDBValue>& params) const;
    // Runs a text as executeSql does, but its tables' rows are read as the server sends
    // them, one at a time, instead of all before the call returns: table() moves to the next
    // table (skipping what is left of the one before), and each table's rows are read once,
    // in order, by its reader. A failure of the statements before the first table is the
    // result's status at once; a later one shows in the reader's or the result's status
    // (and goes to the error handler). Until the last table has been read to its end, or
    // the result and its tables and readers are dropped, the connection is busy and locked
    // to the calling thread.
    RWDBResult executeSqlRows(const RWCString& sql) const;

    // Transactions; outside one every statement commits by itself. The name is not used.
    // Committing a transaction that a failed statement aborted fails (serverError, vendor
    // error 2091): the server rolled it back instead.
    RWDBStatus beginTransaction(const RWCString& name = RWCString()) const;
    RWDBStatus commitTransaction(const RWCString& name = RWCString()) const;
    RWDBStatus rollbackTransaction(const RWCString& name = RWCString()) const;
    // Inside a transaction, also one that a failed statement aborted.
    bool inTransaction() const;

    // The connection's own recursive lock, for callers that share it between threads. Every
    // operation takes it too.
    void acquire() const;
    void release() const;

    // From any thread: cancels the statement running on the connection and marks it invalid.
    // The session itself ends with the last handle.
    void close() const;
    // One round trip to the server; false (and the connection invalid) when the session is
    // gone. Calls no error handler.
    bool ping() const;
    // Seconds since the session last began an exchange with the server (a statement, a
    // ping, the log-in); calls sent with executeDeferred do not count.
    double idleSeconds() const;

    // The server process of the session (0 without one).
    int sessionId() const;
    // Ends another session of the server, waiting until it has gone; false when there was no
    // such session or it did not end. The session id is bound as a parameter.
    bool terminateSession(int sessionId) const;

    // Notices the server sent on this connection (RAISE NOTICE, DBMS_OUTPUT lines), oldest
    // first. The connection keeps the newest 100000.
    bool nextNotice(RWCString& line) const;
    void clearNotices() const;
    size_t noticeCount() const;

    // The name quoted as an identifier (for names that must be spliced into a statement).
    RWCString quoteIdentifier(const RWCString& name) const;

    // Waits up to `seconds` for a notification (NOTIFY) on a channel that the session listens
    // to, one that arrived earlier included: 0 with its channel and payload, 1 after the
    // time-out, -1 on failure (status and error handler as for any operation). A close()
    // from another thread ends the wait within a quarter of a second.
    int waitForNotification(RWCString& channel, RWCString& payload, double seconds) const;

    void setErrorHandler(RWDBErrorHandler handler);
    RWDBErrorHandler errorHandler() const;

  private:
    friend struct rwdb::Access;
    std::shared_ptr<rwdb::ConnectionBody> body_;
};

class RWDBDatabase {
  public:
    RWDBDatabase();
    RWDBDatabase(const RWDBDatabase&);
    RWDBDatabase& operator=(const RWDBDatabase&);
    ~RWDBDatabase();

    bool isValid() const;
    RWDBStatus status() const;
    RWCString serverName() const;
    RWCString userName() const;
    RWCString databaseName() const;
    RWCString accessLibrary() const;

    // A new session (type Synchronous, the only one).
    RWDBConnection connection(
        RWDBConnection::ConnectionType type = RWDBConnection::Synchronous) const;
    // The database keeps this many sessions open for its next connections (1 at first: the
    // session of the log-in check); 0 closes them.
    void defaultConnections(size_t n);
    size_t defaultConnections() const;

    void setErrorHandler(RWDBErrorHandler handler);
    RWDBErrorHandler errorHandler() const;

    // The stored procedure of that name ("function", "schema.function" or
    // "package.procedure", letter case ignored), looked up in the catalog on the connection.
    RWDBStoredProc storedProc(const RWCString& name, const RWDBConnection& conn) const;
    // The same without a catalog look-up: the caller gives the parameters, the return
    // value's column and whether the function returns a set (what an earlier look-up of the
    // same procedure found: see RWDBStoredProc::returnColumn and returnsSet).
    RWDBStoredProc storedProc(const RWCString& name, const RWDBConnection& conn,
                              const RWDBSchema& params, const RWDBColumn& returnValue,
                              bool returnsSet = false) const;
    // The catalog's rows for the procedures of that name: columns owner, name, arguments.
    RWDBTable dbStoredProcedures(const RWDBConnection& conn, const RWCString& name) const;

    // The database table of that name ("table" or "schema.table"; unquoted names are folded
    // to lower case as the server folds them). The name is looked up when first used.
    RWDBTable table(const RWCString& name) const;
    // A new vector of n date-times, all null.
    std::unique_ptr<RWDBDateVector> dateVector(size_t n) const;

  private:
    friend struct rwdb::Access;
    std::shared_ptr<rwdb::DatabaseBody> body_;
};

// What a statement gave: its tables in order and the rows the last statement changed.
class RWDBResult {
  public:
    RWDBResult();
    bool isValid() const;
    RWDBStatus status() const;
    // The next table; past the last one a table whose status is endOfFetch.
    RWDBTable table();
    long rowCount() const;
    RWDBConnection connection() const;

  private:
    friend struct rwdb::Access;
    std::shared_ptr<rwdb::ResultBody> body_;
};

// One result table, or a table of the database (RWDBDatabase::table).
class RWDBTable {
  public:
    RWDBTable();
    bool isValid() const { return status_.isValid(); }
    const RWDBStatus& status() const { return status_; }
    size_t numberOfColumns() const;
    // The rows of the table (0 for a table read row by row: not known in advance).
    size_t numberOfRows() const;
    RWDBSchema schema() const;
    RWDBReader reader(size_t cache = 0) const;
    RWDBReader reader(const RWDBConnection& conn, size_t cache = 0) const;

    // The name of a database table, as given.
    RWCString name() const;
    // An inserter of rows into a database table on the connection.
    RWDBBulkInserter bulkInserter(const RWDBConnection& conn) const;
    // A column of this table reference, for selects (kit/dbselector.h).
    RWDBColumnRef operator[](const RWCString& column) const;

  private:
    friend struct rwdb::Access;
    std::shared_ptr<const rwdb::ResultSet> rows_;
    std::shared_ptr<rwdb::RowStream> stream_;  // a table read row by row: its source
    unsigned streamTable_ = 0;                 // and its number there
    std::shared_ptr<rwdb::TableBody> table_;
    std::shared_ptr<rwdb::OdbcCursor> odbc_;  // a table read from an ODBC cursor
    RWDBStatus status_;
    RWDBErrorHandler handler_ = nullptr;
};

// Reads a table row by row: while (reader()) reader >> a >> b;
// A null read without an indicator sets the variable to 0 or the empty text.
class RWDBReader {
  public:
    RWDBReader();
    // Moves to the next row: nonzero while there is one.
    int operator()();
    bool isValid() const;
    RWDBStatus status() const;

    RWDBReader& operator>>(RWDBNullIndicator& ind);
    RWDBReader& operator>>(int& v);
    RWDBReader& operator>>(unsigned& v);
    RWDBReader& operator>>(long& v);
    RWDBReader& operator>>(unsigned long& v);
    RWDBReader& operator>>(double& v);
    RWDBReader& operator>>(RWCString& v);
    RWDBReader& operator>>(RWDBValue& v);
    // Date and timestamp columns; a null gives the null date-time, or an invalid date or time.
    RWDBReader& operator>>(RWDBDateTime& v);
    RWDBReader& operator>>(RWDateTime& v);
    RWDBReader& operator>>(RWDate& v);
    RWDBReader& operator>>(RWTime& v);

  private:
    friend struct rwdb::Access;
    std::shared_ptr<rwdb::ReaderBody> body_;
};

// A stored procedure: a function of the database. Arguments are bound in the order of its
// parameters (IN, OUT and INOUT alike): values for IN parameters, addresses for OUT and
// INOUT ones (an address is read at execute and written by fetchReturnParams). An OUT
// parameter named return_value holds the return value of a procedure that also has OUT
// parameters.
class RWDBStoredProc {
  public:
    RWDBStoredProc();
    bool isValid() const;
    RWDBStatus status() const;
    RWCString name() const;

    // Whether the catalog holds the procedure; forceLookup reads the catalog again.
    bool exists(const RWDBConnection& conn, bool forceLookup = false);
    bool exists(bool forceLookup = false);
    RWDBSchema params(const RWDBConnection& conn, bool forceLookup = false);
    RWDBSchema params(bool forceLookup = false);
    // The return value's column and whether the function returns a set, as looked up (or
    // given); they let a cache make the same procedure again without a look-up.
    RWDBColumn returnColumn(const RWDBConnection& conn);
    bool returnsSet(const RWDBConnection& conn);

    RWDBStoredProc& operator<<(RWDBNull);
    RWDBStoredProc& operator<<(int v);
    RWDBStoredProc& operator<<(unsigned v);
    RWDBStoredProc& operator<<(long v);
    RWDBStoredProc& operator<<(unsigned long v);
    RWDBStoredProc& operator<<(double v);
    RWDBStoredProc& operator<<(const char* v);
    RWDBStoredProc& operator<<(const RWCString& v);
    RWDBStoredProc& operator<<(const RWDBValue& v);
    RWDBStoredProc& operator<<(const RWDBDateTime& v);
    RWDBStoredProc& operator<<(int* p);
    RWDBStoredProc& operator<<(unsigned* p);
    RWDBStoredProc& operator<<(long* p);
    RWDBStoredProc& operator<<(double* p);
    RWDBStoredProc& operator<<(RWCString* p);
    RWDBStoredProc& operator<<(RWDBDateTime* p);

    // Calls the procedure. A set-returning function gives its rows as the result's table.
    // Binding after an execute starts a new argument list; without it the same arguments
    // are used again.
    RWDBResult execute(const RWDBConnection& conn);
    RWDBResult execute();
    // Sends the call and returns without waiting for its answer, which the connection reads
    // before its next operation. A failure of the call is dropped, unless the session was
    // lost meanwhile: then that next operation fails with the reason. For calls whose
    // outputs nobody reads (clearing a session's state on reuse). A call without arguments
    // whose twin is still unanswered is not sent again. False when nothing could be sent
    // (no session, or arguments that do not fit); no error handler is called.
    bool executeDeferred(const RWDBConnection& conn);
    // Writes the OUT and INOUT values of the last execute to their bound addresses.
    RWDBStatus fetchReturnParams();
    // Whether parameter `position` came back null (for IN parameters: was bound null).
    bool isNull(size_t position) const;
    RWDBValue returnValue() const;

    void setErrorHandler(RWDBErrorHandler handler);
    RWDBErrorHandler errorHandler() const;

  private:
    friend struct rwdb::Access;
    std::shared_ptr<rwdb::ProcBody> body_;
};

// The values of one column for many rows, each entry with a null mark, for bulk inserts.
class RWDBVectorBase {
  public:
    virtual ~RWDBVectorBase();
    RWDBVectorBase(const RWDBVectorBase&) = delete;
    RWDBVectorBase& operator=(const RWDBVectorBase&) = delete;

    size_t entries() const { return nulls_.size(); }
    // Positions at or past entries() raise RWBoundsErr.
    bool isNull(size_t i) const {
        check(i);
        return nulls_[i];
    }
    void setNull(size_t i) {
        check(i);
        nulls_[i] = true;
    }
    void unsetNull(size_t i) {
        check(i);
        nulls_[i] = false;
    }

    // Appends the text of entry i (not null) in the text form of COPY.
    virtual void appendCopyText(size_t i, std::string& out) const = 0;
    // Whether the entries go in COPY's binary form to a column of that server type (oid)
    // with the very values their texts would give; otherwise COPY takes the text form.
    virtual bool takesBinary(unsigned typeOid) const = 0;
    // Appends entry i (not null) as a field of COPY's binary form: its length, then its
    // bytes, for a column type that takesBinary accepts.
    virtual void appendCopyBinary(size_t i, std::string& out) const = 0;

  protected:
    explicit RWDBVectorBase(size_t n);
    void check(size_t i) const {
        if (i >= nulls_.size()) outOfRange(i);
    }

  private:
    [[noreturn]] void outOfRange(size_t i) const;
    std::vector<bool> nulls_;
};

// n values of T (int, long, unsigned, float or double), all 0 and not null at first.
template <class T>
class RWDBVector : public RWDBVectorBase {
  public:
    explicit RWDBVector(size_t n) : RWDBVectorBase(n), values_(n) {}
    T& operator[](size_t i) {
        check(i);
        return values_[i];
    }
    const T& operator[](size_t i) const {
        check(i);
        return values_[i];
    }
    void appendCopyText(size_t i, std::string& out) const override;
    bool takesBinary(unsigned typeOid) const override;
    void appendCopyBinary(size_t i, std::string& out) const override;

  private:
    std::vector<T> values_;
};
extern template class RWDBVector<int>;
extern template class RWDBVector<long>;
extern template class RWDBVector<unsigned>;
extern template class RWDBVector<float>;
extern template class RWDBVector<double>;

// n texts of at most width - 1 bytes each, held in fixed-width entries ending in a zero byte;
// each entry also has a width of its own, the length of its text.
class RWDBStringVector : public RWDBVectorBase {
  public:
    RWDBStringVector(size_t width, size_t n);
    // The room of every entry, the terminating zero included.
    size_t width() const { return width_; }
    size_t width(size_t i) const;
    const char* operator[](size_t i) const;
    // Copies the text (cut to width() - 1 bytes) into entry i and sets the entry's width.
    void assign(size_t i, const char* text, size_t length);
    // Keeps the whole text in entry i, also a text longer than width() - 1 bytes (as the
    // bulk reader stores values).
    void assignWhole(size_t i, const char* text, size_t length);
    // An empty text goes as NULL while empty strings are null.
    void appendCopyText(size_t i, std::string& out) const override;
    bool takesBinary(unsigned typeOid) const override;
    void appendCopyBinary(size_t i, std::string& out) const override;

  private:
    size_t width_;
    std::vector<char> chars_;
    std::vector<size_t> lengths_;
    std::vector<std::string> long_;  // entries longer than the fixed room, at their position
};

// n date-times, all null at first; an entry that is not valid goes as NULL.
class RWDBDateVector : public RWDBVectorBase {
  public:
    explicit RWDBDateVector(size_t n);
    RWDBDateTime& operator[](size_t i);
    const RWDBDateTime& operator[](size_t i) const;
    void appendCopyText(size_t i, std::string& out) const override;
    bool takesBinary(unsigned typeOid) const override;
    void appendCopyBinary(size_t i, std::string& out) const override;

  private:
    std::vector<RWDBDateTime> values_;
};

// Inserts the rows of vectors bound to named columns of a table:
//     ins["a"] << va;  ins["b"] << vb;  ins.execute();
// Row i holds entry i of every vector; all vectors must have the same number of entries. The
// inserter refers to the vectors until it has executed. The rows go in one COPY inside the
// connection's transaction (each statement commits by itself outside one).
class RWDBBulkInserter {
  public:
    RWDBBulkInserter();
    bool isValid() const;
    RWDBStatus status() const;

    // Selects the column that the next vector is bound to (letter case as the server folds
    // unquoted names: an exact match first, else the lower-case name).
    RWDBBulkInserter& operator[](const RWCString& column);
    RWDBBulkInserter& operator<<(const RWDBVectorBase& values);

    // Sends the rows; the result's rowCount is the number of rows inserted.
    RWDBResult execute();
    // Sends the rows and returns once they are written, without waiting for the server's
    // answer: the COPY stays open, the next deferred batch for the same table and columns on
    // the connection adds its rows to it, and the connection's next other operation ends it
    // and reads the answer. A failure then fails that operation with the COPY's status (the
    // session stays usable); rows sent after the failing one are dropped by the server. The
    // vectors are read before it returns. The result's rowCount is the number of rows sent.
    // A batch loader so streams its batches as one statement, the way COPY from a file runs.
    // When every vector takes it for its column (takesBinary), the rows go in COPY's binary
    // form, with the values their texts would give.
    RWDBResult executeDeferred();

    void setErrorHandler(RWDBErrorHandler handler);
    RWDBErrorHandler errorHandler() const;

  private:
    friend struct rwdb::Access;
    RWDBResult run(bool deferred);
    std::shared_ptr<rwdb::BulkBody> body_;
};
