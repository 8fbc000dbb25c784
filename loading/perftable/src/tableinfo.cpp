#include "perftable/tableinfo.h"

#include "kit/vstream.h"
#include "kitext/exception.h"
#include "sysutil/passwordcollector.h"

namespace {

// What is stored and shown in place of a password that has not been collected.
const char* const kMask = "******";

unsigned storedSize(const RWCString& s) {
    return static_cast<unsigned>(s.length()) + 4;
}

}  // namespace

DatabaseTableInfo::DatabaseTableInfo() = default;

DatabaseTableInfo::DatabaseTableInfo(const char* sid, const char* dbUsername,
                                     const char* dbPassword, const char* tableName,
                                     const char* calendarVariableName, const char* mapTableName,
                                     const char* historyTableName, const char* factTableName,
                                     const char* calendarTableName, TableInsertMode insertMode,
                                     int requeue)
    : _sid(sid),
      _dbUsername(dbUsername),
      _dbPassword(dbPassword),
      _tableName(tableName),
      _mapTableName(mapTableName),
      _historyTableName(historyTableName),
      _calendarVariableName(calendarVariableName),
      _factTableName(factTableName),
      _calendarTableName(calendarTableName),
      _insertMode(insertMode),
      _requeue(requeue) {}

DatabaseTableInfo& DatabaseTableInfo::operator=(const DatabaseTableInfo& other) {
    const int collected = _passwordCollected;
    if (this != &other) {
        _sid = other._sid;
        _dbUsername = other._dbUsername;
        _dbPassword = other._dbPassword;
        _tableName = other._tableName;
        _mapTableName = other._mapTableName;
        _historyTableName = other._historyTableName;
        _calendarVariableName = other._calendarVariableName;
        _factTableName = other._factTableName;
        _calendarTableName = other._calendarTableName;
        _insertMode = other._insertMode;
        _requeue = other._requeue;
    }
    _passwordCollected = collected;
    return *this;
}

DatabaseTableInfo::~DatabaseTableInfo() = default;

void DatabaseTableInfo::collectPassword() {
    // When the service supplies nothing the field keeps what it held; either way it is
    // asked only once.
    RWEString password, error;
    PasswordCollector::getPassword(password, error);
    if (!password.isNull()) _dbPassword = password;
    _passwordCollected = 1;
}

RWEString DatabaseTableInfo::dbPassword() {
    if (!_passwordCollected && (_dbPassword.isNull() || _dbPassword == kMask)) collectPassword();
    return _dbPassword;
}

int DatabaseTableInfo::isValid() {
    return !_sid.isNull() && !_dbUsername.isNull() && !dbPassword().isNull() &&
                   !_factTableName.isNull()
               ? 1
               : 0;
}

bool DatabaseTableInfo::isEqual(const RWCollectable* other) const {
    const auto* info = dynamic_cast<const DatabaseTableInfo*>(other);
    return info && _factTableName == info->_factTableName;
}

int DatabaseTableInfo::compareTo(const RWCollectable* other) const {
    const auto* info = dynamic_cast<const DatabaseTableInfo*>(other);
    if (!info) return RWCollectable::compareTo(other);
    return _factTableName.compareTo(info->_factTableName);
}

unsigned DatabaseTableInfo::binaryStoreSize() const {
    return RWCollectable::binaryStoreSize() + storedSize(_sid) + storedSize(_dbUsername) +
           storedSize(kMask) + storedSize(_mapTableName) + storedSize(_historyTableName) +
           storedSize(_factTableName) + storedSize(_calendarTableName) + 8;
}

void DatabaseTableInfo::saveGuts(RWvostream& s) const {
    RWCollectable::saveGuts(s);
    s << _sid << _dbUsername << RWCString(kMask) << _mapTableName << _historyTableName
      << _factTableName << _calendarTableName << static_cast<int>(_insertMode) << _requeue;
}

void DatabaseTableInfo::restoreGuts(RWvistream& s) {
    RWCollectable::restoreGuts(s);
    RWCString mask;
    int mode = 0;
    s >> _sid >> _dbUsername >> mask >> _mapTableName >> _historyTableName >> _factTableName >>
        _calendarTableName >> mode >> _requeue;
    // A damaged description never reaches the password service.
    if (!s.good()) throw CvException("DatabaseTableInfo: stored form cut short or damaged");
    _insertMode = static_cast<TableInsertMode>(mode);
    _tableName = RWEString();
    _calendarVariableName = RWEString();
    _dbPassword = RWEString();
    collectPassword();
}
