#include "dbext/dbmanager.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "dbext/dbexception.h"
#include "kitext/exception.h"
#include "sysutil/timers.h"
#include "sysutil/timeval.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment traceLevel("CV_TRACE_RWEDBMANAGER");
CvEnvironment oracleVersion("CV_ORACLEVERSION");

// Seconds a connection may have been idle and still be handed out without a round trip
// (CV_DBPOOL_IDLE_CHECK, read when the library loads; 1 second unless set).
double idleCheckFromEnvironment() {
    const CvEnvironment setting("CV_DBPOOL_IDLE_CHECK");
    if (!setting.isSet()) return 1.0;
    const RWCString text = setting.text();
    char* end = nullptr;
    const double v = std::strtod(text.data(), &end);
    return end != text.data() && v >= 0 ? v : 1.0;
}
std::atomic<double> idleCheck{idleCheckFromEnvironment()};

// The session's server process and its start time in whole seconds (modulo 2^31), which
// together name one session even when the process id is reused later.
constexpr const char* kSessionSql =
    "SELECT a.pid, (floor(extract(epoch FROM a.backend_start))::bigint % 2147483648)::int"
    " FROM pg_catalog.pg_stat_activity a WHERE a.pid = pg_catalog.pg_backend_pid()";
// Ends the session named by $1 and $2, waiting up to ten seconds until it has gone.
constexpr const char* kKillSql =
    "SELECT pg_catalog.pg_terminate_backend(a.pid, 10000) FROM pg_catalog.pg_stat_activity a"
    " WHERE a.pid = $1"
    " AND (floor(extract(epoch FROM a.backend_start))::bigint % 2147483648)::int = $2";

constexpr const char* kDisableOutput = "DBMS_OUTPUT.DISABLE";
// Renews a kept session (a database without the project's schema has nothing to renew), its
// DBMS_OUTPUT disabled in the same round trip.
constexpr const char* kRenewSql =
    "DO $$BEGIN IF to_regproc('cvcompat.session_reset') IS NOT NULL THEN "
    "PERFORM cvcompat.session_reset(); END IF; "
    "IF to_regproc('dbms_output.disable') IS NOT NULL THEN PERFORM dbms_output.disable(); END IF; END$$";
// The same as a plain call, for a database known to hold both functions: the server compiles
// a DO block afresh on every run, about half of a renewal's time.
constexpr const char* kRenewCallSql = "SELECT cvcompat.session_reset(), dbms_output.disable()";
constexpr const char* kRenewFunctionsSql =
    "SELECT to_regproc('cvcompat.session_reset') IS NOT NULL"
    " AND to_regproc('dbms_output.disable') IS NOT NULL";

// How each database (by user and sid) renews its kept sessions: unknown until the first
// renewal there has asked; a plain call fails over to the guarded block for good.
enum class Renewal { unknown, guarded, call };
struct RenewalForms {
    std::mutex mutex;
    std::map<std::string, Renewal> byDatabase;
};
RenewalForms& renewalForms() {
    static RenewalForms* forms = new RenewalForms;  // never destroyed, as the pool's holder
    return *forms;
}
std::string renewalKey(const DbConnectionDef& def) {
    return std::string(def.username().data()) + '@' + def.sid().data();
}
Renewal renewalOf(const std::string& key) {
    RenewalForms& forms = renewalForms();
    std::lock_guard<std::mutex> guard(forms.mutex);
    const auto at = forms.byDatabase.find(key);
    return at == forms.byDatabase.end() ? Renewal::unknown : at->second;
}
void setRenewal(const std::string& key, Renewal form) {
    RenewalForms& forms = renewalForms();
    std::lock_guard<std::mutex> guard(forms.mutex);
    forms.byDatabase[key] = form;
}

void always(const char* function, const RWCString& message) {
    CvTraceStatic::output(function, message.data());
}

void trace(int level, const char* function, const RWCString& message) {
    if (traceLevel.intValue() >= level) always(function, message);
}

RWEString now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Reads the session identity of the connection; false when the query gave no row.
bool readSession(RWDBConnection& conn, int& sessionId, int& serial) {
    RWDBResult result = conn.executeSql(kSessionSql);
    if (!result.isValid()) return false;
    RWDBReader reader = result.table().reader();
    if (!reader()) return false;
    reader >> sessionId >> serial;
    return reader.isValid();
}

