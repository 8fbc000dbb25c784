#include "dbext/dbcookies.h"

#include <iostream>
#include <memory>

#include "dbext/dbdescriptors.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment cookieTrace("CV_DBCOOKIES_TRACE");

void traceLine(const char* what, const RWCString& key, const RWCString& user) {
    if (!cookieTrace.intValue()) return;
    cvWriteLine(std::cout,
                std::string("CV_DBCOOKIES_TRACE: ") + what + key.str() + ' ' + user.str());
}

}  // namespace

DatabaseCookie::DatabaseCookie(const RWCString& key) : RWCollectableString(key) {}

DatabaseCookie::~DatabaseCookie() = default;

DatabaseCookies::DatabaseCookies(int buckets)
    : _cookies(static_cast<unsigned>(buckets > 0 ? buckets : 1), 2) {}

DatabaseCookies::~DatabaseCookies() {
    _cookies.clearAndDestroy();
}

RWCString DatabaseCookies::key(const DatabaseDescriptor* descriptor) {
    return descriptor->ownerName + "$" + descriptor->databaseLabel;
}

DatabaseCookie* DatabaseCookies::findCookie(DatabaseDescriptor* descriptor, int create) {
    const RWCString k = key(descriptor);
    const RWCollectableString probe(k);
    if (RWCollectable* found = _cookies.find(&probe)) return static_cast<DatabaseCookie*>(found);
    if (!create) return nullptr;
    auto cookie = std::make_unique<DatabaseCookie>(k);
    _cookies.insert(cookie.get());
    return cookie.release();
}

void DatabaseCookies::load(DatabaseDescriptor* descriptor) {
    DatabaseCookie* cookie = findCookie(descriptor, 0);
    // A cookie that only recorded a failure has no credentials to give.
    if (!cookie || !cookie->hasCredentials) return;
    descriptor->userName = cookie->userName;
    descriptor->passWord = cookie->passWord;
    traceLine("Updated Descriptor ", *cookie, cookie->userName);
}

void DatabaseCookies::save(DatabaseDescriptor* descriptor) {
    DatabaseCookie* cookie = findCookie(descriptor, 1);
    cookie->userName = descriptor->userName;
    cookie->passWord = descriptor->passWord;
    cookie->hasCredentials = true;
    traceLine("Updated cookie ", *cookie, cookie->userName);
}

int DatabaseCookies::cookieExists(DatabaseDescriptor* descriptor) {
    return findCookie(descriptor, 0) ? 1 : 0;
}

int DatabaseCookies::failedConnection(DatabaseDescriptor* descriptor) {
    const DatabaseCookie* cookie = findCookie(descriptor, 0);
    return cookie ? cookie->failedConnection : 0;
}

void DatabaseCookies::failedConnection(DatabaseDescriptor* descriptor, int flag) {
    DatabaseCookie* cookie = findCookie(descriptor, 1);
    if (flag == 0) save(descriptor);
    cookie->failedConnection = flag;
    traceLine("Failed connection for cookie ", *cookie, cookie->userName);
}
