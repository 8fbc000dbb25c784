// The ODBC access module over unixODBC: data sources opened by name, sessions, statements
// with bound values, cursors read row by row, catalog look-ups and statuses built from the
// driver's diagnostics. Each row is kept as a one-row libpq result with the columns' shape,
// so that the reader's null indicators and typed conversions serve both modules alike.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db_impl.h"
#include "kit/ignorecase.h"

namespace rwdb {

namespace {

// The longest value a row may hold: a bound on what a source can make a reader allocate.
constexpr size_t kMaxValueBytes = 64u << 20;

// The process's ODBC environment, shared by the sessions and freed with the last one.
struct OdbcEnv {
    SQLHENV henv = SQL_NULL_HENV;
    OdbcEnv() = default;
    OdbcEnv(const OdbcEnv&) = delete;
    OdbcEnv& operator=(const OdbcEnv&) = delete;
    ~OdbcEnv() {
        if (henv != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, henv);
    }
};

std::shared_ptr<OdbcEnv> environment(RWDBStatus& status) {
    // Never destroyed: sessions may end while the process exits.
    static std::mutex* const mutex = new std::mutex;
    static std::weak_ptr<OdbcEnv>* const current = new std::weak_ptr<OdbcEnv>;
    std::lock_guard<std::mutex> g(*mutex);
    if (auto e = current->lock()) return e;
    auto e = std::make_shared<OdbcEnv>();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e->henv))) {
        e->henv = SQL_NULL_HENV;
        status = RWDBStatus(RWDBStatus::vendorLib, "cannot make an ODBC environment");
        return {};
    }
    SQLSetEnvAttr(e->henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    *current = e;
    return e;
}

// A driver's message without the line ends some drivers put at its end.
std::string trimmed(const char* text) {
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    for (char& ch : s)
        if (ch == '\n' || ch == '\r') ch = ' ';
    return s;
}

// The status of a failure on a handle, from its diagnostic records: the first record is the
// message, vendor message and vendor error, the later ones the second vendor message.
RWDBStatus diagnostics(SQLSMALLINT type, SQLHANDLE handle, RWDBStatus::ErrorCode code,
                       const char* fallback) {
    std::string first, rest, state;
    long native = 0;
    for (SQLSMALLINT i = 1; i <= 8; ++i) {
        SQLCHAR sqlState[6] = {0};
        SQLINTEGER nativeError = 0;
        SQLCHAR message[1024] = {0};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, sqlState, &nativeError, message,
                                         sizeof message, &length)))
            break;
        const std::string text = trimmed(reinterpret_cast<const char*>(message));
        if (i == 1) {
            first = text;
            state = reinterpret_cast<const char*>(sqlState);
            native = nativeError;
        } else {
            if (!rest.empty()) rest += "; ";
            rest += text;
        }
    }
    if (first.empty()) first = fallback;
    return RWDBStatus(code, RWCString(first), RWCString(first), RWCString(rest), native, 0,
                      RWCString(state));
}

// Appends KEY=value; to a connection string, the value in braces (a closing brace doubled)
// when it holds characters of the string's own syntax, so that no value adds a keyword.
void appendAttribute(std::string& out, const char* key, const RWCString& value) {
    const std::string& v = value.str();
    if (v.empty()) return;
    out += key;
    out += '=';
    if (v.find_first_of(";{}=") == std::string::npos && v.front() != ' ' && v.back() != ' ') {
        out += v;
    } else {
        out += '{';
        for (char ch : v) {
            out += ch;
            if (ch == '}') out += '}';
        }
        out += '}';
    }
    out += ';';
}

