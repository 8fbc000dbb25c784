// Stored procedures: functions of the database, found through pg_proc and called as
// SELECT * FROM schema.function($1, ...) with IN and INOUT arguments bound as parameters.
// OUT and INOUT values come back as the one row of the call; an OUT parameter named
// return_value carries the return value of a procedure that also has OUT parameters.
#include <cstring>
#include <string>
#include <vector>

#include "db_impl.h"
#include "kit/leadingnumber.h"

using rwdb::Access;
using rwdb::ConnectionBody;

namespace rwdb {

struct ProcBody {
    std::shared_ptr<DatabaseBody> db;
    std::shared_ptr<ConnectionBody> conn;  // the connection it was made with
    RWCString name;
    std::string schema;    // as named, lower-cased; empty: the search path decides
    std::string function;  // as named, lower-cased

    bool lookedUp = false;
    bool found = false;
    bool setReturning = false;
    bool givenParams = false;   // the caller gave the parameters: no look-up for them
    std::string catalogSchema;  // where the catalog found it
    RWDBSchema params;
    RWDBColumn returnColumn;
    RWDBStatus status;
    RWDBErrorHandler handler = nullptr;

    struct Arg {
        enum Kind {
            value,
            intPtr,
            unsignedPtr,
            longPtr,
            doublePtr,
            stringPtr,
            dateTimePtr
        } kind = value;
        RWDBValue v;
        void* ptr = nullptr;
    };
    std::vector<Arg> args;
    bool restartArgs = false;  // the next binding starts a new argument list

    bool executed = false;
    RWDBStatus executeStatus;
    std::vector<RWDBValue> outputs;  // per parameter position
    RWDBValue ret;
};

}  // namespace rwdb

using rwdb::ProcBody;

