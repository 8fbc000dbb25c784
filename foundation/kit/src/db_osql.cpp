// Open SQL over libpq: the statement is sent with its values bound as parameters and its
// rows are read in single-row mode, a block of the output buffer's size at a time.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "db_impl.h"
#include "db_placeholders.h"
#include "kit/dbosql.h"
#include "kit/tcollections.h"
#include "kit/leadingnumber.h"

using rwdb::ConnectionBody;

namespace rwdb {

struct PGresultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PGresultPtr = std::unique_ptr<PGresult, PGresultDeleter>;

struct CopyRowFree {
    void operator()(char* row) const { PQfreemem(row); }
};
using CopyRow = std::unique_ptr<char, CopyRowFree>;

struct OSqlBody {
    ~OSqlBody();
    RWCString sql;
    RWDBOSql::StatementType type = RWDBOSql::Query;
    std::vector<RWDBBuffer*> inputs;
    std::shared_ptr<ConnectionBody> conn;
    RWDBErrorHandler handler = nullptr;
    bool ownHandler = false;  // set on the statement: not taken from the connection
    RWDBStatus status;

    bool open = false;       // a result set is open
    bool streaming = false;  // the server still has results of this statement to send
    bool byCopy = false;     // asked: a query into typed buffers is read through COPY
    bool copying = false;    // the rows of a COPY are still arriving
    bool copyRows = false;   // the open result set is read through COPY
    std::vector<std::string> copyNames;  // its columns' names
    CopyRow copyPending;                 // a row of the COPY read but not yet handed out
    int copyPendingLength = 0;
    PGresultPtr pending;     // a row read but not yet handed out
    RWDBSchema schema;
    RWDBMultiRow* output = nullptr;
    std::vector<RWDBOutputBuffer*> columns;  // typed output buffers, in column order
    RWDBStatus outputStatus = okStatus();
    long fetched = 0;
    long rowCount = 0;
    long rowsRead = 0;  // of the result set, by the typed output buffers

    // Reads and drops what the server still sends; the connection is idle again.
    void drain();
    // Closes the result set and drains.
    void finish();
    // The next result of the statement, or null at its end (streaming then stops).
    PGresultPtr next();
};

OSqlBody::~OSqlBody() {
    finish();
}

PGresultPtr OSqlBody::next() {
    if (!streaming || !conn || !conn->conn) return nullptr;
    PGresultPtr r(PQgetResult(conn->conn.get()));
    if (!r) streaming = false;
    return r;
}

void OSqlBody::drain() {
    if (!streaming || !conn) return;
    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(conn->lock);
    PGconn* pc = conn->conn.get();
    for (;;) {
        if (copying) {
            char* row = nullptr;
            int n;
            while ((n = PQgetCopyData(pc, &row, 0)) >= 0) PQfreemem(row);
            copying = false;
            // -2: the rows cannot be read (a lost session): nothing more to wait for.
            if (n == -2 || PQstatus(pc) != CONNECTION_OK) {
                streaming = false;
                return;
            }
        }
        const PGresultPtr r = next();
        if (!r) return;
        if (PQresultStatus(r.get()) == PGRES_COPY_OUT) copying = true;
    }
}

void OSqlBody::finish() {
    pending.reset();
    copyPending.reset();
    open = false;
    drain();
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes COPY's text escapes in [from, to) in place, as COPY FROM reads them; the length.
size_t unescapeCopyText(char* from, char* to) {
    char* out = from;
    for (char* p = from; p < to;) {
        const char c = *p++;
        if (c != '\\' || p == to) {
            *out++ = c;
            continue;
        }
        const char e = *p++;
        switch (e) {
            case 'b': *out++ = '\b'; break;
            case 'f': *out++ = '\f'; break;
            case 'n': *out++ = '\n'; break;
            case 'r': *out++ = '\r'; break;
            case 't': *out++ = '\t'; break;
            case 'v': *out++ = '\v'; break;
            case 'x':
                if (p < to && hexDigit(*p) >= 0) {
                    int v = hexDigit(*p++);
                    if (p < to && hexDigit(*p) >= 0) v = v * 16 + hexDigit(*p++);
                    *out++ = static_cast<char>(v);
                } else {
                    *out++ = 'x';
                }
                break;
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    for (int k = 0; k < 2 && p < to && *p >= '0' && *p <= '7'; ++k) v = v * 8 + (*p++ - '0');
                    *out++ = static_cast<char>(v);
                } else {
                    *out++ = e;  // a backslash before any other byte stands for that byte
                }
        }
    }
    return static_cast<size_t>(out - from);
}

}  // namespace

