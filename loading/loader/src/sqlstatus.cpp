#include "loader/sqlstatus.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "perftable/tableinfo.h"
#include "sysutil/loguser.h"

SqlStatus::SqlStatus() = default;

SqlStatus::SqlStatus(LogUser& logger) : _logger(&logger) {}

SqlStatus::SqlStatus(LogUser& logger, const DBConnection& connection)
    : _logger(&logger), _connection(connection) {}

SqlStatus::SqlStatus(LogUser& logger, const DatabaseTableInfo& info)
    : _logger(&logger), _connection(info) {}

SqlStatus::SqlStatus(const DatabaseTableInfo& info) : _connection(info) {}

SqlStatus::~SqlStatus() = default;

ErrorResponse SqlStatus::handleDeadLock(char*) {
    return ErrorResponse(1, 0);
}

bool SqlStatus::isDeadLock() const {
    switch (_sqlca.sqlcode) {
        case 60:
        case -60:
        case 4020:
        case -4020:
        case 4021:
        case -4021:
            return true;
        default:
            return false;
    }
}

void SqlStatus::populateDBString(char* buffer) const {
    const RWEString name = _connection.connectString();
    std::strncpy(buffer, name.data(), kConnectStringSize - 1);
    buffer[kConnectStringSize - 1] = '\0';
}

ErrorResponse SqlStatus::printSqlError(RWEString context) {
    if (_sqlca.sqlcode == 0) return ErrorResponse(1, 0);
    // The client's full error text, as far as its 512-byte buffer goes.
    std::string error = _sqlca.fullText.isNull() ? _sqlca.message.str() : _sqlca.fullText.str();
    if (error.size() > 511) error.resize(511);
    std::string text = "\n\n" + context.str() + ": " + error + "\n";
    if (!_sqlca.statement.isNull()) {
        // The statement ends its line, so that the next message starts on its own.
        text += _sqlca.statement.str();
        if (text.back() != '\n') text += '\n';
    }
    std::vector<char> message(text.begin(), text.end());
    message.push_back('\0');
    if (isDeadLock()) return handleDeadLock(message.data());
    return logError(message.data());
}

ErrorResponse SqlStatus::printSqlError(RWEString context, ErrorResponse& into) {
    const ErrorResponse r = printSqlError(context);
    into += r;
    return r;
}

ErrorResponse SqlStatus::logError(const char* message) {
    if (_logger) return _logger->logError(message, "sql");
    logMessage(message);
    return ErrorResponse(1, 0);
}

void SqlStatus::logMessage(const char* message) {
    if (_logger) {
        _logger->log(message, 2);
        return;
    }
    std::cerr << "No logger ======\n" << (message ? message : "") << "No logger ======" << std::endl;
}