namespace {

constexpr const char* kReturnValueName = "return_value";
constexpr unsigned kVoidOid = 2278;

// One row per argument of every function of the name, in search-path order.
constexpr const char* kLookupSql =
    "SELECT p.oid, n.nspname, p.proretset, p.prorettype, rt.typcategory,"
    " a.ord, a.name, a.mode, a.type, t.typcategory"
    " FROM pg_catalog.pg_proc p"
    " JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace"
    " JOIN pg_catalog.pg_type rt ON rt.oid = p.prorettype"
    " LEFT JOIN LATERAL unnest(coalesce(p.proallargtypes, p.proargtypes::pg_catalog.oid[]),"
    "   p.proargmodes, p.proargnames) WITH ORDINALITY AS a(type, mode, name, ord) ON true"
    " LEFT JOIN pg_catalog.pg_type t ON t.oid = a.type"
    " WHERE p.prokind = 'f' AND p.proname = $2::name"
    "   AND CASE WHEN coalesce($1::text, '') = ''"
    "            THEN n.nspname = ANY (pg_catalog.current_schemas(true))"
    "            ELSE n.nspname = $1::name END"
    " ORDER BY pg_catalog.array_position(pg_catalog.current_schemas(true), n.nspname),"
    "   p.oid, a.ord";

constexpr const char* kListSql =
    "SELECT n.nspname AS owner, p.proname AS name,"
    " pg_catalog.pg_get_function_arguments(p.oid) AS arguments"
    " FROM pg_catalog.pg_proc p"
    " JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace"
    " WHERE p.prokind = 'f' AND p.proname = $2::name"
    "   AND CASE WHEN coalesce($1::text, '') = ''"
    "            THEN n.nspname = ANY (pg_catalog.current_schemas(true))"
    "            ELSE n.nspname = $1::name END"
    " ORDER BY pg_catalog.array_position(pg_catalog.current_schemas(true), n.nspname), p.oid";

RWDBColumn::ParamType paramTypeOfMode(char mode) {
    switch (mode) {
        case 'o':
            return RWDBColumn::outParameter;
        case 'b':
            return RWDBColumn::inOutParameter;
        case 't':  // a column of a function returning a table
            return RWDBColumn::notAParameter;
        default:  // 'i', 'v' and no mode at all
            return RWDBColumn::inParameter;
    }
}

bool isOutput(RWDBColumn::ParamType t) {
    return t == RWDBColumn::outParameter || t == RWDBColumn::inOutParameter;
}

// Reads the catalog rows of kLookupSql into the procedure.
void readCatalog(ProcBody& p, const PGresult* r) {
    p.lookedUp = true;
    p.found = PQntuples(r) > 0;
    if (!p.found) {
        p.params = RWDBSchema(
            RWDBStatus(RWDBStatus::notFound, "no stored procedure " + p.name + " in the database"));
        return;
    }
    const std::string oid = PQgetvalue(r, 0, 0);
    p.catalogSchema = PQgetvalue(r, 0, 1);
    p.setReturning = std::strcmp(PQgetvalue(r, 0, 2), "t") == 0;
    RWDBSchema params;
    RWDBColumn ret;
    bool hasOutputs = false;
    for (int i = 0; i < PQntuples(r); ++i) {
        if (PQgetvalue(r, i, 0) != oid) {
            if (p.catalogSchema == PQgetvalue(r, i, 1)) {
                params = RWDBSchema(RWDBStatus(
                    RWDBStatus::invalidUsage,
                    "stored procedure " + p.name + " is overloaded: one definition expected"));
                break;
            }
            continue;  // the same name further down the search path
        }
        if (PQgetisnull(r, i, 5)) continue;  // no arguments
        const char mode = PQgetisnull(r, i, 7) ? 'i' : PQgetvalue(r, i, 7)[0];
        const RWDBColumn::ParamType pt = paramTypeOfMode(mode);
        if (pt != RWDBColumn::inParameter) hasOutputs = true;
        if (pt == RWDBColumn::notAParameter) continue;
        const unsigned type =
            static_cast<unsigned>(rwLeadingInteger(PQgetvalue(r, i, 8), 0, UINT_MAX).value);
        RWDBColumn c(PQgetvalue(r, i, 6), rwdb::typeOfOid(type, PQgetvalue(r, i, 9)[0]),
                     RWDBColumn::noLength, pt);
        c.nativeType(static_cast<long>(type));
        if (pt == RWDBColumn::outParameter &&
            c.name().compareTo(kReturnValueName, RWCString::ignoreCase) == 0) {
            ret = c.paramType(RWDBColumn::notAParameter);
            continue;
        }
        params.appendColumn(c);
    }
    const unsigned retType =
        static_cast<unsigned>(rwLeadingInteger(PQgetvalue(r, 0, 3), 0, UINT_MAX).value);
    if (!hasOutputs && retType != kVoidOid) {
        ret = RWDBColumn(RWCString(), rwdb::typeOfOid(retType, PQgetvalue(r, 0, 4)[0]));
        ret.nativeType(static_cast<long>(retType));
    }
    if (!p.givenParams) {
        p.params = params;
        p.returnColumn = ret;
    }
}

// Looks the procedure up on the connection; the status is the look-up's.
void lookUp(ProcBody& p, ConnectionBody& c) {
    const std::vector<RWDBValue> bound{RWDBValue(RWCString(p.schema)),
                                       RWDBValue(RWCString(p.function))};
    rwdb::Outcome o = rwdb::run(c, kLookupSql, &bound);
    p.status = o.status;
    if (!o.status.isValid()) {
        if (!p.givenParams) p.params = RWDBSchema(o.status);
        return;
    }
    readCatalog(p, o.tables.front()->res);
}

RWDBValue argumentValue(const ProcBody::Arg& a) {
    switch (a.kind) {
        case ProcBody::Arg::intPtr:
            return RWDBValue(*static_cast<int*>(a.ptr));
        case ProcBody::Arg::unsignedPtr:
            return RWDBValue(*static_cast<unsigned*>(a.ptr));
        case ProcBody::Arg::longPtr:
            return RWDBValue(*static_cast<long*>(a.ptr));
        case ProcBody::Arg::doublePtr:
            return RWDBValue(*static_cast<double*>(a.ptr));
        case ProcBody::Arg::stringPtr:
            return RWDBValue(*static_cast<RWCString*>(a.ptr));
        case ProcBody::Arg::dateTimePtr:
            return RWDBValue(*static_cast<RWDBDateTime*>(a.ptr));
        default:
            return a.v;
    }
}

// Takes the OUT and INOUT values (and the return value) from the call's one row.
void readOutputs(ProcBody& p, const PGresult* r) {
    std::vector<size_t> outputs;
    for (size_t i = 0; i < p.params.entries(); ++i)
        if (isOutput(p.params.column(i).paramType())) outputs.push_back(i);
    if (PQntuples(r) < 1) return;
    size_t next = 0;
    bool sawReturn = false;
    for (int col = 0; col < PQnfields(r); ++col) {
        const RWDBValue v(
            rwdb::typeOfOid(PQftype(r, col)),
            RWCString(PQgetvalue(r, 0, col), static_cast<size_t>(PQgetlength(r, 0, col))),
            PQgetisnull(r, 0, col) != 0);
        if (RWCString(PQfname(r, col)).compareTo(kReturnValueName, RWCString::ignoreCase) == 0) {
            p.ret = v;
            sawReturn = true;
        } else if (next < outputs.size()) {
            p.outputs[outputs[next++]] = v;
        }
    }
    if (!sawReturn && outputs.empty() && PQnfields(r) == 1 && PQftype(r, 0) != kVoidOid)
        p.ret = RWDBValue(rwdb::typeOfOid(PQftype(r, 0)),
                          RWCString(PQgetvalue(r, 0, 0), static_cast<size_t>(PQgetlength(r, 0, 0))),
                          PQgetisnull(r, 0, 0) != 0);
}

template <class T>
bool store(const RWDBValue& v, void* ptr) {
    T x{};
    if (!rwdb::parseNumber(v.asString().view(), x)) return false;
    *static_cast<T*>(ptr) = x;
    return true;
}

RWDBStoredProc makeProc(const std::shared_ptr<rwdb::DatabaseBody>& db, const RWCString& name,
                        const RWDBConnection& conn) {
    RWDBStoredProc proc;
    auto p = std::make_shared<ProcBody>();
    p->db = db;
    p->conn = Access::body(conn);
    p->name = name;
    rwdb::splitProcName(name, p->schema, p->function);
    p->handler = db ? db->handler.load() : nullptr;
    p->status = db && p->conn ? rwdb::okStatus() : RWDBStatus();
    Access::body(proc) = p;
    return proc;
}

}  // namespace

