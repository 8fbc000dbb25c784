// Databases, connections, results, tables and readers over libpq.
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "db_impl.h"
#include "kit/leadingnumber.h"

using rwdb::Access;
using rwdb::ConnectionBody;
using rwdb::DatabaseBody;

namespace {

std::atomic<RWDBErrorHandler> managerHandler{nullptr};
std::atomic<bool> emptyIsNull{true};

// Notices kept per connection; older ones are dropped beyond this.
constexpr size_t kMaxNotices = 100000;

bool isPostgresModule(const RWCString& name) {
    return name == "PG" || name == "liboci6312d9i.so" || name == "liboci6312d10g.so";
}

RWDBStatus notInitialized() {
    return RWDBStatus();
}

// Opens one session with the database's log-in data.
rwdb::PGconnPtr connectSession(const DatabaseBody& db, RWDBStatus& status) {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    auto add = [&](const char* k, const char* v) {
        keys.push_back(k);
        values.push_back(v);
    };
    const std::string_view server = db.server.view();
    std::string service;
    if (server.substr(0, 8) == "service=") {
        service = server.substr(8);
        add("service", service.c_str());
    } else if (!server.empty()) {
        add("dbname", db.server.data());
    } else if (!db.dbname.isNull()) {
        add("dbname", db.dbname.data());
    }
    if (!db.user.isNull() && db.user != "/") add("user", db.user.data());
    if (!db.password.isNull()) add("password", db.password.data());
    add("client_encoding", "LATIN1");
    add("fallback_application_name", program_invocation_short_name);
    // Dates as ISO texts whatever the server's defaults; the caller's PGOPTIONS stay.
    std::string options = "-c DateStyle=ISO,YMD -c IntervalStyle=iso_8601";
    if (const std::string zone = rwdb::sessionTimeZone(); !zone.empty())
        options += " -c TimeZone=" + zone;
    if (const char* env = std::getenv("PGOPTIONS"); env && *env) options = env + (" " + options);
    add("options", options.c_str());
    if (!std::getenv("PGCONNECT_TIMEOUT")) add("connect_timeout", "30");
    add(nullptr, nullptr);

    rwdb::PGconnPtr c(PQconnectdbParams(keys.data(), values.data(), 0));
    if (!c) {
        status = RWDBStatus(RWDBStatus::noMem, "no memory for a database session");
        return {};
    }
    if (PQstatus(c.get()) != CONNECTION_OK) {
        status = rwdb::connectionStatus(PQerrorMessage(c.get()), false);
        return {};
    }
    // The session tables of the project's schema; a database without it skips this.
    PQclear(PQexec(c.get(),
                   "DO $$BEGIN IF to_regproc('cvcompat.session_init') IS NOT NULL THEN "
                   "PERFORM cvcompat.session_init(); END IF; END$$"));
    status = rwdb::okStatus();
    return c;
}

void collectNotice(void* arg, const PGresult* res) {
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (!severity || (std::strcmp(severity, "NOTICE") != 0 && std::strcmp(severity, "INFO") != 0))
        return;
    const char* text = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    auto* c = static_cast<ConnectionBody*>(arg);
    std::lock_guard<std::mutex> g(c->noticeMutex);
    c->notices.emplace_back(text ? text : "");
    if (c->notices.size() > kMaxNotices) c->notices.pop_front();
}

void attach(ConnectionBody& c, rwdb::PGconnPtr conn) {
    PQsetNoticeReceiver(conn.get(), collectNotice, &c);
    c.cancel.reset(PQgetCancel(conn.get()));
    c.pid = PQbackendPID(conn.get());
    c.conn = std::move(conn);
    c.valid = true;
    c.stampUse();
}

RWDBResult failedResult(const std::shared_ptr<ConnectionBody>& c, const RWDBStatus& status,
                        RWDBErrorHandler handler) {
    rwdb::Outcome o;
    o.status = status;
    return rwdb::makeResult(c, std::move(o), handler);
}

}  // namespace

namespace rwdb {

DatabaseBody::~DatabaseBody() {
    // The password leaves no copy in freed memory.
    std::string& p = password.str();
    if (!p.empty()) explicit_bzero(p.data(), p.size());
}

ConnectionBody::~ConnectionBody() {
    // The session goes first: its notice receiver points at this body.
    conn.reset();
}

void ConnectionBody::setStatus(const RWDBStatus& s) {
    std::lock_guard<std::mutex> g(statusMutex);
    status = s;
}

void ConnectionBody::stampUse() {
    lastUsed.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count(),
                   std::memory_order_relaxed);
}

void deferAnswer(ConnectionBody& c, bool reportFailure, bool inTransaction, std::string sql) {
    c.answerPending = true;
    c.pendingReports = reportFailure;
    c.pendingInTransaction = inTransaction;
    c.pendingSql = std::move(sql);
}

bool inTransaction(PGconn* pc) {
    const PGTransactionStatusType t = PQtransactionStatus(pc);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
}