size_t splitCopyRow(char* row, size_t length, CopyField* fields, size_t count) {
    char* end = row + length;
    if (length > 0 && end[-1] == '\n') --end;
    size_t n = 0;
    char* p = row;
    for (;;) {
        char* stop = p;
        while (stop < end && *stop != '\t') ++stop;
        if (n < count) {
            CopyField& f = fields[n];
            f.null = stop - p == 2 && p[0] == '\\' && p[1] == 'N';
            f.text = p;
            f.length = f.null ? 0 : unescapeCopyText(p, stop);
            p[f.length] = '\0';
        }
        ++n;
        if (stop == end) break;
        p = stop + 1;
    }
    return n;
}

std::string numberedPlaceholders(std::string_view sql, size_t* count) {
    auto isName = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
    };
    std::string out;
    out.reserve(sql.size() + 8);
    size_t n = 0;
    const size_t size = sql.size();
    size_t i = 0;
    // Copies up to and including the first `close` from position `from`.
    auto copyUntil = [&](std::string_view close) {
        const size_t end = sql.find(close, i);
        const size_t stop = end == std::string_view::npos ? size : end + close.size();
        out.append(sql.substr(i, stop - i));
        i = stop;
    };
    while (i < size) {
        const char c = sql[i];
        const char prev = i ? sql[i - 1] : ' ';
        const char nextChar = i + 1 < size ? sql[i + 1] : '\0';
        if (c == '\'') {
            // A string; E'...' strings also escape with a backslash.
            const bool backslashes = (prev == 'E' || prev == 'e') && (i < 2 || !isName(sql[i - 2]));
            out.push_back(c);
            ++i;
            while (i < size) {
                const char d = sql[i++];
                out.push_back(d);
                if (backslashes && d == '\\' && i < size) {
                    out.push_back(sql[i++]);
                } else if (d == '\'') {
                    if (i < size && sql[i] == '\'') {
                        out.push_back(sql[i++]);
                    } else {
                        break;
                    }
                }
            }
        } else if (c == '"') {
            out.push_back(c);
            ++i;
            copyUntil("\"");
        } else if (c == '-' && nextChar == '-') {
            copyUntil("\n");
        } else if (c == '/' && nextChar == '*') {
            // Block comments nest.
            int depth = 0;
            while (i < size) {
                if (sql.compare(i, 2, "/*") == 0) {
                    ++depth;
                    out.append("/*");
                    i += 2;
                } else if (sql.compare(i, 2, "*/") == 0) {
                    out.append("*/");
                    i += 2;
                    if (--depth == 0) break;
                } else {
                    out.push_back(sql[i++]);
                }
            }
        } else if (c == '$' && !isName(prev) &&
                   !std::isdigit(static_cast<unsigned char>(nextChar))) {
            // A dollar-quoted body: $tag$ ... $tag$.
            size_t end = i + 1;
            while (end < size && isName(sql[end]) && sql[end] != '$') ++end;
            if (end < size && sql[end] == '$') {
                const std::string tag(sql.substr(i, end + 1 - i));
                out.append(tag);
                i = end + 1;
                copyUntil(tag);
            } else {
                out.push_back(c);
                ++i;
            }
        } else if (c == ':' && nextChar == ':') {
            out.append("::");
            i += 2;
        } else if (c == ':' && !isName(prev) && prev != ']' && isName(nextChar) &&
                   nextChar != '$' && nextChar != '#') {
            ++i;
            while (i < size && isName(sql[i])) ++i;
            out.push_back('$');
            out += std::to_string(++n);
        } else {
            out.push_back(c);
            ++i;
        }
    }
    if (count) *count = n;
    return out;
}

}  // namespace rwdb

