// DbConnectionDef: a database login (service, user, password, optional database name)
// with the text form user[/password]@sid. The password never comes from a caller: it is
// the process's database password from the password collector.
//
// DbConnectionProvider: a source of open connections for a definition;
// DefaultDbConnectionProvider takes them from the connection pool (RWEDBManager).
#pragma once

#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class RWDBConnection;

class DbConnectionDef {
  public:
    // All fields empty; the password is not looked up.
    DbConnectionDef();
    // The password argument is accepted and not stored: the collector's password is.
    DbConnectionDef(const char* sid, const char* username, const char* password);
    DbConnectionDef(const RWEString& sid, const RWEString& username, const RWEString& password);
    // From the text form (see fromString), then the collector's password.
    explicit DbConnectionDef(const RWEString& text);
    DbConnectionDef(const DbConnectionDef&);
    DbConnectionDef& operator=(const DbConnectionDef&);
    virtual ~DbConnectionDef();

    // sid from DBSID, username from DBUSER (unset: empty), the collector's password.
    static DbConnectionDef fromEnvironment();

    void sid(const RWEString& s) { _sid = s; }
    void username(const RWEString& u) { _username = u; }
    void dbname(const RWEString& d) { _dbname = d; }
    // The argument is not stored; an empty password is filled as lookupPassword does.
    void password(const RWEString& ignored);
    // Fills an empty password from the password collector (which may throw CvException).
    void lookupPassword();

    const RWEString& sid() const { return _sid; }
    const RWEString& username() const { return _username; }
    const RWEString& password() const { return _password; }
    const RWEString& dbname() const { return _dbname; }

    // Non-zero when sid, username and password are all set.
    int isValid() const;
    // "user@sid", or "user/password@sid" with withPassword non-zero. The form with the
    // password is only ever handed to a log-in, never to a trace, log or message.
    RWEString asString(int withPassword) const;
    // Takes username and sid from "user[/anything]@sid"; a text that does not have that
    // form changes nothing. The password and dbname are kept.
    void fromString(const RWEString& text);

  private:
    RWEString _sid;
    RWEString _username;
    RWEString _password;
    RWEString _dbname;
};

class DbConnectionProvider {
  public:
    virtual ~DbConnectionProvider();
    // An open connection for the definition; throws when there is none.
    virtual SmartPtr<RWDBConnection> connection(const DbConnectionDef& def) = 0;
};

class DefaultDbConnectionProvider : public DbConnectionProvider {
  public:
    // dedicated 0: pooled connections the pool reuses; otherwise new ones it does not keep.
    explicit DefaultDbConnectionProvider(int dedicated);
    ~DefaultDbConnectionProvider() override;
    SmartPtr<RWDBConnection> connection(const DbConnectionDef& def) override;

  private:
    int _dedicated;
};