// The one manager: created under the mutex, read without it once it exists.
struct Holder {
    std::mutex mutex;
    std::unique_ptr<RWEDBManager> owned;
    std::atomic<RWEDBManager*> current{nullptr};
};

Holder& holder() {
    static Holder* h = new Holder;  // never destroyed: threads may use the pool at exit
    return *h;
}

}  // namespace

// ---- life cycle

RWEDBManager::RWEDBManager() {
    // Without a timer server nothing would ever close idle connections.
    if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
    purgeTimer = std::make_unique<IntervalTimer>(90.0, 1, this, 1);
}

RWEDBManager::~RWEDBManager() {
    // First the timer, without the monitor: a running tick holds it and is waited for.
    {
        std::lock_guard<std::mutex> guard(_timerLock);
        purgeTimer.reset();
    }
    LockGuard guard(monitor());
    for (SmartPtr<RWDBDatabase>& db : databases) db->setErrorHandler(nullptr);
    databases.clear();
}

void RWEDBManager::initialize() {
    impl();
}

void RWEDBManager::tidy() {
    std::unique_ptr<RWEDBManager> old;
    {
        Holder& h = holder();
        std::lock_guard<std::mutex> guard(h.mutex);
        h.current.store(nullptr, std::memory_order_release);
        old = std::move(h.owned);
    }
}

RWEDBManager& RWEDBManager::impl() {
    Holder& h = holder();
    if (RWEDBManager* m = h.current.load(std::memory_order_acquire)) return *m;
    std::lock_guard<std::mutex> guard(h.mutex);
    if (!h.owned) {
        h.owned.reset(new RWEDBManager);
        h.current.store(h.owned.get(), std::memory_order_release);
    }
    return *h.owned;
}

// ---- locked entry points

SmartPtr<RWDBConnection> RWEDBManager::connection(const DbConnectionDef& def, int dedicated) {
    SmartPtr<RWDBDatabase> db;
    SmartPtr<RWDBConnection> conn;
    databaseAndConnection(def, db, conn, dedicated);
    return conn;
}

int RWEDBManager::databaseAndConnection(const DbConnectionDef& def, SmartPtr<RWDBDatabase>& db,
                                        SmartPtr<RWDBConnection>& conn, int dedicated) {
    for (;;) {
        Stopwatch waited(1);
        RWEDBManager& m = impl();
        int reused = 0;
        {
            LockGuard guard(m.monitor());
            if (traceLevel.intValue() >= 2)
                always("RWEDBManager::connection()",
                       RWEString::format("waited for mutex: %lfs", waited.lapse()));
            reused = m.connection_unsafe(def, dedicated, conn, db);
        }
        // The renewal's round trip runs outside the monitor; the handle held here keeps the
        // entry from being handed to anyone else meanwhile.
        if (!reused || dedicated != keptSession || renewSession(*conn, def)) return reused;
        always("RWEDBManager::connection()", now() + ", replaced dead kept conn.");
        LockGuard guard(m.monitor());
        m.forget_unsafe(conn);
        conn = SmartPtr<RWDBConnection>();
    }
}

bool RWEDBManager::renewSession(RWDBConnection& conn, const DbConnectionDef& def) {
    const std::string key = renewalKey(def);
    Renewal form = renewalOf(key);
    if (form == Renewal::call) {
        try {
            RWDBResult result = conn.executeSql(kRenewCallSql);
            if (result.isValid() && conn.isValid()) return true;
        } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): judged below
        }
        if (!conn.isValid()) return false;
        // The session lives but the call failed: the functions have gone from the database.
        setRenewal(key, Renewal::guarded);
        form = Renewal::guarded;
    }
    try {
        RWDBResult result = conn.executeSql(kRenewSql);
        if (!result.isValid() || !conn.isValid()) return false;
        if (form == Renewal::unknown) {
            RWDBResult functions = conn.executeSql(kRenewFunctionsSql);
            RWDBReader reader = functions.table().reader();
            RWCString both;
            if (reader()) reader >> both;
            setRenewal(key, both == "t" ? Renewal::call : Renewal::guarded);
        }
        return conn.isValid();
    } catch (const std::exception&) {
        return false;
    }
}