// ---- RWDBDatabase's procedures

RWDBStoredProc RWDBDatabase::storedProc(const RWCString& name, const RWDBConnection& conn) const {
    RWDBStoredProc proc = makeProc(body_, name, conn);
    ProcBody& p = *Access::body(proc);
    if (p.status.isValid()) lookUp(p, *p.conn);
    rwdb::report(p.handler, p.status);
    return proc;
}

RWDBStoredProc RWDBDatabase::storedProc(const RWCString& name, const RWDBConnection& conn,
                                        const RWDBSchema& params, const RWDBColumn& returnValue,
                                        bool returnsSet) const {
    RWDBStoredProc proc = makeProc(body_, name, conn);
    ProcBody& p = *Access::body(proc);
    p.givenParams = true;
    p.params = params;
    p.returnColumn = returnValue;
    p.setReturning = returnsSet;
    return proc;
}

RWDBTable RWDBDatabase::dbStoredProcedures(const RWDBConnection& conn,
                                           const RWCString& name) const {
    const auto& c = Access::body(conn);
    if (!body_ || !c) return Access::table(nullptr, RWDBStatus(), nullptr);
    std::string schema, function;
    rwdb::splitProcName(name, schema, function);
    const std::vector<RWDBValue> bound{RWDBValue(RWCString(schema)),
                                       RWDBValue(RWCString(function))};
    rwdb::Outcome o = rwdb::run(*c, kListSql, &bound);
    const RWDBErrorHandler handler = body_->handler;
    rwdb::report(handler, o.status);
    if (!o.status.isValid()) return Access::table(nullptr, o.status, handler);
    return Access::table(o.tables.front(), o.status, handler);
}

// ---- RWDBStoredProc

RWDBStoredProc::RWDBStoredProc() = default;

bool RWDBStoredProc::isValid() const {
    return body_ && body_->status.isValid() && body_->params.isValid();
}
RWDBStatus RWDBStoredProc::status() const {
    return body_ ? body_->status : RWDBStatus();
}
RWCString RWDBStoredProc::name() const {
    return body_ ? body_->name : RWCString();
}