bool settleDeferred(ConnectionBody& c, bool wait) {
    if (!c.answerPending) return true;
    PGconn* pc = c.conn.get();
    if (c.copyOpen) {
        if (!wait) return false;
        c.copyOpen = false;
        c.openCopy.clear();
        // A failure shows below as a lost session.
        if (!c.copyBinary || PQputCopyData(pc, kBinaryCopyTrailer, 2) == 1)
            PQputCopyEnd(pc, nullptr);
    }
    if (!wait && PQconsumeInput(pc) && PQisBusy(pc)) return false;
    bool failed = false;
    RWDBStatus failure;
    while (PGresult* r = PQgetResult(pc)) {
        switch (PQresultStatus(r)) {
            case PGRES_COMMAND_OK:
            case PGRES_TUPLES_OK:
            case PGRES_EMPTY_QUERY:
                break;
            case PGRES_COPY_IN:
                PQputCopyEnd(pc, "no rows were given for the COPY");
                break;
            default:
                if (!failed) failure = serverStatus(r);
                failed = true;
                break;
        }
        PQclear(r);
        if (PQstatus(pc) != CONNECTION_OK) break;
    }
    const bool lost = PQstatus(pc) != CONNECTION_OK;
    if (lost) {
        if (!failed) failure = connectionStatus(PQerrorMessage(pc), true);
        failed = true;
        c.valid = false;
    }
    if (failed && (c.pendingReports || lost) && !c.failedEarlier) {
        c.failedEarlier = true;
        c.earlierFailure = failure;
    }
    c.answerPending = false;
    c.pendingSql.clear();
    return true;
}

bool usable(ConnectionBody& c, RWDBStatus& why) {
    if (c.odbc) {
        why = RWDBStatus(RWDBStatus::notSupported, "not supported on a connection to an ODBC source");
        c.setStatus(why);
        return false;
    }
    if (!c.conn) {
        // Never logged in: the status says why.
        std::lock_guard<std::mutex> g(c.statusMutex);
        why = c.status;
        return false;
    }
    if (!c.closed) settleDeferred(c, true);
    if (c.failedEarlier) {
        // A statement sent earlier failed (or the session was lost): this one is not sent.
        why = c.earlierFailure;
        c.failedEarlier = false;
        c.earlierFailure = RWDBStatus();
        c.setStatus(why);
        return false;
    }
    if (c.closed || !c.valid) {
        why =
            RWDBStatus(RWDBStatus::notConnected, c.closed ? "the connection was closed"
                                                          : "the connection has lost its session");
        c.setStatus(why);
        return false;
    }
    c.stampUse();
    return true;
}

// A result that carries no rows: ok for a command or an empty text; a failure for an
// error, and for a COPY (which cannot run here: it is ended first).
static RWDBStatus withoutRows(PGconn* pc, const PGresult* r, bool procedureCall) {
    switch (PQresultStatus(r)) {
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            return okStatus();
        case PGRES_COPY_IN:
            PQputCopyEnd(pc, "COPY FROM STDIN is not available here");
            return RWDBStatus(RWDBStatus::notSupported, "COPY is not available here");
        case PGRES_COPY_OUT: {
            char* buf = nullptr;
            while (PQgetCopyData(pc, &buf, 0) > 0) PQfreemem(buf);
            return RWDBStatus(RWDBStatus::notSupported, "COPY is not available here");
        }
        default:
            return serverStatus(r, procedureCall);
    }
}

Outcome run(ConnectionBody& c, const RWCString& sql, const std::vector<RWDBValue>* params,
            const std::vector<unsigned>* types, bool procedureCall) {
    Outcome o;
    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(c.lock);
    if (!usable(c, o.status)) return o;
    PGconn* pc = c.conn.get();
    int sent;
    if (params) {
        std::vector<const char*> texts;
        texts.reserve(params->size());
        for (const RWDBValue& v : *params) texts.push_back(boundText(v));
        std::vector<Oid> oids;
        if (types) oids.assign(types->begin(), types->end());
        sent = PQsendQueryParams(pc, sql.data(), static_cast<int>(texts.size()),
                                 oids.empty() ? nullptr : oids.data(), texts.data(), nullptr,
                                 nullptr, 0);
    } else {
        sent = PQsendQuery(pc, sql.data());
    }
    bool failed = false;
    auto fail = [&](const RWDBStatus& s) {
        if (!failed) o.status = s;
        failed = true;
    };
    if (sent) {
        while (PGresult* r = PQgetResult(pc)) {
            auto rows = std::make_shared<const ResultSet>(r);
            const char* count = PQcmdTuples(r);
            if (count && *count) o.rowCount = rwLeadingLong(count);
            o.command = PQcmdStatus(r);
            if (PQresultStatus(r) == PGRES_TUPLES_OK) {
                o.tables.push_back(std::move(rows));
            } else if (const RWDBStatus s = withoutRows(pc, r, procedureCall); !s.isValid()) {
                fail(s);
            }
            if (PQstatus(pc) != CONNECTION_OK) break;
        }
    }
    const bool alive = PQstatus(pc) == CONNECTION_OK;
    if (!alive) {
        // A session killed or lost while idle often shows only as a closed socket.
        fail(connectionStatus(PQerrorMessage(pc), true));
    } else if (!sent) {
        std::string text = PQerrorMessage(pc);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        fail(RWDBStatus(RWDBStatus::invalidUsage, text));
    }
    if (!failed) o.status = okStatus();
    c.valid = alive && !c.closed;
    c.setStatus(o.status);
    return o;
}