// A statement handle freed with its scope.
struct Statement {
    SQLHSTMT h = SQL_NULL_HSTMT;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() {
        if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
};

// Reads column `column` of the current row as text (any length, in pieces).
bool readText(SQLHSTMT h, SQLUSMALLINT column, std::string& out, bool& null, RWDBStatus& status) {
    out.clear();
    null = false;
    char buf[4096];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN r = SQLGetData(h, column, SQL_C_CHAR, buf, sizeof buf, &indicator);
        if (r == SQL_NO_DATA) return true;  // the whole value has been read
        if (!SQL_SUCCEEDED(r)) {
            status = diagnostics(SQL_HANDLE_STMT, h, RWDBStatus::serverError,
                                 "cannot read a value from the ODBC source");
            return false;
        }
        if (indicator == SQL_NULL_DATA) {
            null = true;
            return true;
        }
        const size_t room = sizeof buf - 1;
        const size_t got = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > room
                               ? room
                               : static_cast<size_t>(indicator);
        out.append(buf, got);
        if (out.size() > kMaxValueBytes) {
            status = RWDBStatus(RWDBStatus::readError,
                                "a value of column " + std::to_string(column) +
                                    " of the ODBC source is longer than " +
                                    std::to_string(kMaxValueBytes) + " bytes");
            return false;
        }
        if (r == SQL_SUCCESS) return true;
    }
}

}  // namespace

// A session with a data source; one call on it at a time.
struct OdbcSession {
    std::shared_ptr<OdbcEnv> env;
    SQLHDBC hdbc = SQL_NULL_HDBC;
    bool connected = false;
    std::mutex mutex;
    bool infoRead = false;  // what follows, read from the driver once
    std::string quote;      // the identifier quote; empty or " " when there is none
    std::string escape;     // the escape of search patterns; empty when there is none

    OdbcSession() = default;
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;
    ~OdbcSession() {
        if (connected) SQLDisconnect(hdbc);
        if (hdbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
    }

    // Reads the quote and escape characters once; the caller holds the mutex.
    void readInfo() {
        if (infoRead) return;
        infoRead = true;
        SQLCHAR text[16] = {0};
        SQLSMALLINT length = 0;
        if (SQL_SUCCEEDED(
                SQLGetInfo(hdbc, SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &length)))
            quote = reinterpret_cast<const char*>(text);
        std::memset(text, 0, sizeof text);
        if (SQL_SUCCEEDED(
                SQLGetInfo(hdbc, SQL_SEARCH_PATTERN_ESCAPE, text, sizeof text, &length)))
            escape = reinterpret_cast<const char*>(text);
    }

    // The name as a search pattern that matches only itself (as far as the driver escapes).
    std::string pattern(const std::string& name) const {
        if (escape.empty()) return name;
        std::string out;
        for (char ch : name) {
            if (ch == '%' || ch == '_' || escape.find(ch) != std::string::npos) out += escape;
            out += ch;
        }
        return out;
    }
};

// How a column's values are fetched, and its shape.
struct OdbcColumn {
    enum Fetch { text, integer, floating, timestamp, date };
    Fetch fetch = text;
};

// An executed statement whose rows are read one at a time.
struct OdbcCursor {
    std::shared_ptr<OdbcSession> session;
    SQLHSTMT h = SQL_NULL_HSTMT;
    std::vector<OdbcColumn> columns;
    std::shared_ptr<const ResultSet> shape;
    bool done = false;