void RWEDBManager::forget_unsafe(const SmartPtr<RWDBConnection>& conn) {
    for (ConnectionList* list : {&currentList, &idleList})
        for (size_t i = list->entries(); i-- > 0;)
            if ((*list)[i].connection.get() == conn.get()) list->removeAt(i);
}

SmartPtr<RWDBDatabase> RWEDBManager::database(const DbConnectionDef& def) {
    Stopwatch waited(1);
    RWEDBManager& m = impl();
    LockGuard guard(m.monitor());
    if (traceLevel.intValue() >= 2)
        always("RWEDBManager::database()",
               RWEString::format("waited for mutex: %lfs", waited.lapse()));
    SmartPtr<RWDBDatabase> db;
    m.database_unsafe(def, db);
    return db;
}

// ---- databases outside the pool

const char* RWEDBManager::OracleLibrary(const char* version) {
    if (version) {
        const RWCString v(version);
        for (const char* name : {"Oracle9", "Oracle9i"})
            if (v.compareTo(name, RWCString::ignoreCase) == 0) return "liboci6312d9i.so";
        for (const char* name : {"Oracle10", "Oracle10g"})
            if (v.compareTo(name, RWCString::ignoreCase) == 0) return "liboci6312d10g.so";
    }
    always("RWEDBManager::OracleLibrary",
           "CV_ORACLEVERSION not properly set. Must be one of (case insensitive): ORACLE9, "
           "ORACLE9I, ORACLE10, ORACLE10G");
    return "UNKNOWN";
}

const char* RWEDBManager::OracleLibrary() {
    if (!oracleVersion.isSet()) return OracleLibrary(nullptr);
    const RWCString version = oracleVersion.text();
    return OracleLibrary(version.data());
}

RWDBDatabase RWEDBManager::rawDB(const DbConnectionDef& def) {
    trace(1, "RWEDBManager::rawDB()", "making new RWDBDatabase " + def.asString(0));
    const char* module = OracleLibrary();
    trace(2, "RWEDBManager::rawDB()", module);
    return RWDBManager::database(module, def.sid(), def.username(), def.password(), def.dbname());
}

RWDBDatabase RWEDBManager::unmanagedDB(const DbConnectionDef& def) {
    RWDBDatabase db = rawDB(def);
    db.defaultConnections(0);
    CvDBException::throwOnError(db.status());
    db.setErrorHandler(CvDBException::throwOnError);
    return db;
}

// ---- the pool

int RWEDBManager::database_unsafe(const DbConnectionDef& def, SmartPtr<RWDBDatabase>& out) {
    for (const SmartPtr<RWDBDatabase>& db : databases) {
        if (db->serverName() == def.sid() && db->userName() == def.username()) {
            out = db;
            return 1;
        }
    }
    SmartPtr<RWDBDatabase> db(new RWDBDatabase(unmanagedDB(def)));
    trace(1, "RWEDBManager::database_unsafe", "managing RWDBDatabase " + def.asString(0));
    db->defaultConnections(0);
    databases.append(db);
    out = db;
    return 0;
}

int RWEDBManager::connection_unsafe(const DbConnectionDef& def, int dedicated,
                                    SmartPtr<RWDBConnection>& conn, SmartPtr<RWDBDatabase>& db) {
    const char* const function = "RWEDBManager::connection_unsafe()";
    database_unsafe(def, db);
    purgeInvalid();
    const bool kept = dedicated == keptSession;
    while (!dedicated || kept) {
        ConnectionObj obj;
        if (findDBInList(currentList, def, obj, kept)) {
            trace(1, function, "found idle connection in current list");
        } else if (findDBInList(idleList, def, obj, kept)) {
            trace(1, function, "found idle connection");
            idleList.remove(obj);
            currentList.append(obj);
        } else {
            break;
        }
        if (!readyForReuse(obj)) {
            currentList.remove(obj);
            always(function, now() + ", replaced dead idle conn.");
            continue;
        }
        if (!kept) disableOutput(obj);  // a kept one's renewal disables it
        if (!obj.connection->isValid()) {  // the call could not even be sent
            currentList.remove(obj);
            always(function, now() + ", replaced dead idle conn.");
            continue;
        }
        conn = obj.connection;
        return 1;
    }

    RWDBConnection opened = db->connection(RWDBConnection::Synchronous);
    if (!opened.isValid()) CvDBException::throwOnError(opened.status());
    ConnectionObj obj;
    obj.connection = new RWDBConnection(opened);
    obj.database = db;
    obj.definition = def;
    obj.killString = getKillString(*obj.connection, obj.sessionId, obj.serial);
    obj.kept = kept;
    if (!dedicated || kept) currentList.append(obj);
    trace(1, function, "made new (virgin) connection");
    conn = obj.connection;
    return 0;
}