RWDBResult makeResult(const std::shared_ptr<ConnectionBody>& conn, Outcome&& o,
                      RWDBErrorHandler handler) {
    RWDBResult r;
    auto b = std::make_shared<ResultBody>();
    b->conn = conn;
    b->tables = std::move(o.tables);
    b->rowCount = o.rowCount;
    b->status = o.status;
    b->handler = handler;
    Access::body(r) = std::move(b);
    return r;
}

RWDBTable Access::table(std::shared_ptr<const ResultSet> rows, const RWDBStatus& status,
                        RWDBErrorHandler handler) {
    RWDBTable t;
    t.rows_ = std::move(rows);
    t.status_ = status;
    t.handler_ = handler;
    return t;
}

RWDBSchema schemaOf(const PGresult* r) {
    RWDBSchema s;
    constexpr int kHeader = 4;  // the length word a type modifier counts
    for (int i = 0; i < PQnfields(r); ++i) {
        const Oid oid = PQftype(r, i);
        const int mod = PQfmod(r, i);
        RWDBColumn c(PQfname(r, i), rwdb::typeOfOid(oid));
        c.nativeType(static_cast<long>(oid));
        if ((oid == 1042 || oid == 1043) && mod >= kHeader) c.storageLength(mod - kHeader);
        if (oid == 1700 && mod >= kHeader) {
            c.precision(((mod - kHeader) >> 16) & 0xffff);
            c.scale((mod - kHeader) & 0xffff);
        }
        s.appendColumn(c);
    }
    return s;
}

void splitProcName(const RWCString& name, std::string& schema, std::string& function) {
    std::string s = toLower(name).str();
    const size_t dot = s.rfind('.');
    if (dot == std::string::npos) {
        schema.clear();
        function = s;
        return;
    }
    function = s.substr(dot + 1);
    s.resize(dot);
    const size_t before = s.rfind('.');
    schema = before == std::string::npos ? s : s.substr(before + 1);
}

std::string quoteIdent(PGconn* conn, std::string_view name) {
    if (!conn || name.find('\0') != std::string_view::npos) return {};
    char* q = PQescapeIdentifier(conn, name.data(), name.size());
    if (!q) return {};
    std::string s(q);
    PQfreemem(q);
    return s;
}

// ---- RowStream

RowStream::RowStream(std::shared_ptr<ConnectionBody> c, RWDBErrorHandler h)
    : conn(std::move(c)), handler(h), status(okStatus()) {}

RowStream::~RowStream() {
    if (!locked_) return;
    // Dropped before the end: what the server still sends is read and freed.
    head.reset();
    while (PGresult* r = next()) PQclear(r);
}

void RowStream::start(const RWCString& sql) {
    conn->lock.acquire();
    locked_ = true;
    RWDBStatus why;
    if (!usable(*conn, why)) {
        fail(why);
        end();
        return;
    }
    PGconn* pc = conn->conn.get();
    if (!PQsendQuery(pc, sql.data())) {
        std::string text = PQerrorMessage(pc);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        fail(PQstatus(pc) == CONNECTION_OK ? RWDBStatus(RWDBStatus::invalidUsage, text)
                                           : connectionStatus(text, true));
        end();
        return;
    }
    PQsetSingleRowMode(pc);
}

void RowStream::fail(const RWDBStatus& s) {
    if (!failed_) status = s;
    failed_ = true;
}

void RowStream::end() {
    done_ = true;
    const bool alive = PQstatus(conn->conn.get()) == CONNECTION_OK;
    if (!alive) fail(connectionStatus(PQerrorMessage(conn->conn.get()), true));
    conn->valid = alive && !conn->closed;
    conn->setStatus(status);
    if (locked_) {
        locked_ = false;
        conn->lock.release();
    }
}

void RowStream::reportFailure() {
    if (!failed_ || reported_) return;
    reported_ = true;
    report(handler, status);
}

PGresult* RowStream::next() {
    PGconn* pc = conn->conn.get();
    while (!done_) {
        PGresult* r = PQgetResult(pc);
        if (!r) {
            end();
            return nullptr;
        }
        const char* count = PQcmdTuples(r);
        if (count && *count) rowCount = rwLeadingLong(count);
        const ExecStatusType kind = PQresultStatus(r);
        if (kind == PGRES_SINGLE_TUPLE || kind == PGRES_TUPLES_OK) {
            if (!failed_) return r;
        } else if (const RWDBStatus s = withoutRows(pc, r, false); !s.isValid()) {
            fail(s);
        }
        PQclear(r);
        if (PQstatus(pc) != CONNECTION_OK) end();
    }
    return nullptr;
}