using rwdb::OSqlBody;

// ---- buffers

RWDBBuffer::~RWDBBuffer() = default;
RWDBOutputBuffer::~RWDBOutputBuffer() = default;

namespace {
constexpr unsigned kInt4 = 23;
constexpr unsigned kInt8 = 20;
constexpr unsigned kFloat4 = 700;
constexpr unsigned kFloat8 = 701;
constexpr unsigned kTimestamp = 1114;

unsigned serverTypeOf(const int*) {
    return kInt4;
}
unsigned serverTypeOf(const long*) {
    return kInt8;
}
unsigned serverTypeOf(const double*) {
    return kFloat8;
}
unsigned serverTypeOf(const RWCString*) {
    return 0;  // text fits columns of string types and of every other type alike
}
unsigned serverTypeOf(const RWDBDateTime*) {
    return kTimestamp;
}
unsigned serverTypeOf(const unsigned*) {
    return kInt8;  // values above the signed range fit
}
unsigned serverTypeOf(const float*) {
    return kFloat4;
}
unsigned serverTypeOf(const RWDateTime*) {
    return kTimestamp;
}

template <class T>
RWDBValue valueOf(const T& v) {
    return RWDBValue(v);
}
RWDBValue valueOf(const float& v) {
    return RWDBValue(static_cast<double>(v));
}
RWDBValue valueOf(const RWDateTime& v) {
    return RWDBValue(RWDBDateTime(v));
}
}  // namespace

template <class T>
RWDBValue RWDBTBuffer<T>::value(size_t i) const {
    if (isNull(i)) return RWDBValue();
    return valueOf(data_[i]);
}

template <class T>
unsigned RWDBTBuffer<T>::serverType() const {
    return serverTypeOf(data_);
}

template class RWDBTBuffer<int>;
template class RWDBTBuffer<unsigned>;
template class RWDBTBuffer<long>;
template class RWDBTBuffer<float>;
template class RWDBTBuffer<double>;
template class RWDBTBuffer<RWCString>;
template class RWDBTBuffer<RWDateTime>;
template class RWDBTBuffer<RWDBDateTime>;

const RWDBValue& RWDBRow::operator[](size_t i) const {
    if (i >= values_.size()) rwkit::indexError(i, values_.size());
    return values_[i];
}

RWDBMultiRow::RWDBMultiRow(const RWDBSchema& schema, size_t rows) : schema_(schema), rows_(rows) {}

const RWDBRow& RWDBMultiRow::operator[](size_t i) const {
    if (i >= rows_.size()) rwkit::indexError(i, rows_.size());
    return rows_[i];
}

// ---- RWDBOSql

RWDBOSql::RWDBOSql() = default;

RWDBOSql::RWDBOSql(const RWCString& sql, StatementType type) : body_(std::make_shared<OSqlBody>()) {
    body_->sql = sql;
    body_->type = type;
    body_->status = rwdb::okStatus();
}

RWDBOSql& RWDBOSql::operator<<(RWDBBuffer& input) {
    if (body_) body_->inputs.push_back(&input);
    return *this;
}

