#include "dbext/dbconnectiondef.h"

#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "sysutil/passwordcollector.h"
#include "tracelog/trace.h"

namespace {
CvEnvironment envDbSid("DBSID");
CvEnvironment envDbUser("DBUSER");
}  // namespace

DbConnectionDef::DbConnectionDef() = default;

DbConnectionDef::DbConnectionDef(const char* sid, const char* username, const char*)
    : _sid(sid ? sid : ""), _username(username ? username : "") {
    lookupPassword();
}

DbConnectionDef::DbConnectionDef(const RWEString& sid, const RWEString& username, const RWEString&)
    : _sid(sid), _username(username) {
    lookupPassword();
}

DbConnectionDef::DbConnectionDef(const RWEString& text) {
    fromString(text);
    lookupPassword();
}

DbConnectionDef::DbConnectionDef(const DbConnectionDef&) = default;
DbConnectionDef& DbConnectionDef::operator=(const DbConnectionDef&) = default;
DbConnectionDef::~DbConnectionDef() = default;

DbConnectionDef DbConnectionDef::fromEnvironment() {
    return DbConnectionDef(RWEString(envDbSid.text()), RWEString(envDbUser.text()), RWEString());
}

void DbConnectionDef::password(const RWEString&) {
    lookupPassword();
}

void DbConnectionDef::lookupPassword() {
    if (!_password.isNull()) return;
    // The collector checks again under its own lock: concurrent first uses collect once.
    if (!PasswordCollector::init_.load(std::memory_order_acquire))
        PasswordCollector::collectPassword();
    _password = PasswordCollector::_cachedPassword_;
}

int DbConnectionDef::isValid() const {
    return !_sid.isNull() && !_username.isNull() && !_password.isNull();
}

RWEString DbConnectionDef::asString(int withPassword) const {
    RWEString text;
    text.capacity(_username.length() + _password.length() + _sid.length() + 4);
    text += _username;
    if (withPassword) {
        text += '/';
        text += _password;
    }
    text += '@';
    text += _sid;
    return text;
}

void DbConnectionDef::fromString(const RWEString& text) {
    const size_t slash = text.first('/');
    const size_t at = text.first('@');
    if (at == RW_NPOS) return;
    if (slash != RW_NPOS && slash > at) return;
    const size_t userEnd = slash != RW_NPOS ? slash : at;
    if (userEnd == 0) return;
    if (at + 1 == text.length()) return;
    _username = text(0, userEnd);
    _sid = text(at + 1, text.length() - at - 1);
}

DbConnectionProvider::~DbConnectionProvider() = default;

DefaultDbConnectionProvider::DefaultDbConnectionProvider(int dedicated) : _dedicated(dedicated) {}

DefaultDbConnectionProvider::~DefaultDbConnectionProvider() = default;

SmartPtr<RWDBConnection> DefaultDbConnectionProvider::connection(const DbConnectionDef& def) {
    SmartPtr<RWDBConnection> conn = RWEDBManager::connection(def, _dedicated);
    if (!conn.get()) throw CvException("Error initializing DB connection: " + def.asString(0));
    return conn;
}
