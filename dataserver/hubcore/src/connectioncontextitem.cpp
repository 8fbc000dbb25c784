#include "hubcore/connectioncontextitem.h"

#include <cstdint>
#include <memory>

#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "paramsets/tracelevel.h"
#include "sysutil/timeval.h"
#include "tracelog/asserter.h"
#include "tracelog/trace.h"

namespace {

// The level the database queries trace at, and their time switch.
ParameterTraceLevel queryTrace("Trace.DataQuery", "Trace.OracleQuery");
ParameterTraceSwitch timeTrace(TraceParameters{"Trace.Time", "Trace.OracleQueryTime"});

void trace(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

RWEString address(const void* p) {
    return RWEString::format("%lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
}

const char* const kPending = "Info: Termination is pending";

}  // namespace

// ---------------------------------------------------------------- the exception

TerminationPendingException::TerminationPendingException() : CvException(kPending) {}

TerminationPendingException::TerminationPendingException(const RWEString& message) : CvException(message) {}

TerminationPendingException::TerminationPendingException(const TerminationPendingException& other) = default;

TerminationPendingException::~TerminationPendingException() = default;

// ---------------------------------------------------------------- the handle

ConnectionContextItem::ConnectionHandle::ConnectionHandle(ConnectionContextItem& item) : _item(&item) {
    _item->addConnectionReference();
}

ConnectionContextItem::ConnectionHandle::ConnectionHandle(const ConnectionHandle& other) : _item(other._item) {
    _item->addConnectionReference();
}

ConnectionContextItem::ConnectionHandle::~ConnectionHandle() {
    _item->removeConnectionReference();
}

RWDBConnection& ConnectionContextItem::ConnectionHandle::connection() {
    return _item->connection();
}

RWDBDatabase& ConnectionContextItem::ConnectionHandle::database() {
    return _item->database();
}

// ---------------------------------------------------------------- the item

ConnectionContextItem::ConnectionContextItem(const DbConnectionDef& definition, int freshConnection)
    : _definition(definition), _freshConnection(freshConnection) {
    if (queryTrace.level() >= 1)
        trace("ConnectionContextItem::ConnectionContextItem(db)", address(this));
}

ConnectionContextItem::~ConnectionContextItem() {
    if (queryTrace.level() >= 1)
        trace("ConnectionContextItem::~ConnectionContextItem()", address(this));
    LockGuard guard(monitor());
    if (_inTransaction) {
        if (queryTrace.level() >= 1)
            trace("ConnectionContextItem::~ConnectionContextItem()",
                  "transaction not closed - rolling back.");
        try {
            rollbackTransaction_unsafe();
        } catch (const RWxmsg& e) {
            trace("ConnectionContextItem::~ConnectionContextItem()", RWEString("rollback failed: ") + e.why());
        }
    }
    if (_connectionReferences != 0 && queryTrace.level() >= 1)
        trace("ConnectionContextItem::~ConnectionContextItem()", "internal error - connection references exist");
    _database = nullptr;
    _connection = nullptr;
    _retired.clear();
    _retiredDatabases.clear();
}

RWEString ConnectionContextItem::staticId(const DbConnectionDef& definition) {
    return "ConnectionContextItem" + definition.sid() + definition.username();
}

RWEString ConnectionContextItem::id() const {
    return staticId(_definition);
}

ConnectionContextItem* ConnectionContextItem::findOrAdd(DataServerContext& context, const DbConnectionDef& definition,
                                                        int freshConnection) {
    auto made = std::make_unique<ConnectionContextItem>(definition, freshConnection);
    ContextItem* stored = context.findOrAddContextItem(made.get());
    if (stored == made.get()) return made.release();
    auto* item = dynamic_cast<ConnectionContextItem*>(stored);
    if (item && item->definition().sid() == definition.sid() &&
        item->definition().username() == definition.username() &&
        item->definition().dbname() == definition.dbname())
        return item;
    throw CvException("The client's item " + staticId(definition) + " belongs to " +
                      (item ? item->definition().asString(0) : RWEString("another kind of item")) + ", not to " +
                      definition.asString(0));
}

ConnectionContextItem::ConnectionHandle ConnectionContextItem::connectionHandle() {
    return ConnectionHandle(*this);
}

RWDBConnection& ConnectionContextItem::connection() {
    LockGuard guard(monitor());
    if (!_connection.get() || !_connection->isValid()) getDatabaseConnection();
    return *_connection;
}

RWDBDatabase& ConnectionContextItem::database() {
    LockGuard guard(monitor());
    if (!_connection.get() || !_connection->isValid()) getDatabaseConnection();
    return *_database;
}

void ConnectionContextItem::releaseConnection_unsafe() {
    if (_connectionReferences > 0) {
        // A handle's holder may still use the old objects through its references.
        if (_connection.get()) _retired.push_back(_connection);
        if (_database.get()) _retiredDatabases.push_back(_database);
    }
    _database = nullptr;
    _connection = nullptr;
}

void ConnectionContextItem::getDatabaseConnection() {
    if (queryTrace.level() >= 2)
        trace("ConnectionContextItem::getDatabaseConnection()", address(this));
    if (_inTransaction) throw CvException("Invalid transaction - Transaction started without connection.");
    releaseConnection_unsafe();
    SmartPtr<RWDBDatabase> db;
    SmartPtr<RWDBConnection> conn;
    Stopwatch took(1);
    RWEDBManager::databaseAndConnection(_definition, db, conn, _freshConnection);
    if (timeTrace.on())
        trace("ConnectionContextItem::getDatabaseConnection()",
              RWEString::format("connect took (seconds): %.5lf", took.lapse()));
    if (queryTrace.level() >= 5) {
        // Named without a catalog look-up: the package has more than one form of it.
        RWDBStoredProc enable = db->storedProc("DBMS_OUTPUT.ENABLE", *conn, RWDBSchema(), RWDBColumn());
        enable.execute(*conn);
    }
    _database = db;
    _connection = conn;
}

void ConnectionContextItem::beginTransaction() {
    if (queryTrace.level() >= 2) trace("ConnectionContextItem::beginTransaction()", address(this));
    LockGuard guard(monitor());
    if (_terminationRequested) throw TerminationPendingException();
    if (_inTransaction) throw CvException("Invalid attempt to nest transactions.");
    if (!_connection.get() || !_connection->isValid()) getDatabaseConnection();
    _connection->beginTransaction(RWCString());
    ++_connectionReferences;
    _inTransaction = 1;
}

void ConnectionContextItem::commitTransaction() {
    if (queryTrace.level() >= 2) trace("ConnectionContextItem::commitTransaction()", address(this));
    LockGuard guard(monitor());
    if (_terminationRequested) throw TerminationPendingException();
    if (!_inTransaction) throw CvException("Invalid commit: not in transaction.");
    CvAsserter(_connection.get() != nullptr, "Invalid commit: what happened to our connection?", "")
        .handle("ConnectionContextItem", 184);
    endTransaction_unsafe(true);
}

void ConnectionContextItem::rollbackTransaction() {
    if (queryTrace.level() >= 2)
        trace("ConnectionContextItem::rollbackTransaction()", address(this));
    LockGuard guard(monitor());
    rollbackTransaction_unsafe();
}

void ConnectionContextItem::rollbackTransaction_unsafe() {
    if (!_inTransaction) throw CvException("Invalid rollback: not in transaction.");
    CvAsserter(_connection.get() != nullptr, "Invalid rollback: what happened to our connection?", "")
        .handle("ConnectionContextItem", 239);
    endTransaction_unsafe(false);
}

void ConnectionContextItem::endTransaction_unsafe(bool commit) {
    // A failed commit or rollback ends the server's transaction all the same (a failed
    // commit rolls back, a lost session takes it along): the item follows, so that it does
    // not keep a connection for a transaction that is gone.
    struct Close {
        ConnectionContextItem& item;
        ~Close() {
            item._inTransaction = 0;
            if (--item._connectionReferences <= 0) {
                item._connectionReferences = 0;
                item.releaseConnection_unsafe();
            }
        }
    } close{*this};
    if (commit)
        _connection->commitTransaction(RWCString());
    else
        _connection->rollbackTransaction(RWCString());
}

int ConnectionContextItem::inTransaction() const {
    LockGuard guard(monitor());
    return _inTransaction;
}

void ConnectionContextItem::addConnectionReference() {
    LockGuard guard(monitor());
    ++_connectionReferences;
}

void ConnectionContextItem::removeConnectionReference() {
    int count;
    {
        LockGuard guard(monitor());
        count = --_connectionReferences;
        if (count <= 0) {
            _connectionReferences = count = 0;
            releaseConnection_unsafe();
            _retired.clear();
            _retiredDatabases.clear();
        }
    }
    if (queryTrace.level() >= 1)
        trace("ConnectionContextItem::removeConnectionReference()", RWEString::format("Count: %d", count));
}

int ConnectionContextItem::connectionReferences() const {
    LockGuard guard(monitor());
    return _connectionReferences;
}

int ConnectionContextItem::hasConnection() const {
    LockGuard guard(monitor());
    return _connection.get() ? 1 : 0;
}

void ConnectionContextItem::requestTermination() {
    LockGuard guard(monitor());
    _terminationRequested = 1;
}

int ConnectionContextItem::terminationRequested() const {
    LockGuard guard(monitor());
    return _terminationRequested;
}

void ConnectionContextItem::terminationRequested(int flag) {
    LockGuard guard(monitor());
    _terminationRequested = flag;
}

bool ConnectionContextItem::canBeTerminated() {
    LockGuard guard(monitor());
    return !_inTransaction && _connectionReferences == 0;
}

void ConnectionContextItem::cancelRunning() {
    LockGuard guard(monitor());
    if (_connectionReferences == 0) return;
    if (queryTrace.level() >= 1) trace("ConnectionContextItem::cancelRunning()", address(this));
    if (_connection.get()) _connection->close();
    for (const SmartPtr<RWDBConnection>& old : _retired) old->close();
}

void ConnectionContextItem::terminate() {
    if (queryTrace.level() >= 2) trace("ConnectionContextItem::terminate()", address(this));
    requestTermination();
    LockGuard guard(monitor());
    if (_inTransaction || (_connection.get() && _connectionReferences != 0)) throw TerminationPendingException();
    if (!_connection.get()) return;
    if (_freshConnection) {
        // A connection of its own, which the pool does not list: its session is named here,
        // on the connection itself, and ended from another one.
        RWEDBManager::ConnectionObj own;
        own.connection = _connection;
        own.database = _database;
        own.definition = _definition;
        try {
            own.killString = RWEDBManager::getKillString(*_connection, own.sessionId, own.serial);
            RWEDBManager::terminateConnection(own);
        } catch (const RWxmsg& e) {
            trace("ConnectionContextItem::terminate()", RWEString("the session was not ended: ") + e.why());
        }
    } else {
        RWEDBManager::terminateConnection(_connection);
    }
    releaseConnection_unsafe();
}