    OdbcCursor() = default;
    OdbcCursor(const OdbcCursor&) = delete;
    OdbcCursor& operator=(const OdbcCursor&) = delete;
    ~OdbcCursor() {
        if (h == SQL_NULL_HSTMT) return;
        std::lock_guard<std::mutex> g(session->mutex);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
};

namespace {

std::shared_ptr<OdbcSession> logIn(const DatabaseBody& db, RWDBStatus& status) {
    auto env = environment(status);
    if (!env) return {};
    auto s = std::make_shared<OdbcSession>();
    s->env = std::move(env);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, s->env->henv, &s->hdbc))) {
        s->hdbc = SQL_NULL_HDBC;
        status = RWDBStatus(RWDBStatus::noMem, "cannot make an ODBC connection handle");
        return {};
    }
    SQLSetConnectAttr(s->hdbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
    std::string in;
    appendAttribute(in, "DSN", db.server);
    if (db.user != "/") appendAttribute(in, "UID", db.user);
    appendAttribute(in, "PWD", db.password);
    appendAttribute(in, "DATABASE", db.dbname);
    if (in.size() > 30000) {
        explicit_bzero(in.data(), in.size());
        status = RWDBStatus(RWDBStatus::invalidUsage, "the ODBC log-in data are too long");
        return {};
    }
    SQLCHAR out[2048];
    SQLSMALLINT outLength = 0;
    const SQLRETURN r = SQLDriverConnect(
        s->hdbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), static_cast<SQLSMALLINT>(in.size()),
        out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    // The connection strings hold the password: no copy stays in freed memory.
    explicit_bzero(in.data(), in.size());
    explicit_bzero(out, sizeof out);
    if (!SQL_SUCCEEDED(r)) {
        status = diagnostics(SQL_HANDLE_DBC, s->hdbc, RWDBStatus::notConnected,
                             "cannot connect to the ODBC data source");
        return {};
    }
    s->connected = true;
    status = okStatus();
    return s;
}

// The server type (OID), its modifier and the fetch of an ODBC column type.
void describe(SQLSMALLINT type, SQLULEN size, SQLSMALLINT digits, unsigned& oid, int& typmod,
              OdbcColumn::Fetch& fetch) {
    typmod = -1;
    fetch = OdbcColumn::text;
    switch (type) {
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            oid = 1114;
            fetch = OdbcColumn::timestamp;
            return;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            oid = 1082;
            fetch = OdbcColumn::date;
            return;
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_SMALLINT:
            oid = 21;
            fetch = OdbcColumn::integer;
            return;
        case SQL_INTEGER:
            oid = 23;
            fetch = OdbcColumn::integer;
            return;
        case SQL_BIGINT:
            oid = 20;
            fetch = OdbcColumn::integer;
            return;
        case SQL_REAL:
            oid = 700;
            fetch = OdbcColumn::floating;
            return;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            oid = 701;
            fetch = OdbcColumn::floating;
            return;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            oid = 1700;
            if (size > 0 && size <= 1000 && digits >= 0)
                typmod = static_cast<int>((size << 16) | static_cast<unsigned>(digits)) + 4;
            return;
        case SQL_CHAR:
        case SQL_WCHAR:
            oid = 1042;
            break;
        case SQL_VARCHAR:
        case SQL_WVARCHAR:
            oid = 1043;
            break;
        default:
            oid = 25;
            return;
    }
    if (size > 0 && size < 10485760) typmod = static_cast<int>(size) + 4;
}

// Binds the values to the statement's markers; the buffers live in `texts` and `stamps`,
// sized before the first bind so that they stay where they were bound.
struct Bound {
    std::vector<std::string> texts;
    std::vector<SQL_TIMESTAMP_STRUCT> stamps;
    std::vector<SQLLEN> indicators;
};

bool bindValues(SQLHSTMT h, const std::vector<RWDBValue>& params, Bound& b, RWDBStatus& status) {
    b.texts.assign(params.size(), std::string());
    b.stamps.assign(params.size(), SQL_TIMESTAMP_STRUCT{});
    b.indicators.assign(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i) {
        const RWDBValue& v = params[i];
        const auto n = static_cast<SQLUSMALLINT>(i + 1);
        const char* text = boundText(v);
        SQLRETURN r;
        const bool stamp = v.type() == RWDBValue::DateTime || v.type() == RWDBValue::Date;
        if (stamp && text) {
            const RWDBDateTime dt = v.asDateTime();
            if (!dt.isValid()) {
                status = RWDBStatus(RWDBStatus::typeConversion,
                                    "value " + std::to_string(i + 1) + " is not a date-time");
                return false;
            }
            std::tm tm{};
            dt.toRWDateTime().extract(&tm, RWZone::local());
            SQL_TIMESTAMP_STRUCT& ts = b.stamps[i];
            ts.year = static_cast<SQLSMALLINT>(tm.tm_year + 1900);
            ts.month = static_cast<SQLUSMALLINT>(tm.tm_mon + 1);
            ts.day = static_cast<SQLUSMALLINT>(tm.tm_mday);
            ts.hour = static_cast<SQLUSMALLINT>(tm.tm_hour);
            ts.minute = static_cast<SQLUSMALLINT>(tm.tm_min);
            ts.second = static_cast<SQLUSMALLINT>(tm.tm_sec);
            ts.fraction = static_cast<SQLUINTEGER>(dt.toRWDateTime().milliSecond()) * 1000000u;
            b.indicators[i] = sizeof ts;
            r = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
                                 23, 3, &ts, sizeof ts, &b.indicators[i]);
        } else {
            SQLSMALLINT sqlType = SQL_VARCHAR;
            switch (v.type()) {
                case RWDBValue::Tiny:
                case RWDBValue::UnsignedTiny:
                case RWDBValue::Short:
                case RWDBValue::UnsignedShort:
                case RWDBValue::Int:
                case RWDBValue::UnsignedInt:
                case RWDBValue::Long:
                case RWDBValue::UnsignedLong:
                case RWDBValue::LongLong:
                case RWDBValue::UnsignedLongLong:
                    sqlType = SQL_BIGINT;
                    break;
                case RWDBValue::Float:
                case RWDBValue::Double:
                case RWDBValue::LongDouble:
                case RWDBValue::Decimal:
                    sqlType = SQL_DOUBLE;
                    break;
                case RWDBValue::DateTime:
                case RWDBValue::Date:
                    sqlType = SQL_TYPE_TIMESTAMP;
                    break;
                default:
                    break;
            }
            std::string& t = b.texts[i];
            if (text) t = v.asString().str();
            b.indicators[i] = text ? static_cast<SQLLEN>(t.size()) : SQL_NULL_DATA;
            const SQLULEN size = t.empty() ? 1 : t.size();
            r = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, sqlType, size, 0, t.data(),
                                 static_cast<SQLLEN>(t.size()), &b.indicators[i]);
        }
        if (!SQL_SUCCEEDED(r)) {
            status = diagnostics(SQL_HANDLE_STMT, h, RWDBStatus::serverError,
                                 "cannot bind a value for the ODBC source");
            return false;
        }
    }
    return true;
}