namespace {

// Sets the statement's and the connection's status and reports a failure.
void settle(OSqlBody& b, const RWDBStatus& status) {
    b.status = status;
    if (b.conn) {
        b.conn->setStatus(status);
        b.conn->valid =
            b.conn->conn && PQstatus(b.conn->conn.get()) == CONNECTION_OK && !b.conn->closed;
    }
    rwdb::report(b.handler, status);
}

// The status of a result that ended the statement with an error, or of a lost session.
RWDBStatus failure(OSqlBody& b, const PGresult* r) {
    PGconn* pc = b.conn->conn.get();
    if (PQstatus(pc) != CONNECTION_OK) return rwdb::connectionStatus(PQerrorMessage(pc), true);
    return r ? rwdb::serverStatus(r) : RWDBStatus(RWDBStatus::serverError, "no result");
}

// The next row of the open result set (a one-row result), or null at its end and on a
// failure, which `status` then holds. The caller holds the connection's lock.
rwdb::PGresultPtr nextRow(OSqlBody& b, RWDBStatus& status) {
    for (;;) {
        rwdb::PGresultPtr r = b.pending ? std::move(b.pending) : b.next();
        if (!r) {
            if (PQstatus(b.conn->conn.get()) != CONNECTION_OK) status = failure(b, nullptr);
            return nullptr;
        }
        const ExecStatusType st = PQresultStatus(r.get());
        if (st == PGRES_SINGLE_TUPLE) return r;
        if (st != PGRES_TUPLES_OK) {
            status = failure(b, r.get());
            b.finish();
            return nullptr;
        }
    }
}

// Fills the typed output buffers with the next block of rows: each value goes from the
// server's text straight into its buffer's array.
RWDBStatus fetchColumns(OSqlBody& b) {
    size_t block = b.columns.front()->entries();
    for (const RWDBOutputBuffer* c : b.columns) block = std::min(block, c->entries());
    if (b.columns.size() > b.schema.entries()) {
        b.open = false;
        return RWDBStatus(RWDBStatus::invalidPosition,
                          std::to_string(b.columns.size()) + " buffers bound to a result of " +
                              std::to_string(b.schema.entries()) + " columns");
    }
    RWDBStatus status = rwdb::okStatus();
    {
        RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(b.conn->lock);
        if (b.conn->closed) {
            // Another thread closed the connection: its cancel may not have reached rows
            // the server had already sent.
            status = RWDBStatus(RWDBStatus::notConnected, "the connection was closed");
            b.finish();
        }
        const int ncols = static_cast<int>(b.columns.size());
        while (status.isValid() && static_cast<size_t>(b.fetched) < block) {
            const rwdb::PGresultPtr r = nextRow(b, status);
            if (!r) break;
            const size_t row = static_cast<size_t>(b.fetched++);
            ++b.rowsRead;
            PGresult* res = r.get();
            for (int i = 0; i < ncols; ++i) {
                RWDBOutputBuffer* c = b.columns[static_cast<size_t>(i)];
                if (PQgetisnull(res, 0, i)) {
                    c->storeNull(row);
                    continue;
                }
                const char* text = PQgetvalue(res, 0, i);
                const auto length = static_cast<size_t>(PQgetlength(res, 0, i));
                if (!c->store(row, text, length)) {
                    // Never a silent null: the fetch fails naming the column, row and text.
                    status = rwdb::unreadableValue(PQfname(res, i), b.rowsRead, std::string_view(text, length),
                                                   c->typeName());
                    b.finish();
                    break;
                }
            }
        }
    }
    if (b.fetched == 0 || !status.isValid()) b.open = false;
    return status;
}

// The text of a failed send.
RWDBStatus sendFailure(PGconn* pc) {
    std::string text = PQerrorMessage(pc);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return PQstatus(pc) == CONNECTION_OK ? RWDBStatus(RWDBStatus::invalidUsage, text)
                                         : rwdb::connectionStatus(text, true);
}

using rwdb::CopyRow;
CopyRow nextCopyRow(OSqlBody& b, RWDBStatus& status, int& length);

// Starts a query as `COPY (query) TO STDOUT`, its columns from a description of the query;
// `started` stays false (and the status valid) for a statement that returns no rows, which
// then runs as it stands.
RWDBStatus startCopy(OSqlBody& b, PGconn* pc, const std::string& sql, bool& started) {
    const rwdb::PGresultPtr prepared(PQprepare(pc, "", sql.c_str(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return failure(b, prepared.get());
    const rwdb::PGresultPtr described(PQdescribePrepared(pc, ""));
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) return failure(b, described.get());
    const int columns = PQnfields(described.get());
    if (columns == 0) return rwdb::okStatus();
    started = true;
    b.copyNames.clear();
    for (int i = 0; i < columns; ++i) b.copyNames.emplace_back(PQfname(described.get(), i));
    std::string query = sql;
    while (!query.empty() && (std::isspace(static_cast<unsigned char>(query.back())) || query.back() == ';'))
        query.pop_back();
    // On a line of its own, the parenthesis also ends a query whose last line is a comment.
    const std::string copy = "COPY (" + query + "\n) TO STDOUT";
    if (!PQsendQuery(pc, copy.c_str())) return sendFailure(pc);
    b.streaming = true;
    rwdb::PGresultPtr first = b.next();
    if (first && PQresultStatus(first.get()) == PGRES_COPY_OUT) {
        // As in single-row mode, execute waits for the first row: a query that fails (or is
        // cancelled) before its first row fails here.
        b.copying = true;
        RWDBStatus status = rwdb::okStatus();
        b.copyPending = nextCopyRow(b, status, b.copyPendingLength);
        if (!status.isValid()) return status;
        b.open = true;
        b.copyRows = true;
        b.schema = rwdb::schemaOf(described.get());
        return status;
    }
    RWDBStatus status = failure(b, first.get());
    b.drain();
    return status;
}

// The next row of the COPY, or null at its end and on a failure, which `status` then holds.
// The caller holds the connection's lock.
CopyRow nextCopyRow(OSqlBody& b, RWDBStatus& status, int& length) {
    if (b.copyPending) {
        length = b.copyPendingLength;
        return std::move(b.copyPending);
    }
    if (!b.copying) return nullptr;
    PGconn* pc = b.conn->conn.get();
    char* row = nullptr;
    length = PQgetCopyData(pc, &row, 0);
    if (length >= 0) return CopyRow(row);
    b.copying = false;
    // The rows' end: then the COPY's own result, an error when the statement failed.
    for (rwdb::PGresultPtr r = b.next(); r; r = b.next()) {
        const ExecStatusType st = PQresultStatus(r.get());
        if (st == PGRES_COMMAND_OK) continue;
        if (status.isValid()) status = failure(b, r.get());
        if (st == PGRES_COPY_OUT) {
            b.copying = true;
            b.drain();
            break;
        }
    }
    if (status.isValid() && PQstatus(pc) != CONNECTION_OK) status = failure(b, nullptr);
    return nullptr;
}

// fetch of a result set read through COPY: each row's fields decoded in place, then into
// the typed buffers as fetchColumns stores them.
RWDBStatus fetchCopied(OSqlBody& b) {
    const size_t width = b.copyNames.size();
    size_t block = b.columns.front()->entries();
    for (const RWDBOutputBuffer* c : b.columns) block = std::min(block, c->entries());
    if (b.columns.size() > width) {
        b.open = false;
        return RWDBStatus(RWDBStatus::invalidPosition,
                          std::to_string(b.columns.size()) + " buffers bound to a result of " +
                              std::to_string(width) + " columns");
    }
    const size_t wanted = b.columns.size();
    std::vector<rwdb::CopyField> fields(wanted);
    RWDBStatus status = rwdb::okStatus();
    {
        RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(b.conn->lock);
        if (b.conn->closed) {
            status = RWDBStatus(RWDBStatus::notConnected, "the connection was closed");
            b.finish();
        }
        while (status.isValid() && static_cast<size_t>(b.fetched) < block) {
            int length = 0;
            const CopyRow row = nextCopyRow(b, status, length);
            if (!row) break;
            if (rwdb::splitCopyRow(row.get(), static_cast<size_t>(length), fields.data(), wanted) !=
                width) {
                status = RWDBStatus(RWDBStatus::serverError,
                                    "a row of COPY that does not hold " + std::to_string(width) + " fields");
                b.finish();
                break;
            }
            const size_t at = static_cast<size_t>(b.fetched++);
            ++b.rowsRead;
            for (size_t i = 0; i < wanted; ++i) {
                RWDBOutputBuffer* c = b.columns[i];
                const rwdb::CopyField& f = fields[i];
                if (f.null) {
                    c->storeNull(at);
                } else if (!c->store(at, f.text, f.length)) {
                    status = rwdb::unreadableValue(b.copyNames[i], b.rowsRead,
                                                   std::string_view(f.text, f.length), c->typeName());
                    b.finish();
                    break;
                }
            }
        }
    }
    if (b.fetched == 0 || !status.isValid()) b.open = false;
    return status;
}

}  // namespace

void RWDBOSql::execute(const RWDBConnection& conn, size_t) {
    if (!body_) return;
    OSqlBody& b = *body_;
    b.finish();
    b.schema = RWDBSchema();
    b.fetched = 0;
    b.rowCount = 0;
    b.rowsRead = 0;
    b.conn = rwdb::Access::body(conn);
    if (!b.conn) {
        b.status = RWDBStatus();
        rwdb::report(b.handler, b.status);
        return;
    }
    if (!b.ownHandler) b.handler = b.conn->handler.load();
    ConnectionBody& c = *b.conn;

    std::vector<RWDBValue> values;
    std::vector<Oid> types;
    for (const RWDBBuffer* in : b.inputs) {
        if (in->entries() != 1) {
            settle(b, RWDBStatus(RWDBStatus::invalidUsage,
                                 "a bound buffer of " + std::to_string(in->entries()) +
                                     " entries: statements take one value per placeholder"));
            return;
        }
        values.push_back(in->value(0));
        types.push_back(in->serverType());
    }
    std::vector<const char*> texts;
    for (const RWDBValue& v : values) texts.push_back(rwdb::boundText(v));
    const std::string sql = rwdb::numberedPlaceholders(b.sql.view());

    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(c.lock);
    if (RWDBStatus s; !rwdb::usable(c, s)) {
        settle(b, s);
        return;
    }
    PGconn* pc = c.conn.get();
    b.copyRows = false;
    if (b.byCopy && b.inputs.empty()) {
        bool started = false;
        const RWDBStatus status = startCopy(b, pc, sql, started);
        if (started || !status.isValid()) {
            settle(b, status);
            return;
        }
    }
    if (!PQsendQueryParams(pc, sql.c_str(), static_cast<int>(texts.size()),
                           types.empty() ? nullptr : types.data(), texts.data(), nullptr, nullptr,
                           0)) {
        std::string text = PQerrorMessage(pc);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        settle(b, PQstatus(pc) == CONNECTION_OK ? RWDBStatus(RWDBStatus::invalidUsage, text)
                                                : rwdb::connectionStatus(text, true));
        return;
    }
    b.streaming = true;
    PQsetSingleRowMode(pc);

    rwdb::PGresultPtr first = b.next();
    RWDBStatus status = rwdb::okStatus();
    switch (first ? PQresultStatus(first.get()) : PGRES_FATAL_ERROR) {
        case PGRES_SINGLE_TUPLE:
            b.open = true;
            b.schema = rwdb::schemaOf(first.get());
            b.pending = std::move(first);
            break;
        case PGRES_TUPLES_OK:  // a result set without rows: open for one empty fetch
            b.open = true;
            b.schema = rwdb::schemaOf(first.get());
            b.drain();
            break;
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            if (const char* n = PQcmdTuples(first.get()); n && *n) b.rowCount = rwLeadingLong(n);
            b.drain();
            break;
        default:
            status = failure(b, first.get());
            b.drain();
            break;
    }
    settle(b, status);
}

bool RWDBOSql::hasResult() const {
    return body_ && body_->open;
}

RWDBSchema RWDBOSql::schema() const {
    return body_ && body_->open ? body_->schema : RWDBSchema();
}

RWDBOSql& RWDBOSql::OutputBinding::operator>>(RWDBMultiRow& rows) {
    if (OSqlBody* b = statement_.body_.get()) {
        if (index_ == 0) {
            b->output = &rows;
            b->columns.clear();
            b->outputStatus = rwdb::okStatus();
        } else {
            b->outputStatus =
                RWDBStatus(RWDBStatus::invalidPosition,
                           "no result set " + std::to_string(index_) + ": a statement has one");
        }
    }
    return statement_;
}

RWDBOSql::OutputBinding& RWDBOSql::OutputBinding::operator>>(RWDBOutputBuffer& column) {
    if (OSqlBody* b = statement_.body_.get()) {
        if (index_ == 0) {
            b->output = nullptr;
            b->columns.push_back(&column);
        } else {
            b->outputStatus =
                RWDBStatus(RWDBStatus::invalidPosition,
                           "no result set " + std::to_string(index_) + ": a statement has one");
        }
    }
    return *this;
}

RWDBOSql::OutputBinding RWDBOSql::operator[](size_t index) {
    return OutputBinding(*this, index);
}

void RWDBOSql::fetch() {
    if (!body_) return;
    OSqlBody& b = *body_;
    b.fetched = 0;
    if (!b.open) {
        b.status = rwdb::okStatus();
        return;
    }
    if (b.copyRows && b.outputStatus.isValid()) {
        settle(b, !b.output && !b.columns.empty()
                      ? fetchCopied(b)
                      : RWDBStatus(RWDBStatus::invalidUsage,
                                   "rows read through COPY go to typed output buffers"));
        return;
    }
    if (b.outputStatus.isValid() && !b.output && !b.columns.empty()) {
        settle(b, fetchColumns(b));
        return;
    }
    if (!b.outputStatus.isValid() || !b.output) {
        settle(b, b.outputStatus.isValid()
                      ? RWDBStatus(RWDBStatus::invalidUsage, "no output buffer bound")
                      : b.outputStatus);
        return;
    }
    RWDBMultiRow& out = *b.output;
    RWDBStatus status = rwdb::okStatus();
    {
        RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(b.conn->lock);
        while (static_cast<size_t>(b.fetched) < out.rows_.size()) {
            const rwdb::PGresultPtr r = nextRow(b, status);
            if (!r) break;
            std::vector<RWDBValue>& values = out.rows_[static_cast<size_t>(b.fetched++)].values_;
            values.clear();
            for (int i = 0; i < PQnfields(r.get()); ++i)
                values.emplace_back(rwdb::typeOfOid(PQftype(r.get(), i)),
                                    RWCString(PQgetvalue(r.get(), 0, i),
                                              static_cast<size_t>(PQgetlength(r.get(), 0, i))),
                                    PQgetisnull(r.get(), 0, i) != 0);
        }
    }
    if (b.fetched == 0 || !status.isValid()) b.open = false;
    settle(b, status);
}

void RWDBOSql::readByCopy(bool on) {
    if (body_) body_->byCopy = on;
}

long RWDBOSql::rowsFetched() const {
    return body_ ? body_->fetched : 0;
}

long RWDBOSql::rowCount() const {
    return body_ ? body_->rowCount : 0;
}

bool RWDBOSql::isValid() const {
    return body_ && body_->status.isValid();
}

RWDBStatus RWDBOSql::status() const {
    return body_ ? body_->status : RWDBStatus();
}

RWDBOSql::StatementType RWDBOSql::type() const {
    return body_ ? body_->type : Query;
}

void RWDBOSql::setErrorHandler(RWDBErrorHandler handler) {
    if (!body_) return;
    body_->handler = handler;
    body_->ownHandler = true;
}

RWDBErrorHandler RWDBOSql::errorHandler() const {
    return body_ ? body_->handler : nullptr;
}