bool RowStream::nextTable() {
    head.reset();
    while (rowsLeft) {
        PGresult* r = next();
        if (!r) break;
        rowsLeft = PQresultStatus(r) == PGRES_SINGLE_TUPLE;
        PQclear(r);
    }
    rowsLeft = false;
    PGresult* r = next();
    if (!r) return false;
    head = std::make_shared<const ResultSet>(r);
    ++current;
    rowsLeft = PQresultStatus(r) == PGRES_SINGLE_TUPLE;
    return true;
}

std::shared_ptr<const ResultSet> RowStream::nextRow(unsigned t) {
    if (t != current) return nullptr;
    if (head) {
        std::shared_ptr<const ResultSet> first = std::move(head);
        head.reset();
        if (PQresultStatus(first->res) == PGRES_SINGLE_TUPLE) return first;
        return nullptr;
    }
    if (!rowsLeft) return nullptr;
    PGresult* r = next();
    if (!r || PQresultStatus(r) != PGRES_SINGLE_TUPLE) {
        if (r) PQclear(r);  // the end of the table
        rowsLeft = false;
        return nullptr;
    }
    return std::make_shared<const ResultSet>(r);
}

}  // namespace rwdb

// ---- RWDBManager

RWDBDatabase RWDBManager::database(const RWCString& accessLibrary, const RWCString& serverName,
                                   const RWCString& userName, const RWCString& passWord,
                                   const RWCString& databaseName, const RWDBConnCallback&) {
    auto b = std::make_shared<DatabaseBody>();
    b->accessLibrary = accessLibrary;
    b->server = serverName;
    b->user = userName;
    b->password = passWord;
    b->dbname = databaseName;
    b->handler = managerHandler.load();
    if (accessLibrary == rwdb::kOdbcModule) {
        b->odbc = true;
        rwdb::odbcOpen(*b);
    } else if (!isPostgresModule(accessLibrary)) {
        b->status = RWDBStatus(RWDBStatus::vendorLib,
                               "cannot load the access module \"" + accessLibrary + "\"");
    } else if (auto c = connectSession(*b, b->status)) {
        b->spare.push_back(std::move(c));
    }
    RWDBDatabase d;
    Access::body(d) = b;
    rwdb::report(b->handler, b->status);
    return d;
}

void RWDBManager::setErrorHandler(RWDBErrorHandler handler) {
    managerHandler = handler;
}
RWDBErrorHandler RWDBManager::errorHandler() {
    return managerHandler;
}
void RWDBManager::emptyStringIsNull(bool on) {
    emptyIsNull = on;
}
bool RWDBManager::emptyStringIsNull() {
    return emptyIsNull;
}

// ---- RWDBDatabase

RWDBDatabase::RWDBDatabase() = default;
RWDBDatabase::RWDBDatabase(const RWDBDatabase&) = default;
RWDBDatabase& RWDBDatabase::operator=(const RWDBDatabase&) = default;
RWDBDatabase::~RWDBDatabase() = default;

bool RWDBDatabase::isValid() const {
    return body_ && body_->status.isValid();
}
RWDBStatus RWDBDatabase::status() const {
    return body_ ? body_->status : notInitialized();
}
RWCString RWDBDatabase::serverName() const {
    return body_ ? body_->server : RWCString();
}
RWCString RWDBDatabase::userName() const {
    return body_ ? body_->user : RWCString();
}
RWCString RWDBDatabase::databaseName() const {
    return body_ ? body_->dbname : RWCString();
}
RWCString RWDBDatabase::accessLibrary() const {
    return body_ ? body_->accessLibrary : RWCString();
}

RWDBConnection RWDBDatabase::connection(RWDBConnection::ConnectionType) const {
    RWDBConnection conn;
    auto c = std::make_shared<ConnectionBody>();
    Access::body(conn) = c;
    if (!body_) return conn;
    c->db = body_;
    c->handler = body_->handler.load();
    if (!body_->status.isValid()) {
        c->status = body_->status;
        rwdb::report(c->handler, c->status);
        return conn;
    }
    if (body_->odbc) {
        rwdb::odbcConnect(*body_, *c);
        rwdb::report(c->handler, c->status);
        return conn;
    }
    rwdb::PGconnPtr pc;
    {
        std::lock_guard<std::mutex> g(body_->spareMutex);
        if (!body_->spare.empty()) {
            pc = std::move(body_->spare.back());
            body_->spare.pop_back();
        }
    }
    if (pc && PQstatus(pc.get()) != CONNECTION_OK) pc.reset();
    RWDBStatus st = rwdb::okStatus();
    if (!pc) pc = connectSession(*body_, st);
    if (pc) attach(*c, std::move(pc));
    c->status = st;
    rwdb::report(c->handler, st);
    return conn;
}