// Describes the result's columns into the cursor: their fetch and a libpq result of their
// shape.
bool describeColumns(OdbcCursor& k, SQLSMALLINT count, RWDBStatus& status) {
    std::vector<std::string> names(static_cast<size_t>(count));
    std::vector<PGresAttDesc> attrs(static_cast<size_t>(count));
    k.columns.assign(static_cast<size_t>(count), OdbcColumn());
    for (SQLSMALLINT i = 0; i < count; ++i) {
        SQLCHAR name[256] = {0};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeCol(k.h, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name,
                                          &nameLength, &type, &size, &digits, &nullable))) {
            status = diagnostics(SQL_HANDLE_STMT, k.h, RWDBStatus::serverError,
                                 "cannot describe a column of the ODBC result");
            return false;
        }
        const auto at = static_cast<size_t>(i);
        names[at] = reinterpret_cast<const char*>(name);
        PGresAttDesc& a = attrs[at];
        a.name = names[at].data();
        a.tableid = 0;
        a.columnid = 0;
        a.format = 0;
        a.typlen = -1;
        describe(type, size, digits, a.typid, a.atttypmod, k.columns[at].fetch);
    }
    PGresult* res = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
    if (!res || !PQsetResultAttrs(res, count, attrs.data())) {
        PQclear(res);
        status = RWDBStatus(RWDBStatus::noMem, "no memory for an ODBC result");
        return false;
    }
    k.shape = std::make_shared<ResultSet>(res);
    return true;
}

// Reads the value of one column of the current row in its text form.
bool readValue(SQLHSTMT h, SQLUSMALLINT column, OdbcColumn::Fetch fetch, std::string& out,
               bool& null, RWDBStatus& status) {
    SQLLEN indicator = 0;
    SQLRETURN r = SQL_SUCCESS;
    char buf[64];
    switch (fetch) {
        case OdbcColumn::text:
            return readText(h, column, out, null, status);
        case OdbcColumn::integer: {
            SQLBIGINT v = 0;
            r = SQLGetData(h, column, SQL_C_SBIGINT, &v, sizeof v, &indicator);
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
            break;
        }
        case OdbcColumn::floating: {
            double v = 0;
            r = SQLGetData(h, column, SQL_C_DOUBLE, &v, sizeof v, &indicator);
            std::snprintf(buf, sizeof buf, "%.17g", v);
            break;
        }
        case OdbcColumn::timestamp: {
            SQL_TIMESTAMP_STRUCT v{};
            r = SQLGetData(h, column, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &indicator);
            std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%03u", v.year, v.month,
                          v.day, v.hour, v.minute, v.second,
                          static_cast<unsigned>(v.fraction / 1000000u));
            break;
        }
        case OdbcColumn::date: {
            SQL_DATE_STRUCT v{};
            r = SQLGetData(h, column, SQL_C_TYPE_DATE, &v, sizeof v, &indicator);
            std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", v.year, v.month, v.day);
            break;
        }
    }
    if (!SQL_SUCCEEDED(r)) {
        status = diagnostics(SQL_HANDLE_STMT, h, RWDBStatus::serverError,
                             "cannot read a value from the ODBC source");
        return false;
    }
    null = indicator == SQL_NULL_DATA;
    if (null)
        out.clear();
    else
        out = buf;
    return true;
}

}  // namespace

