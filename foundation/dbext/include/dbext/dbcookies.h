// Database cookies: per descriptor (found by its owner name and label, not by object) the
// user name and password last saved and whether its last connection failed. The one store
// of the process lives until the process ends; nothing here is locked.
#pragma once

#include "kit/collectable.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"

class DatabaseDescriptor;

// The string is the key: owner name, "$", label.
class DatabaseCookie : public RWCollectableString {
  public:
    explicit DatabaseCookie(const RWCString& key);
    ~DatabaseCookie() override;

    RWEString userName;
    RWEString passWord;
    int failedConnection = 0;
    // Whether credentials were ever saved: a cookie made only to record a failure has
    // none, and a load leaves the descriptor's own as they are.
    bool hasCredentials = false;
};

class DatabaseCookies {
  public:
    explicit DatabaseCookies(int buckets);
    virtual ~DatabaseCookies();
    DatabaseCookies(const DatabaseCookies&) = delete;
    DatabaseCookies& operator=(const DatabaseCookies&) = delete;

    // The descriptor's cookie; when there is none a new empty one if create is non-zero,
    // else null.
    DatabaseCookie* findCookie(DatabaseDescriptor* descriptor, int create);
    // Copies the cookie's saved user name and password into the descriptor.
    void load(DatabaseDescriptor* descriptor);
    // Copies the descriptor's user name and password into its cookie.
    void save(DatabaseDescriptor* descriptor);
    int cookieExists(DatabaseDescriptor* descriptor);
    // The flag last recorded, 0 without a cookie.
    int failedConnection(DatabaseDescriptor* descriptor);
    // Records a connection outcome; 0 (success) also saves the credentials that worked.
    void failedConnection(DatabaseDescriptor* descriptor, int flag);

    static RWCString key(const DatabaseDescriptor* descriptor);

  private:
    RWEResizeHashTable _cookies;
};