void RWDBDatabase::defaultConnections(size_t n) {
    if (!body_) return;
    std::lock_guard<std::mutex> g(body_->spareMutex);
    body_->defaultConnections = n;
    while (body_->spare.size() > n) body_->spare.pop_back();
    if (n == 0) body_->odbcSpare.reset();
}
size_t RWDBDatabase::defaultConnections() const {
    if (!body_) return 0;
    std::lock_guard<std::mutex> g(body_->spareMutex);
    return body_->defaultConnections;
}

void RWDBDatabase::setErrorHandler(RWDBErrorHandler handler) {
    if (body_) body_->handler = handler;
}
RWDBErrorHandler RWDBDatabase::errorHandler() const {
    return body_ ? body_->handler.load() : nullptr;
}

// ---- RWDBConnection

RWDBConnection::RWDBConnection() = default;
RWDBConnection::RWDBConnection(const RWDBConnection&) = default;
RWDBConnection& RWDBConnection::operator=(const RWDBConnection&) = default;
RWDBConnection::~RWDBConnection() = default;

bool RWDBConnection::isValid() const {
    return body_ && body_->valid;
}

RWDBStatus RWDBConnection::status() const {
    if (!body_) return notInitialized();
    std::lock_guard<std::mutex> g(body_->statusMutex);
    return body_->status;
}

RWDBDatabase RWDBConnection::database() const {
    RWDBDatabase d;
    if (body_) Access::body(d) = body_->db;
    return d;
}

RWDBResult RWDBConnection::executeSql(const RWCString& sql) const {
    if (!body_) return failedResult(body_, notInitialized(), nullptr);
    if (body_->odbc) {
        RWDBResult r = rwdb::odbcExecute(body_, sql, nullptr);
        rwdb::report(body_->handler, r.status());
        return r;
    }
    RWDBResult r = rwdb::makeResult(body_, rwdb::run(*body_, sql, nullptr), body_->handler);
    rwdb::report(body_->handler, r.status());
    return r;
}

RWDBResult RWDBConnection::executeSqlRows(const RWCString& sql) const {
    if (!body_) return failedResult(body_, notInitialized(), nullptr);
    if (body_->odbc) return executeSql(sql);  // an ODBC cursor is read row by row anyway
    auto stream = std::make_shared<rwdb::RowStream>(body_, body_->handler);
    stream->start(sql);
    // Statements before the first table run now, so that their failure is the result's.
    stream->prefetched = stream->nextTable();
    RWDBResult r =
        rwdb::makeResult(body_, rwdb::Outcome{{}, 0, stream->status, {}}, body_->handler);
    Access::body(r)->stream = stream;
    stream->reportFailure();
    return r;
}

RWDBResult RWDBConnection::executeSql(const RWCString& sql,
                                      const std::vector<RWDBValue>& params) const {
    if (!body_) return failedResult(body_, notInitialized(), nullptr);
    RWDBResult r = body_->odbc
                       ? rwdb::odbcExecute(body_, sql, &params)
                       : rwdb::makeResult(body_, rwdb::run(*body_, sql, &params), body_->handler);
    rwdb::report(body_->handler, r.status());
    return r;
}

namespace {
RWDBStatus transactionStep(const std::shared_ptr<ConnectionBody>& c, const char* sql) {
    if (!c) return notInitialized();
    RWDBStatus s = rwdb::run(*c, sql, nullptr).status;
    rwdb::report(c->handler, s);
    return s;
}
}  // namespace

RWDBStatus RWDBConnection::beginTransaction(const RWCString&) const {
    return transactionStep(body_, "BEGIN");
}
RWDBStatus RWDBConnection::commitTransaction(const RWCString&) const {
    if (!body_) return notInitialized();
    rwdb::Outcome o = rwdb::run(*body_, "COMMIT", nullptr);
    // The server ends a transaction that a failed statement aborted with a rollback and
    // still answers the COMMIT without an error: that commit failed.
    if (o.status.isValid() && o.command == "ROLLBACK") {
        o.status = rwdb::serverStatus("40000", "the transaction had failed and was rolled back", "",
                                      "", false);
        body_->setStatus(o.status);
    }
    rwdb::report(body_->handler, o.status);
    return o.status;
}
RWDBStatus RWDBConnection::rollbackTransaction(const RWCString&) const {
    return transactionStep(body_, "ROLLBACK");
}

bool RWDBConnection::inTransaction() const {
    if (!body_ || !body_->conn) return false;
    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(body_->lock);
    // An unanswered deferred statement leaves the transaction state as it found it (a
    // failure inside a transaction leaves it failed, still open).
    if (body_->answerPending) return body_->pendingInTransaction;
    return rwdb::inTransaction(body_->conn.get());
}

void RWDBConnection::acquire() const {
    if (body_) body_->lock.acquire();
}
void RWDBConnection::release() const {
    if (body_) body_->lock.release();
}