void odbcOpen(DatabaseBody& db) {
    auto s = logIn(db, db.status);
    std::lock_guard<std::mutex> g(db.spareMutex);
    if (s && db.defaultConnections > 0) db.odbcSpare = std::move(s);
}

void odbcConnect(DatabaseBody& db, ConnectionBody& c) {
    std::shared_ptr<OdbcSession> s;
    {
        std::lock_guard<std::mutex> g(db.spareMutex);
        s = std::move(db.odbcSpare);
        db.odbcSpare.reset();
    }
    RWDBStatus st = okStatus();
    if (!s) s = logIn(db, st);
    c.odbc = s;
    c.valid = s != nullptr;
    c.setStatus(s ? okStatus() : st);
}

RWDBResult odbcExecute(const std::shared_ptr<ConnectionBody>& c, const RWCString& sql,
                       const std::vector<RWDBValue>* params) {
    Outcome o;
    o.status = okStatus();
    std::shared_ptr<OdbcCursor> cursor;
    if (!c->odbc || !c->valid) {
        o.status = RWDBStatus(RWDBStatus::notConnected, "the connection has no ODBC session");
    } else {
        OdbcSession& s = *c->odbc;
        std::lock_guard<std::mutex> g(s.mutex);
        auto k = std::make_shared<OdbcCursor>();
        k->session = c->odbc;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s.hdbc, &k->h))) {
            k->h = SQL_NULL_HSTMT;
            o.status = diagnostics(SQL_HANDLE_DBC, s.hdbc, RWDBStatus::serverError,
                                   "cannot make an ODBC statement");
        } else {
            std::string text = sql.str();
            Bound bound;
            SQLRETURN r = SQLPrepare(k->h, reinterpret_cast<SQLCHAR*>(text.data()),
                                     static_cast<SQLINTEGER>(text.size()));
            if (!SQL_SUCCEEDED(r)) {
                o.status = diagnostics(SQL_HANDLE_STMT, k->h, RWDBStatus::serverError,
                                       "cannot prepare the ODBC statement");
            } else if (!params || bindValues(k->h, *params, bound, o.status)) {
                r = SQLExecute(k->h);
                if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA)
                    o.status = diagnostics(SQL_HANDLE_STMT, k->h, RWDBStatus::serverError,
                                           "the ODBC statement failed");
                SQLFreeStmt(k->h, SQL_RESET_PARAMS);  // the bound buffers end with this call
            }
            SQLSMALLINT count = 0;
            if (o.status.isValid() && !SQL_SUCCEEDED(SQLNumResultCols(k->h, &count)))
                o.status = diagnostics(SQL_HANDLE_STMT, k->h, RWDBStatus::serverError,
                                       "cannot read the ODBC result's columns");
            if (o.status.isValid() && count > 0) {
                if (describeColumns(*k, count, o.status)) cursor = k;
            } else if (o.status.isValid()) {
                SQLLEN rows = 0;
                if (SQL_SUCCEEDED(SQLRowCount(k->h, &rows))) o.rowCount = rows < 0 ? 0 : rows;
            }
        }
        if (!cursor) {
            // Freed here, under the session's lock, rather than by the cursor's destructor.
            if (k->h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, k->h);
            k->h = SQL_NULL_HSTMT;
        }
    }
    c->setStatus(o.status);
    RWDBResult r = makeResult(c, std::move(o), c->handler);
    if (cursor) Access::body(r)->odbc = std::move(cursor);
    return r;
}

std::shared_ptr<const ResultSet> odbcShape(const OdbcCursor& cursor) {
    return cursor.shape;
}