void RWEDBManager::setIdleCheck(double seconds) {
    if (seconds >= 0) idleCheck.store(seconds);
}

double RWEDBManager::idleCheckSeconds() {
    return idleCheck.load();
}

bool RWEDBManager::readyForReuse(ConnectionObj& obj) {
    RWDBConnection& c = *obj.connection;
    // Used within the last moments, the session is taken as alive: should it have died
    // since, its next statement fails with the reason and the pool drops it at the next
    // request.
    if (!obj.kept && c.idleSeconds() >= idleCheck.load(std::memory_order_relaxed) && !c.ping())
        return false;
    if (!c.inTransaction()) return true;
    // Left inside a transaction, perhaps one a failed statement aborted.
    try {
        return c.rollbackTransaction().isValid();
    } catch (const std::exception&) {
        return false;
    }
}

void RWEDBManager::disableOutput(ConnectionObj& obj) {
    try {
        // Sent without waiting: the session runs it before the caller's first statement.
        RWDBStoredProc disable =
            obj.database->storedProc(kDisableOutput, *obj.connection, RWDBSchema(), RWDBColumn());
        disable.executeDeferred(*obj.connection);
    } catch (const std::exception&) {
        // The connection is handed out all the same.
    }
}

int RWEDBManager::findDBInList(ConnectionList& list, const DbConnectionDef& def,
                               ConnectionObj& out, bool kept) {
    for (size_t i = 0; i < list.entries(); ++i) {
        const ConnectionObj& entry = list[i];
        if (!entry.connection.get() || entry.connection.references() != 1 || entry.kept != kept)
            continue;
        const RWDBDatabase db = entry.connection->database();
        if (db.userName() == def.username() && db.serverName() == def.sid()) {
            out = entry;
            return 1;
        }
    }
    return 0;
}

void RWEDBManager::purgeInvalid() {
    for (size_t i = currentList.entries(); i-- > 0;) {
        const SmartPtr<RWDBConnection>& c = currentList[i].connection;
        if (c.get() && c->isValid()) continue;
        currentList.removeAt(i);
        always("RWEDBManager::purgeInvalid()", now() + ", removed invalid conn.");
    }
}

void RWEDBManager::newlyIdle(ConnectionList& from, ConnectionList& to) {
    for (size_t i = from.entries(); i-- > 0;) {
        if (from[i].connection.references() != 1) continue;
        to.append(from[i]);
        from.removeAt(i);
    }
}

void RWEDBManager::clean_unsafe() {
    const char* const function = "RWEDBManager::expired()";
    trace(1, function,
          RWEString::format("PRE  c/i: %zu/%zu", currentList.entries(), idleList.entries()));
    idleList.clear();
    purgeInvalid();
    newlyIdle(currentList, idleList);
    trace(1, function,
          RWEString::format("POST  c/i: %zu/%zu", currentList.entries(), idleList.entries()));
}

void RWEDBManager::expired(Timer&) {
    LockGuard guard(monitor());
    clean_unsafe();
}

void RWEDBManager::setPurgeInterval(int seconds) {
    if (seconds <= 0) return;
    RWEDBManager& m = impl();
    std::lock_guard<std::mutex> guard(m._timerLock);
    m.purgeTimer.reset();
    m.purgeTimer = std::make_unique<IntervalTimer>(static_cast<double>(seconds), 1, &m, 1);
    trace(1, "RWEDBManager::setPurgeInterval()", RWEString::format("interval set to %d", seconds));
}