void RWDBConnection::close() const {
    if (!body_ || !body_->conn) return;
    body_->closed = true;
    body_->valid = false;
    char err[256];
    if (body_->cancel) PQcancel(body_->cancel.get(), err, sizeof err);
}

bool RWDBConnection::ping() const {
    if (!body_) return false;
    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(body_->lock);
    if (!body_->conn || body_->closed || !body_->valid) return false;
    rwdb::settleDeferred(*body_, true);  // a failure stays for the next operation
    if (!body_->valid) return false;
    PGresult* r = PQexec(body_->conn.get(), "");
    const bool answered = r && PQresultStatus(r) == PGRES_EMPTY_QUERY;
    PQclear(r);
    if (answered) body_->stampUse();
    if (PQstatus(body_->conn.get()) != CONNECTION_OK) {
        body_->valid = false;
        body_->setStatus(rwdb::connectionStatus(PQerrorMessage(body_->conn.get()), true));
        return false;
    }
    return answered;
}

double RWDBConnection::idleSeconds() const {
    if (!body_ || !body_->conn) return 0;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    return static_cast<double>(now - body_->lastUsed.load(std::memory_order_relaxed)) / 1e9;
}

int RWDBConnection::sessionId() const {
    return body_ && body_->conn ? body_->pid : 0;
}

bool RWDBConnection::terminateSession(int sessionId) const {
    if (!body_) return false;
    // Waits up to five seconds for the session to end.
    const std::vector<RWDBValue> params{RWDBValue(sessionId)};
    rwdb::Outcome o =
        rwdb::run(*body_, "SELECT pg_catalog.pg_terminate_backend($1, 5000)", &params);
    rwdb::report(body_->handler, o.status);
    if (!o.status.isValid() || o.tables.empty()) return false;
    const PGresult* r = o.tables.front()->res;
    return PQntuples(r) == 1 && std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
}

bool RWDBConnection::nextNotice(RWCString& line) const {
    if (!body_) return false;
    std::lock_guard<std::mutex> g(body_->noticeMutex);
    if (body_->notices.empty()) return false;
    line = RWCString(std::move(body_->notices.front()));
    body_->notices.pop_front();
    return true;
}

void RWDBConnection::clearNotices() const {
    if (!body_) return;
    std::lock_guard<std::mutex> g(body_->noticeMutex);
    body_->notices.clear();
}

size_t RWDBConnection::noticeCount() const {
    if (!body_) return 0;
    std::lock_guard<std::mutex> g(body_->noticeMutex);
    return body_->notices.size();
}

RWCString RWDBConnection::quoteIdentifier(const RWCString& name) const {
    if (!body_) return RWCString();
    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(body_->lock);
    return RWCString(rwdb::quoteIdent(body_->conn.get(), name.view()));
}

int RWDBConnection::waitForNotification(RWCString& channel, RWCString& payload,
                                        double seconds) const {
    if (!body_) return -1;
    ConnectionBody& c = *body_;
    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(c.lock);
    RWDBStatus st;
    if (!rwdb::usable(c, st)) {
        rwdb::report(c.handler, st);
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    // Checks for close() from another thread this often.
    constexpr int kSliceMs = 250;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    PGconn* pc = c.conn.get();
    int outcome = 1;
    for (;;) {
        if (!PQconsumeInput(pc)) {
            st = rwdb::connectionStatus(PQerrorMessage(pc), true);
            c.valid = false;
            outcome = -1;
            break;
        }
        if (PGnotify* n = PQnotifies(pc)) {
            channel = RWCString(n->relname);
            payload = RWCString(n->extra ? n->extra : "");
            PQfreemem(n);
            outcome = 0;
            break;
        }
        if (c.closed) {
            st = RWDBStatus(RWDBStatus::notConnected, "the connection was closed");
            outcome = -1;
            break;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{PQsocket(pc), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs))) < 0 &&
            errno != EINTR) {
            st = RWDBStatus(RWDBStatus::readError,
                            std::string("waiting for a notification: ") + std::strerror(errno));
            outcome = -1;
            break;
        }
    }
    if (outcome >= 0) st = rwdb::okStatus();
    c.setStatus(st);
    rwdb::report(c.handler, st);
    return outcome;
}

void RWDBConnection::setErrorHandler(RWDBErrorHandler handler) {
    if (body_) body_->handler = handler;
}
RWDBErrorHandler RWDBConnection::errorHandler() const {
    return body_ ? body_->handler.load() : nullptr;
}

// ---- RWDBResult

RWDBResult::RWDBResult() = default;

bool RWDBResult::isValid() const {
    return status().isValid();
}
RWDBStatus RWDBResult::status() const {
    if (!body_) return notInitialized();
    return body_->stream ? body_->stream->status : body_->status;
}