bool RWDBStoredProc::exists(const RWDBConnection& conn, bool forceLookup) {
    if (!body_ || !Access::body(conn)) return false;
    if (forceLookup || !body_->lookedUp) {
        if (forceLookup) body_->givenParams = false;
        lookUp(*body_, *Access::body(conn));
        rwdb::report(body_->handler, body_->status);
    }
    return body_->found;
}

bool RWDBStoredProc::exists(bool forceLookup) {
    RWDBConnection c;
    if (body_) Access::body(c) = body_->conn;
    return exists(c, forceLookup);
}

RWDBSchema RWDBStoredProc::params(const RWDBConnection& conn, bool forceLookup) {
    if (!body_) return RWDBSchema(RWDBStatus());
    if (forceLookup || (!body_->lookedUp && !body_->givenParams)) exists(conn, forceLookup);
    return body_->params;
}

RWDBColumn RWDBStoredProc::returnColumn(const RWDBConnection& conn) {
    if (!body_) return RWDBColumn();
    if (!body_->lookedUp && !body_->givenParams) exists(conn, false);
    return body_->returnColumn;
}

bool RWDBStoredProc::returnsSet(const RWDBConnection& conn) {
    if (!body_) return false;
    if (!body_->lookedUp && !body_->givenParams) exists(conn, false);
    return body_->setReturning;
}

RWDBSchema RWDBStoredProc::params(bool forceLookup) {
    RWDBConnection c;
    if (body_) Access::body(c) = body_->conn;
    return params(c, forceLookup);
}

namespace {
RWDBStoredProc& bind(RWDBStoredProc& proc, ProcBody* p, ProcBody::Arg a) {
    if (!p) return proc;
    if (p->restartArgs) {
        p->args.clear();
        p->restartArgs = false;
    }
    p->args.push_back(std::move(a));
    return proc;
}
ProcBody::Arg byValue(const RWDBValue& v) {
    ProcBody::Arg a;
    a.v = v;
    return a;
}
ProcBody::Arg byAddress(ProcBody::Arg::Kind k, void* p) {
    ProcBody::Arg a;
    a.kind = k;
    a.ptr = p;
    return a;
}
}  // namespace

RWDBStoredProc& RWDBStoredProc::operator<<(RWDBNull) {
    return bind(*this, body_.get(), byValue(RWDBValue()));
}
RWDBStoredProc& RWDBStoredProc::operator<<(int v) {
    return bind(*this, body_.get(), byValue(RWDBValue(v)));
}
RWDBStoredProc& RWDBStoredProc::operator<<(unsigned v) {
    return bind(*this, body_.get(), byValue(RWDBValue(v)));
}
RWDBStoredProc& RWDBStoredProc::operator<<(long v) {
    return bind(*this, body_.get(), byValue(RWDBValue(v)));
}
RWDBStoredProc& RWDBStoredProc::operator<<(unsigned long v) {
    return bind(*this, body_.get(), byValue(RWDBValue(v)));
}
RWDBStoredProc& RWDBStoredProc::operator<<(double v) {
    return bind(*this, body_.get(), byValue(RWDBValue(v)));
}
RWDBStoredProc& RWDBStoredProc::operator<<(const char* v) {
    return bind(*this, body_.get(), byValue(RWDBValue(v)));
}
RWDBStoredProc& RWDBStoredProc::operator<<(const RWCString& v) {
    return bind(*this, body_.get(), byValue(RWDBValue(v)));
}
RWDBStoredProc& RWDBStoredProc::operator<<(const RWDBValue& v) {
    return bind(*this, body_.get(), byValue(v));
}
RWDBStoredProc& RWDBStoredProc::operator<<(const RWDBDateTime& v) {
    return bind(*this, body_.get(), byValue(RWDBValue(v)));
}
RWDBStoredProc& RWDBStoredProc::operator<<(RWDBDateTime* p) {
    return bind(*this, body_.get(), byAddress(ProcBody::Arg::dateTimePtr, p));
}
RWDBStoredProc& RWDBStoredProc::operator<<(int* p) {
    return bind(*this, body_.get(), byAddress(ProcBody::Arg::intPtr, p));
}
RWDBStoredProc& RWDBStoredProc::operator<<(unsigned* p) {
    return bind(*this, body_.get(), byAddress(ProcBody::Arg::unsignedPtr, p));
}
RWDBStoredProc& RWDBStoredProc::operator<<(long* p) {
    return bind(*this, body_.get(), byAddress(ProcBody::Arg::longPtr, p));
}
RWDBStoredProc& RWDBStoredProc::operator<<(double* p) {
    return bind(*this, body_.get(), byAddress(ProcBody::Arg::doublePtr, p));
}
RWDBStoredProc& RWDBStoredProc::operator<<(RWCString* p) {
    return bind(*this, body_.get(), byAddress(ProcBody::Arg::stringPtr, p));
}