std::shared_ptr<const ResultSet> odbcNextRow(OdbcCursor& k, RWDBStatus& status) {
    if (k.done || k.h == SQL_NULL_HSTMT) return nullptr;
    std::lock_guard<std::mutex> g(k.session->mutex);
    const SQLRETURN r = SQLFetch(k.h);
    if (r == SQL_NO_DATA) {
        k.done = true;
        return nullptr;
    }
    if (!SQL_SUCCEEDED(r)) {
        k.done = true;
        status = diagnostics(SQL_HANDLE_STMT, k.h, RWDBStatus::serverError,
                             "cannot fetch from the ODBC source");
        return nullptr;
    }
    auto row = std::make_shared<ResultSet>(PQcopyResult(k.shape->res, PG_COPYRES_ATTRS));
    if (!row->res) {
        k.done = true;
        status = RWDBStatus(RWDBStatus::noMem, "no memory for an ODBC row");
        return nullptr;
    }
    std::string value;
    for (size_t i = 0; i < k.columns.size(); ++i) {
        bool null = false;
        if (!readValue(k.h, static_cast<SQLUSMALLINT>(i + 1), k.columns[i].fetch, value, null,
                       status)) {
            k.done = true;
            return nullptr;
        }
        if (!PQsetvalue(row->res, 0, static_cast<int>(i), null ? nullptr : value.data(),
                        null ? -1 : static_cast<int>(value.size()))) {
            k.done = true;
            status = RWDBStatus(RWDBStatus::noMem, "no memory for an ODBC row");
            return nullptr;
        }
    }
    return row;
}

std::string odbcQuote(ConnectionBody& c, std::string_view name) {
    if (!c.odbc || name.empty() || name.find('\0') != std::string_view::npos) return {};
    OdbcSession& s = *c.odbc;
    std::string quote;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        s.readInfo();
        quote = s.quote;
    }
    if (quote.empty() || quote == " ") {
        // No quoting: only plain identifiers pass.
        for (size_t i = 0; i < name.size(); ++i) {
            const unsigned char ch = static_cast<unsigned char>(name[i]);
            const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_';
            if (!letter && !(i > 0 && ch >= '0' && ch <= '9')) return {};
        }
        return std::string(name);
    }
    std::string out = quote;
    for (char ch : name) {
        out += ch;
        if (quote.size() == 1 && ch == quote[0]) out += ch;
    }
    out += quote;
    return out;
}

const std::string* odbcFindColumn(const TableBody& t, const std::string& wanted) {
    for (const std::string& c : t.columns)
        if (c == wanted) return &c;
    const std::string* found = nullptr;
    for (const std::string& c : t.columns)
        if (rwEqualIgnoreCase(c, wanted)) {
            if (found) return nullptr;  // two spellings differ only in case: neither is meant
            found = &c;
        }
    return found;
}