RWDBTable RWDBResult::table() {
    if (!body_) return Access::table(nullptr, notInitialized(), nullptr);
    if (body_->odbc) {
        if (body_->next++ == 0) {
            RWDBTable t = Access::table(rwdb::odbcShape(*body_->odbc), rwdb::okStatus(),
                                        body_->handler);
            Access::odbc(t, body_->odbc);
            return t;
        }
        return Access::table(nullptr, RWDBStatus(RWDBStatus::endOfFetch, "no more result tables"),
                             body_->handler);
    }
    if (const std::shared_ptr<rwdb::RowStream>& s = body_->stream) {
        const bool found = s->prefetched || s->nextTable();
        s->prefetched = false;
        if (!found) {
            s->reportFailure();
            return Access::table(nullptr,
                                 RWDBStatus(RWDBStatus::endOfFetch, "no more result tables"),
                                 body_->handler);
        }
        RWDBTable t = Access::table(s->head, rwdb::okStatus(), body_->handler);
        Access::stream(t, s, s->current);
        return t;
    }
    if (body_->next < body_->tables.size())
        return Access::table(body_->tables[body_->next++], rwdb::okStatus(), body_->handler);
    return Access::table(nullptr, RWDBStatus(RWDBStatus::endOfFetch, "no more result tables"),
                         body_->handler);
}

long RWDBResult::rowCount() const {
    if (!body_) return 0;
    return body_->stream ? body_->stream->rowCount : body_->rowCount;
}

RWDBConnection RWDBResult::connection() const {
    RWDBConnection c;
    if (body_) Access::body(c) = body_->conn;
    return c;
}

// ---- RWDBTable

RWDBTable::RWDBTable() = default;

RWCString RWDBTable::name() const {
    return table_ ? table_->name : RWCString();
}

size_t RWDBTable::numberOfColumns() const {
    return rows_ ? static_cast<size_t>(PQnfields(rows_->res)) : 0;
}

size_t RWDBTable::numberOfRows() const {
    return rows_ && !stream_ && !odbc_ ? static_cast<size_t>(PQntuples(rows_->res)) : 0;
}

RWDBSchema RWDBTable::schema() const {
    if (!rows_) return RWDBSchema(status_);
    return rwdb::schemaOf(rows_->res);
}

RWDBReader RWDBTable::reader(size_t) const {
    RWDBReader rd;
    auto b = std::make_shared<rwdb::ReaderBody>();
    if (stream_) {
        b->stream = stream_;
        b->streamTable = streamTable_;
    } else if (odbc_) {
        b->odbc = odbc_;
    } else {
        b->rows = rows_;
    }
    b->status = rows_ ? rwdb::okStatus() : status_;
    b->handler = handler_;
    Access::body(rd) = std::move(b);
    return rd;
}

RWDBReader RWDBTable::reader(const RWDBConnection&, size_t cache) const {
    return reader(cache);
}

// ---- RWDBReader

RWDBReader::RWDBReader() = default;

int RWDBReader::operator()() {
    if (body_ && body_->odbc) {
        rwdb::ReaderBody& b = *body_;
        b.column = 0;
        b.indicated = false;
        b.status = rwdb::okStatus();
        b.rows = rwdb::odbcNextRow(*b.odbc, b.status);
        b.row = 0;
        if (!b.rows) {
            b.row = -1;
            if (b.status.isValid()) {
                b.status = RWDBStatus(RWDBStatus::endOfFetch, "no more rows");
            } else {
                rwdb::report(b.handler, b.status);
            }
            return 0;
        }
        return 1;
    }
    if (body_ && body_->stream) {
        rwdb::ReaderBody& b = *body_;
        b.column = 0;
        b.indicated = false;
        b.rows = b.stream->nextRow(b.streamTable);
        b.row = 0;
        if (!b.rows) {
            b.row = -1;
            const RWDBStatus failure = b.stream->status;
            b.status =
                failure.isValid() ? RWDBStatus(RWDBStatus::endOfFetch, "no more rows") : failure;
            b.stream->reportFailure();
            return 0;
        }
        b.status = rwdb::okStatus();
        return 1;
    }
    if (!body_ || !body_->rows) return 0;
    rwdb::ReaderBody& b = *body_;
    b.column = 0;
    b.indicated = false;
    if (b.row < PQntuples(b.rows->res)) ++b.row;
    if (b.row >= PQntuples(b.rows->res)) {
        b.status = RWDBStatus(RWDBStatus::endOfFetch, "no more rows");
        return 0;
    }
    b.status = rwdb::okStatus();
    return 1;
}

bool RWDBReader::isValid() const {
    return body_ && body_->status.isValid();
}
RWDBStatus RWDBReader::status() const {
    return body_ ? body_->status : notInitialized();
}

