#include "loader/dbconnection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <tuple>

#include "loader/dbconnectionmanager.h"
#include "perftable/tableinfo.h"
#include "sysutil/loguser.h"

namespace {

// Filled in for a status that has no table (nothing can connect with it).
const char* const kUnusable = "<no connection>";

// Whether TIMED_COMPONENTS is set; read once.
bool timedComponents() {
    static const bool on = std::getenv("TIMED_COMPONENTS") != nullptr;
    return on;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void timedLine(const char* what, double seconds) {
    if (!timedComponents()) return;
    std::cout << "## " << what << ": " << seconds << "s." << std::endl;
}

}  // namespace

DBConnection::DBConnection() : _name(kUnusable), _user(kUnusable), _password(kUnusable) {}

DBConnection::DBConnection(const DatabaseTableInfo& info)
    : _name(info.sid()), _user(info.dbUsername()) {
    DatabaseTableInfo copy(info);
    _password = copy.dbPassword();
}

DBConnection::DBConnection(const RWEString& name, const RWEString& user, const RWEString& password)
    : _name(name), _user(user), _password(password) {}

DBConnection::~DBConnection() = default;

RWEString DBConnection::connectString() const {
    // A number per triple met in this process: unique, and it reveals nothing.
    static auto* mutex = new std::mutex;
    static auto* numbers = new std::map<std::tuple<std::string, std::string, std::string>, int>;
    std::lock_guard<std::mutex> g(*mutex);
    const auto key = std::make_tuple(_user.str(), _name.str(), _password.str());
    auto it = numbers->find(key);
    if (it == numbers->end()) it = numbers->emplace(key, static_cast<int>(numbers->size()) + 1).first;
    char name[32];
    std::snprintf(name, sizeof name, "CVDBCONN%d", it->second);
    return RWEString(name);
}

bool DBConnection::isEqual(const RWCollectable* other) const {
    return compareTo(other) == 0;
}

int DBConnection::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const DBConnection*>(other);
    if (!o) return RWCollectable::compareTo(other);
    if (const int c = _user.str().compare(o->_user.str())) return c < 0 ? -1 : 1;
    if (const int c = _name.str().compare(o->_name.str())) return c < 0 ? -1 : 1;
    if (const int c = _password.str().compare(o->_password.str())) return c < 0 ? -1 : 1;
    return 0;
}

unsigned DBConnection::hash() const {
    return _name.hash() + _user.hash() + _password.hash();
}

DBConnectionManager::DBConnectionManager() = default;
DBConnectionManager::~DBConnectionManager() = default;

DBConnectionManager& DBConnectionManager::instance() {
    static auto* manager = new DBConnectionManager;
    return *manager;
}

DBConnectionManager& DBConnectionManager::_dbConnectionManager = DBConnectionManager::instance();

ErrorResponse DBConnectionManager::tryConnection(const DatabaseTableInfo& info,
                                                 const char* dateFormat) {
    ErrorResponse response(1, 0);
    while (cacheEntries() > kMaxConnections - 1) response += removeOldest();

    auto connection = std::make_unique<DBConnection>(info);
    for (const auto& open : _connections)
        if (open->isEqual(connection.get())) return response;

    const ErrorResponse opened = createConnection(connection.get());
    if (opened.errorRecorded()) return opened;
    _connection = *connection;
    const RWEString name = connection->connectString();
    _connections.push_back(std::move(connection));

    // The session's date format, one SQL string literal; a format with a quote of its own
    // would end the literal early and is refused.
    RWEString alter = "alter SESSION SET NLS_DATE_FORMAT = 'MM/DD/RR HH24:MI'";
    bool refused = false;
    if (dateFormat && *dateFormat) {
        std::string literal = dateFormat;
        if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'')
            literal = "'" + literal + "'";
        refused = literal.substr(1, literal.size() - 2).find('\'') != std::string::npos;
        alter = RWEString("ALTER SESSION SET NLS_DATE_FORMAT = ") + RWEString(literal);
    }
    if (refused) {
        _sqlca.clear();
        _sqlca.sqlcode = -1821;
        _sqlca.message = "ORA-01821: date format not recognized";
        _sqlca.fullText = _sqlca.message;
    } else {
        esql::executeImmediate(name, alter, _sqlca);
    }
    if (isError()) printSqlError("ALTER SESSION", response);

    if (const char* trace = std::getenv("SQL_TRACE")) {
        const char* text = std::string(trace) == "8"
                               ? "alter SESSION SET EVENTS '10046 trace name context forever, level 8'"
                               : "alter SESSION SET SQL_TRACE = TRUE";
        esql::executeImmediate(name, text, _sqlca);
        if (isError()) printSqlError("ALTER TRACE", response);
    }
    return response;
}

void DBConnectionManager::openAhead(const DatabaseTableInfo& info) {
    const DBConnection connection(info);
    for (const auto& open : _connections)
        if (open->isEqual(&connection)) return;
    esql::openAhead(connection.connectString(), connection.username(), connection.password(), connection.DBName());
}

ErrorResponse DBConnectionManager::createConnection(DBConnection* connection) {
    ErrorResponse response(1, 0);
    const auto start = std::chrono::steady_clock::now();
    esql::connect(connection->connectString(), connection->username(), connection->password(),
                  connection->DBName(), _sqlca);
    if (isError()) printSqlError("CONNECT", response);
    timedLine("connect", secondsSince(start));
    if (isError()) {
        char text[512];
        std::snprintf(text, sizeof text, "Connection to %s for %s/***** failed:%d\n",
                      connection->DBName().data(), connection->username().data(), getError());
        response += logError(text);
        response.setFlag(response.goOn(), 1);
    }
    return response;
}

ErrorResponse DBConnectionManager::removeOldest() {
    ErrorResponse response(1, 0);
    if (_connections.empty()) return response;
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<DBConnection> oldest = std::move(_connections.front());
    _connections.pop_front();
    const RWEString line = RWEString("Dropping connection to ") + oldest->DBName() + " for " +
                           oldest->username() + "/" + "#####" + "\n";
    logMessage(line.data());
    esql::commitRelease(oldest->connectString(), _sqlca);
    if (isError()) printSqlError("COMMIT RELEASE", response);
    oldest.reset();
    timedLine("disconnect", secondsSince(start));
    return response;
}

ErrorResponse DBConnectionManager::dropAllConnections() {
    ErrorResponse response(1, 0);
    esql::dropAhead();
    while (!_connections.empty()) response += removeOldest();
    return response;
}
