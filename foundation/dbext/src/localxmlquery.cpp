#include "dbext/localxmlquery.h"

#include <memory>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment traceLocal("CV_TRACE_XMLLOCAL");
CvEnvironment queryTrace("DS_QUERYTRACE");
CvEnvironment dataTrace("DS_DATATRACE");

void output(const char* function, const RWCString& message) {
    CvTraceStatic::output(function, message.data());
}

// The connection the executor part starts on, before the first query opens one.
RWDBConnection& unsetConnection() {
    static RWDBConnection* unset = new RWDBConnection;
    return *unset;
}

bool is(const RWEString& text, const char* word) {
    return text.compareTo(word, RWCString::ignoreCase) == 0;
}

// A transaction step whose failure fails the query, whether or not the connection has an
// error handler that throws.
void check(const RWDBStatus& status) {
    if (!status.isValid()) CvDBException::throwOnError(status);
}

}  // namespace

ConnectionProviderInterface::~ConnectionProviderInterface() = default;

// ---- LocalXMLQueryServer

LocalXMLQueryServer::LocalXMLQueryServer(ConnectionProviderInterface* provider,
                                         const RWEString& name)
    : XMLFromQuery(unsetConnection(), name), _provider(provider) {}

LocalXMLQueryServer::~LocalXMLQueryServer() {
    rollBackOpenTransaction();
}

void LocalXMLQueryServer::rollBackOpenTransaction() {
    if (!_transactionOpen) return;
    _transactionOpen = 0;
    output("LocalXMLQueryServer", "Transaction not closed. Rolling back.");
    try {
        connection().rollbackTransaction();
    } catch (...) {
        // The session may be gone; its transaction went with it.
    }
}

char LocalXMLQueryServer::dataSeparator() {
    return _separator;
}

CvXMLElement* LocalXMLQueryServer::executeQuery(CvXMLElement& query) {
    if (queryTrace || dataTrace)
        output("LocalXMLQueryServer::executeQuery()",
               "About to execute query...\n" + CvXMLio::writeToString(&query));
    auto response = std::make_unique<CvXMLElement>(nullptr, "RESPONSE");
    if (query.getNodeName() != "QUERY" || query.getAttribute("Type") != "DB")
        throw CvException("LocalXMLQueryServer only executes <QUERY Type=\"DB\"> queries");
    try {
        int position = 0;
        while (CvXMLElement* child = query.getElement(position, "SET_VALUE"))
            executeSetValue(child, response.get());
        intNewConnection();
        position = 0;
        while (CvXMLElement* child = query.getElement(position)) {
            const RWEString& name = child->getNodeName();
            if (name == "SET_VALUE") continue;
            if (name == "TRANSACTION") {
                executeTransaction(child, response.get());
            } else {
                // The request's text may begin or end a transaction itself: the flag
                // follows the session, whether the request succeeds or fails.
                struct FollowSession {
                    LocalXMLQueryServer& server;
                    ~FollowSession() { server.followSessionTransaction(); }
                } follow{*this};
                response->appendChild(fetchXML(child));
            }
        }
    } catch (CvException& e) {
        e.context("While executing query: " + CvXMLio::writeToString(&query));
        output("LocalXMLQueryServer::execute()", e.asString());
        throw;
    } catch (...) {
        output("LocalXMLQueryServer::execute()",
               "Unknown exception while executing query: " + CvXMLio::writeToString(&query));
        throw;
    }
    if (dataTrace)
        output("LocalXMLQueryServer::executeQuery()",
               "Received query response...\n" + CvXMLio::writeToString(response.get()));
    return response.release();
}

void LocalXMLQueryServer::executeSetValue(CvXMLElement* setValue, CvXMLElement*) {
    const RWEString name = setValue->getAttribute("Name");
    const RWEString value = setValue->getAttribute("Value");
    if (value.isNull()) return;
    if (name == "DB.DataSeparator") {
        _separator = value[0];
    } else if (name == "DB.DateTimeFormat") {
        dateTimeFormat(value);
    } else if (name == "DB.ConnectionPolicy" && value == "virgin") {
        _newConnectionDue = 1;
    }
}

void LocalXMLQueryServer::executeTransaction(CvXMLElement* transaction, CvXMLElement* response) {
    const RWEString action = transaction->getAttribute("Action");
    const char* function = "LocalXMLQueryServer::executeTransaction()";
    if (is(action, "begin") || is(action, "start")) {
        if (_transactionOpen) output(function, "Warning: Transaction already started.");
        check(connection().beginTransaction());
        _transactionOpen = 1;
    } else if (is(action, "rollback")) {
        if (!_transactionOpen) output(function, "Warning: Rollback not in transaction.");
        _transactionOpen = 0;
        check(connection().rollbackTransaction());
    } else if (is(action, "commit")) {
        if (!_transactionOpen) output(function, "Warning: Commit not in transaction.");
        // Whether it commits or fails, the transaction is over.
        _transactionOpen = 0;
        check(connection().commitTransaction());
    } else if (traceLocal) {
        output(function, "Unrecognized action.  Ignoring.");
    }
    response->appendElement("DATASET");
}

void LocalXMLQueryServer::followSessionTransaction() noexcept {
    try {
        _transactionOpen = connection().inTransaction() ? 1 : 0;
    } catch (...) {
        // No session: nothing is open.
        _transactionOpen = 0;
    }
}

void LocalXMLQueryServer::intNewConnection() {
    if (!_newConnectionDue) return;
    if (traceLocal) output("LocalXMLQueryServer::intNewConnection()", "New Connection Requested");
    rollBackOpenTransaction();
    if (!_provider) throw CvException("No Connection Provider for LocalXMLQueryServer.");
    _provider->newConnection();
    _newConnectionDue = 0;
    _transactionOpen = 0;
    setConnection(_provider->getConnection(), _provider->getDatabase());
}

// ---- LocalXMLQueryConnection

LocalXMLQueryConnection::LocalXMLQueryConnection(const DbConnectionDef& definition,
                                                 const RWEString& name, int policy)
    : DbConnectionDef(definition), LocalXMLQueryServer(this, name), _policy(policy) {}

LocalXMLQueryConnection::~LocalXMLQueryConnection() {
    _connection = SmartPtr<RWDBConnection>();
    _database = SmartPtr<RWDBDatabase>();
}

void LocalXMLQueryConnection::newConnection() {
    output("LocalXMLQueryConnection::new()", "");
    RWEDBManager::databaseAndConnection(*this, _database, _connection, _policy);
}

RWDBConnection& LocalXMLQueryConnection::getConnection() {
    if (!_connection) throw CvException("LocalXMLQueryConnection: no connection opened yet");
    return *_connection;
}

RWDBDatabase& LocalXMLQueryConnection::getDatabase() {
    if (!_database) throw CvException("LocalXMLQueryConnection: no connection opened yet");
    return *_database;
}