namespace {

// The current value of the reader, or nullptr after recording why there is none.
const PGresult* position(rwdb::ReaderBody& b) {
    const PGresult* r = b.rows ? b.rows->res : nullptr;
    if (!r || b.row < 0 || b.row >= PQntuples(r)) {
        b.status = RWDBStatus(RWDBStatus::invalidPosition, "the reader is not on a row");
        return nullptr;
    }
    if (b.column >= PQnfields(r)) {
        b.status = RWDBStatus(RWDBStatus::invalidPosition,
                              "no column " + std::to_string(b.column + 1) + " in the row (" +
                                  std::to_string(PQnfields(r)) + " columns)");
        return nullptr;
    }
    return r;
}

// Reads the next column into v with parse(text, v); a null sets v to nullValue unless an
// indicator was read for it.
template <class T, class Parse>
void extract(rwdb::ReaderBody* b, T& v, Parse parse, const char* typeName,
             const T& nullValue = T{}) {
    if (!b) return;
    b->status = rwdb::okStatus();
    if (const PGresult* r = position(*b)) {
        if (PQgetisnull(r, b->row, b->column)) {
            if (!b->indicated) v = nullValue;
        } else {
            const std::string_view text(PQgetvalue(r, b->row, b->column),
                                        static_cast<size_t>(PQgetlength(r, b->row, b->column)));
            if (!parse(text, v))
                b->status = RWDBStatus(RWDBStatus::typeConversion,
                                       "cannot read \"" + std::string(text) + "\" of column " +
                                           PQfname(r, b->column) + " as " + typeName);
        }
        ++b->column;
    }
    b->indicated = false;
    rwdb::report(b->handler, b->status);
}

template <class T>
bool number(std::string_view text, T& v) {
    return rwdb::parseNumber(text, v);
}

}  // namespace

RWDBReader& RWDBReader::operator>>(RWDBNullIndicator& ind) {
    if (!body_) return *this;
    body_->status = rwdb::okStatus();
    if (const PGresult* r = position(*body_)) {
        ind.null_ = PQgetisnull(r, body_->row, body_->column) != 0;
        body_->indicated = true;
    }
    rwdb::report(body_->handler, body_->status);
    return *this;
}

RWDBReader& RWDBReader::operator>>(int& v) {
    extract(body_.get(), v, number<int>, "int");
    return *this;
}
RWDBReader& RWDBReader::operator>>(unsigned& v) {
    extract(body_.get(), v, number<unsigned>, "unsigned int");
    return *this;
}
RWDBReader& RWDBReader::operator>>(long& v) {
    extract(body_.get(), v, number<long>, "long");
    return *this;
}
RWDBReader& RWDBReader::operator>>(unsigned long& v) {
    extract(body_.get(), v, number<unsigned long>, "unsigned long");
    return *this;
}
RWDBReader& RWDBReader::operator>>(double& v) {
    extract(body_.get(), v, number<double>, "double");
    return *this;
}
RWDBReader& RWDBReader::operator>>(RWCString& v) {
    extract(
        body_.get(), v,
        [](std::string_view text, RWCString& s) {
            s = RWCString(text);
            return true;
        },
        "string");
    return *this;
}
namespace {
// Reads a date or timestamp text and keeps it as T; false for other texts and for instants
// that T cannot hold.
template <class T>
bool dateTimeAs(std::string_view text, T& v) {
    RWDateTime dt;
    if (!rwdb::parseDateTime(text, dt)) return false;
    if constexpr (std::is_same_v<T, RWDateTime>) {
        v = dt;
    } else if constexpr (std::is_same_v<T, RWDBDateTime>) {
        v = RWDBDateTime(dt);
    } else if constexpr (std::is_same_v<T, RWDate>) {
        v = RWDBDateTime(dt).toRWDate();
    } else {
        v = dt.toRWTime();
    }
    return v.isValid();
}
}  // namespace

RWDBReader& RWDBReader::operator>>(RWDateTime& v) {
    extract(body_.get(), v, dateTimeAs<RWDateTime>, "date-time", RWDateTime(RWDateTime::null));
    return *this;
}
RWDBReader& RWDBReader::operator>>(RWDBDateTime& v) {
    extract(body_.get(), v, dateTimeAs<RWDBDateTime>, "date-time", RWDBDateTime());
    return *this;
}
RWDBReader& RWDBReader::operator>>(RWDate& v) {
    extract(body_.get(), v, dateTimeAs<RWDate>, "date", RWDate(0UL));
    return *this;
}
RWDBReader& RWDBReader::operator>>(RWTime& v) {
    extract(body_.get(), v, dateTimeAs<RWTime>, "time", RWTime(0UL));
    return *this;
}

RWDBReader& RWDBReader::operator>>(RWDBValue& v) {
    if (!body_) return *this;
    body_->status = rwdb::okStatus();
    if (const PGresult* r = position(*body_)) {
        const bool null = PQgetisnull(r, body_->row, body_->column) != 0;
        const RWCString text(PQgetvalue(r, body_->row, body_->column),
                             static_cast<size_t>(PQgetlength(r, body_->row, body_->column)));
        v = RWDBValue(rwdb::typeOfOid(PQftype(r, body_->column)), text, null);
        ++body_->column;
    }
    body_->indicated = false;
    rwdb::report(body_->handler, body_->status);
    return *this;
}