// ---- ending sessions

RWEString RWEDBManager::getKillString(RWDBConnection& conn, int& sessionId, int& serial) {
    if (!readSession(conn, sessionId, serial)) {
        CvDBException::throwOnError(conn.status());
        throw CvDBException("the session of the connection could not be identified");
    }
    return kKillSql;
}

void RWEDBManager::terminateConnection(SmartPtr<RWDBConnection> conn) {
    const char* const function = "RWEDBManager::terminateConnection()";
    ConnectionObj entry;
    bool found = false;
    if (conn.get()) {
        RWEDBManager& m = impl();
        LockGuard guard(m.monitor());
        for (size_t i = 0; i < m.currentList.entries(); ++i) {
            if (m.currentList[i].connection.get() == conn.get()) {
                entry = m.currentList.removeAt(i);
                found = true;
                break;
            }
        }
    }
    if (!found) {
        always(function, "termination failed - no connection found");
        return;
    }
    terminateConnection(entry);
}

void RWEDBManager::terminateConnection(ConnectionObj& obj) {
    const char* const function = "RWEDBManager::terminateConnection()";
    const RWEString session =
        RWEString::format(" (session %d, serial %d)", obj.sessionId, obj.serial);
    try {
        SmartPtr<RWDBConnection> other = connection(obj.definition, 0);
        RWDBResult result =
            other->executeSql(obj.killString, {RWDBValue(obj.sessionId), RWDBValue(obj.serial)});
        RWDBReader reader = result.table().reader();
        RWCString ended;
        if (reader()) reader >> ended;
        if (ended == "t")
            trace(1, function, "Terminated connection with " + obj.killString + session);
        else
            trace(1, function, "Exec failed: the session did not end" + session);
    } catch (const RWxmsg& e) {
        trace(1, function, RWEString("Exec failed: ") + e.why());
    } catch (...) {
        trace(1, function, "Exec failed: unknown exception");
    }
}

// ---- the stored-procedure cache

RWDBStoredProc RWEDBManager::storedProc(const RWEString& name, RWDBConnection& conn) {
    return impl().storedProcImpl(name, conn);
}

RWDBStoredProc RWEDBManager::storedProcImpl(const RWEString& name, RWDBConnection& conn) {
    const char* const function = "RWEDBManager::storedProc()";
    RWEString message = "Cached procedure: " + name;
    LockGuard guard(monitor());
    if (!schemaCache.inSchema(name)) {
        message = "New procedure: " + name;
    } else {
        const RWDBSchema schema = schemaCache.getSchema(name);
        if (!schema.isValid()) {
            message = "Invalid schema: " + name;
        } else {
            const ProcShape& shape = procShapes[name];
            RWDBStoredProc proc = conn.database().storedProc(name, conn, schema, shape.returnColumn,
                                                             shape.returnsSet);
            if (proc.isValid()) {
                message += " Schema: " + schema.asString();
                trace(1, function, message);
                return proc;
            }
            message = "Invalid proc: " + name + " Schema: " + schema.asString();
        }
    }
    always(function, message);
    RWDBStoredProc proc = conn.database().storedProc(name, conn);
    if (!proc.exists(conn, false))
        throw CvException("Stored procedure not found in database: " + name);
    const RWDBSchema params = proc.params(conn, false);
    if (!params.isValid()) throw CvException("Error in procedure arguments: " + name);
    schemaCache.addSchema(name, params);
    procShapes[name] = ProcShape{proc.returnColumn(conn), proc.returnsSet(conn)};
    return proc;
}

// ---- RWEConnectionIdClient

RWEConnectionIdClient::~RWEConnectionIdClient() = default;

void RWEConnectionIdClient::getConnectionId(RWDBDatabase db) {
    RWDBConnection conn = db.connection(RWDBConnection::Synchronous);
    if (!conn.isValid()) {
        cvWriteLine(std::cerr, "RWEConnectionIdClient: connection is invalid.");
        return;
    }
    int sessionId = 0;
    int serial = 0;
    if (readSession(conn, sessionId, serial)) connectionId(sessionId, serial);
}
