// DBConnection: the (database, user, password) triple of a loader connection and the name
// the connection is opened under.
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class DatabaseTableInfo;

class DBConnection : public RWCollectable {
  public:
    // The placeholder connection of a status without a table.
    DBConnection();
    // The table's instance, user and password (collected when masked).
    explicit DBConnection(const DatabaseTableInfo& info);
    DBConnection(const RWEString& name, const RWEString& user, const RWEString& password);
    DBConnection(const DBConnection& other) = default;
    DBConnection& operator=(const DBConnection& other) = default;
    ~DBConnection() override;

    const RWEString& DBName() const { return _name; }
    const RWEString& username() const { return _user; }
    const RWEString& password() const { return _password; }
    // The name the connection is opened and addressed by: the same for equal triples,
    // different for others, and telling nothing of them. Never logged.
    RWEString connectString() const;

    // User, database and password, compared exactly in that order.
    bool isEqual(const RWCollectable* other) const override;
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;

  private:
    RWEString _name;
    RWEString _user;
    RWEString _password;
};