bool odbcResolveTable(TableBody& t, ConnectionBody& c, RWDBStatus& status) {
    std::lock_guard<std::mutex> tg(t.mutex);
    if (t.resolved) return true;
    if (!c.odbc || !c.valid) {
        status = RWDBStatus(RWDBStatus::notConnected, "the connection has no ODBC session");
        return false;
    }
    std::string wantedSchema, wantedName = t.name.str();
    if (const size_t dot = wantedName.rfind('.'); dot != std::string::npos) {
        wantedSchema = wantedName.substr(0, dot);
        wantedName.erase(0, dot + 1);
    }
    OdbcSession& s = *c.odbc;
    std::string schema, name;
    std::vector<std::string> columns;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        s.readInfo();
        Statement st;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s.hdbc, &st.h))) {
            st.h = SQL_NULL_HSTMT;
            status = diagnostics(SQL_HANDLE_DBC, s.hdbc, RWDBStatus::serverError,
                                 "cannot make an ODBC statement");
            return false;
        }
        // Every table and view, matched here: the drivers' patterns differ in letter case.
        SQLCHAR all[] = "%";
        if (!SQL_SUCCEEDED(SQLTables(st.h, nullptr, 0, nullptr, 0, all, SQL_NTS, nullptr, 0))) {
            status = diagnostics(SQL_HANDLE_STMT, st.h, RWDBStatus::serverError,
                                 "cannot read the ODBC source's tables");
            return false;
        }
        struct Match {
            std::string schema, name;
            bool exact;
        };
        std::vector<Match> matches;
        for (;;) {
            const SQLRETURN r = SQLFetch(st.h);
            if (r == SQL_NO_DATA) break;
            std::string rowSchema, rowName;
            bool nullSchema = false, nullName = false;
            if (!SQL_SUCCEEDED(r) || !readText(st.h, 2, rowSchema, nullSchema, status) ||
                !readText(st.h, 3, rowName, nullName, status)) {
                if (!SQL_SUCCEEDED(r))
                    status = diagnostics(SQL_HANDLE_STMT, st.h, RWDBStatus::serverError,
                                         "cannot read the ODBC source's tables");
                return false;
            }
            if (!rwEqualIgnoreCase(rowName, wantedName)) continue;
            if (!wantedSchema.empty() && !rwEqualIgnoreCase(rowSchema, wantedSchema)) continue;
            const bool exact =
                rowName == wantedName && (wantedSchema.empty() || rowSchema == wantedSchema);
            matches.push_back({rowSchema, rowName, exact});
        }
        size_t exact = 0, chosen = matches.size();
        for (size_t i = 0; i < matches.size(); ++i)
            if (matches[i].exact) {
                ++exact;
                chosen = i;
            }
        if (exact == 0 && matches.size() == 1) chosen = 0;
        if (exact > 1 || (exact == 0 && matches.size() > 1)) {
            status = RWDBStatus(RWDBStatus::invalidUsage,
                                "table name \"" + t.name.str() + "\" of the ODBC source is ambiguous");
            return false;
        }
        if (chosen == matches.size()) {
            status = RWDBStatus(RWDBStatus::serverError,
                                "table \"" + t.name.str() + "\" of the ODBC source does not exist",
                                RWCString(), RWCString(), 0, 0, "42S02");
            return false;
        }
        schema = matches[chosen].schema;
        name = matches[chosen].name;

        Statement cs;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s.hdbc, &cs.h))) {
            cs.h = SQL_NULL_HSTMT;
            status = diagnostics(SQL_HANDLE_DBC, s.hdbc, RWDBStatus::serverError,
                                 "cannot make an ODBC statement");
            return false;
        }
        std::string schemaPattern = s.pattern(schema), namePattern = s.pattern(name);
        if (!SQL_SUCCEEDED(SQLColumns(
                cs.h, nullptr, 0,
                schema.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(schemaPattern.data()),
                schema.empty() ? 0 : SQL_NTS, reinterpret_cast<SQLCHAR*>(namePattern.data()),
                SQL_NTS, all, SQL_NTS))) {
            status = diagnostics(SQL_HANDLE_STMT, cs.h, RWDBStatus::serverError,
                                 "cannot read the columns of an ODBC table");
            return false;
        }
        for (;;) {
            const SQLRETURN r = SQLFetch(cs.h);
            if (r == SQL_NO_DATA) break;
            std::string rowSchema, rowName, column;
            bool n1 = false, n2 = false, n3 = false;
            if (!SQL_SUCCEEDED(r) || !readText(cs.h, 2, rowSchema, n1, status) ||
                !readText(cs.h, 3, rowName, n2, status) || !readText(cs.h, 4, column, n3, status)) {
                if (!SQL_SUCCEEDED(r))
                    status = diagnostics(SQL_HANDLE_STMT, cs.h, RWDBStatus::serverError,
                                         "cannot read the columns of an ODBC table");
                return false;
            }
            // A pattern the driver cannot escape may match other tables too.
            if (rowName == name && rowSchema == schema && !n3) columns.push_back(column);
        }
    }
    std::string quoted;
    if (!schema.empty()) {
        quoted = odbcQuote(c, schema);
        if (quoted.empty()) {
            status = RWDBStatus(RWDBStatus::invalidUsage, "cannot quote the schema name " + schema);
            return false;
        }
        quoted += '.';
    }
    const std::string quotedName = odbcQuote(c, name);
    if (quotedName.empty()) {
        status = RWDBStatus(RWDBStatus::invalidUsage, "cannot quote the table name " + name);
        return false;
    }
    t.quotedName = quoted + quotedName;
    t.columns = std::move(columns);
    t.types.assign(t.columns.size(), 0);
    t.resolved = true;
    return true;
}

}  // namespace rwdb