namespace {

// Whether the call is DBMS_OUTPUT.DISABLE, which also drops the notices collected so far.
bool disablesOutput(const ProcBody& p) {
    return (p.found ? p.catalogSchema : p.schema) == "dbms_output" && p.function == "disable";
}

// The IN and INOUT arguments, in parameter order (OUT parameters take no argument), and
// the statement that calls the procedure with them. The caller holds the connection's lock.
RWDBStatus callStatement(const ProcBody& p, PGconn* pc, std::string& sql,
                         std::vector<RWDBValue>& values, std::vector<unsigned>& types) {
    const size_t n = p.params.entries();
    if (n && p.args.size() > n)
        return RWDBStatus(RWDBStatus::invalidUsage, "more arguments than parameters for " + p.name);
    for (size_t i = 0; i < p.args.size(); ++i) {
        const RWDBColumn col = p.params.column(i);
        if (n && col.paramType() == RWDBColumn::outParameter) continue;
        values.push_back(argumentValue(p.args[i]));
        types.push_back(n ? static_cast<unsigned>(col.nativeType()) : 0);
    }
    const std::string& schema = p.found ? p.catalogSchema : p.schema;
    sql = "SELECT * FROM ";
    if (!schema.empty()) sql += rwdb::quoteIdent(pc, schema) + ".";
    sql += rwdb::quoteIdent(pc, p.function) + "(";
    for (size_t i = 0; i < values.size(); ++i) sql += (i ? ", $" : "$") + std::to_string(i + 1);
    sql += ")";
    return rwdb::okStatus();
}

void clearNotices(ConnectionBody& c) {
    std::lock_guard<std::mutex> g(c.noticeMutex);
    c.notices.clear();
}

}  // namespace

RWDBResult RWDBStoredProc::execute(const RWDBConnection& conn) {
    const auto& c = Access::body(conn);
    if (!body_ || !c) {
        RWDBResult r = rwdb::makeResult(c, rwdb::Outcome{{}, 0, RWDBStatus(), {}}, nullptr);
        return r;
    }
    ProcBody& p = *body_;
    p.restartArgs = true;
    p.executed = true;
    p.outputs.assign(p.params.entries(), RWDBValue());
    p.ret = RWDBValue();

    rwdb::Outcome o;
    RWDBStatus st;
    {
        RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(c->lock);
        std::string sql;
        std::vector<RWDBValue> values;
        std::vector<unsigned> types;
        st = callStatement(p, c->conn.get(), sql, values, types);
        if (st.isValid()) {
            o = rwdb::run(*c, sql, &values, &types, true);
            if (o.status.isValid()) {
                if (p.setReturning) {
                    // The rows are the procedure's result table.
                } else {
                    if (!o.tables.empty()) readOutputs(p, o.tables.front()->res);
                    o.tables.clear();
                }
                if (disablesOutput(p)) clearNotices(*c);
            }
            st = o.status;
        } else {
            o.status = st;
        }
    }
    p.status = st;
    p.executeStatus = st;
    RWDBResult r = rwdb::makeResult(c, std::move(o), p.handler);
    rwdb::report(p.handler, st);
    return r;
}

bool RWDBStoredProc::executeDeferred(const RWDBConnection& conn) {
    const auto& c = Access::body(conn);
    if (!body_ || !c) return false;
    ProcBody& p = *body_;
    ConnectionBody& cb = *c;
    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(cb.lock);
    if (!cb.conn || cb.closed || !cb.valid) return false;
    std::string sql;
    std::vector<RWDBValue> values;
    std::vector<unsigned> types;
    if (!callStatement(p, cb.conn.get(), sql, values, types).isValid()) return false;
    p.restartArgs = true;
    p.executed = false;  // no outputs to fetch
    if (disablesOutput(p)) clearNotices(cb);
    // Nothing ran since an unanswered twin was sent: it still comes first.
    if (cb.answerPending && values.empty() && !cb.pendingReports && cb.pendingSql == sql)
        return true;
    if (!rwdb::settleDeferred(cb, false)) rwdb::settleDeferred(cb, true);
    if (!cb.valid) return false;
    std::vector<const char*> texts;
    texts.reserve(values.size());
    for (const RWDBValue& v : values) texts.push_back(rwdb::boundText(v));
    PGconn* pc = cb.conn.get();
    const bool inTransaction = rwdb::inTransaction(pc);
    if (!PQsendQueryParams(pc, sql.c_str(), static_cast<int>(texts.size()),
                           types.empty() ? nullptr : types.data(), texts.data(), nullptr, nullptr,
                           0)) {
        if (PQstatus(pc) != CONNECTION_OK) {
            cb.valid = false;
            cb.setStatus(rwdb::connectionStatus(PQerrorMessage(pc), true));
        }
        return false;
    }
    rwdb::deferAnswer(cb, false, inTransaction, values.empty() ? std::move(sql) : std::string());
    return true;
}

RWDBResult RWDBStoredProc::execute() {
    RWDBConnection c;
    if (body_) Access::body(c) = body_->conn;
    return execute(c);
}

RWDBStatus RWDBStoredProc::fetchReturnParams() {
    if (!body_) return RWDBStatus();
    ProcBody& p = *body_;
    if (!p.executed) {
        RWDBStatus st(RWDBStatus::invalidUsage, "the procedure " + p.name + " was not executed");
        rwdb::report(p.handler, st);
        return st;
    }
    if (!p.executeStatus.isValid()) return p.executeStatus;
    RWDBStatus st = rwdb::okStatus();
    for (size_t i = 0; i < p.args.size() && i < p.outputs.size(); ++i) {
        const ProcBody::Arg& a = p.args[i];
        const RWDBValue& v = p.outputs[i];
        if (a.kind == ProcBody::Arg::value || !isOutput(p.params.column(i).paramType()) ||
            v.isNull())
            continue;
        bool stored = true;
        switch (a.kind) {
            case ProcBody::Arg::intPtr:
                stored = store<int>(v, a.ptr);
                break;
            case ProcBody::Arg::unsignedPtr:
                stored = store<unsigned>(v, a.ptr);
                break;
            case ProcBody::Arg::longPtr:
                stored = store<long>(v, a.ptr);
                break;
            case ProcBody::Arg::doublePtr:
                stored = store<double>(v, a.ptr);
                break;
            case ProcBody::Arg::stringPtr:
                *static_cast<RWCString*>(a.ptr) = v.asString();
                break;
            case ProcBody::Arg::dateTimePtr: {
                const RWDBDateTime dt = v.asDateTime();
                stored = dt.isValid();
                if (stored) *static_cast<RWDBDateTime*>(a.ptr) = dt;
                break;
            }
            default:
                break;
        }
        if (!stored && st.isValid())
            st = RWDBStatus(RWDBStatus::typeConversion,
                            "cannot store \"" + v.asString() + "\" of parameter " +
                                p.params.column(i).name() + " of " + p.name);
    }
    p.status = st;
    rwdb::report(p.handler, st);
    return st;
}

bool RWDBStoredProc::isNull(size_t position) const {
    if (!body_) return true;
    const ProcBody& p = *body_;
    if (p.executed && position < p.outputs.size() &&
        isOutput(p.params.column(position).paramType()))
        return p.outputs[position].isNull();
    if (position < p.args.size() && p.args[position].kind == ProcBody::Arg::value)
        return p.args[position].v.isNull();
    return position >= p.args.size();
}

RWDBValue RWDBStoredProc::returnValue() const {
    return body_ ? body_->ret : RWDBValue();
}

void RWDBStoredProc::setErrorHandler(RWDBErrorHandler handler) {
    if (body_) body_->handler = handler;
}
RWDBErrorHandler RWDBStoredProc::errorHandler() const {
    return body_ ? body_->handler : nullptr;
}
