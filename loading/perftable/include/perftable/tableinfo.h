// DatabaseTableInfo: the database target of a perform table: how to connect, which
// tables receive its rows, the time series and calendar of the load, the insert mode and
// whether a table that failed to load may be queued again.
//
// The password leaves the object only through dbPassword(): it is never stored (the
// stored form holds the mask "******"), traced or printed. A description is equal to
// another by its fact table, yet hashes by identity: never keep one in a hashed
// collection.
#pragma once

#include <cstdint>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

enum TableInsertMode : int32_t {
    NoInsertMode = 0,  // no mode given
    InsertUpdate = 1,  // "InsertUpdate", "IU"
    UpdateInsert = 2,  // "UpdateInsert", "UI"
    InsertOnly = 3,    // "Insert", "I"
    UpdateOnly = 4     // "Update", "U"
};

class DatabaseTableInfo : public RWCollectable {
    RWDECLARE_COLLECTABLE(DatabaseTableInfo)  // class id 8, for restoring with a table
  public:
    // Empty texts, no insert mode, requeue 1.
    DatabaseTableInfo();
    // Note the order: the calendar variable comes before the three table names. A null
    // text stands for the empty string.
    DatabaseTableInfo(const char* sid, const char* dbUsername, const char* dbPassword,
                      const char* tableName, const char* calendarVariableName,
                      const char* mapTableName, const char* historyTableName,
                      const char* factTableName, const char* calendarTableName,
                      TableInsertMode insertMode, int requeue);
    DatabaseTableInfo(const DatabaseTableInfo& other) = default;
    // Copies every field but leaves this object's collected mark as it was.
    DatabaseTableInfo& operator=(const DatabaseTableInfo& other);
    ~DatabaseTableInfo() override;

    // The password. An empty or masked one ("******") is asked of the site's password
    // service once; a stored real password is answered as it is.
    RWEString dbPassword();
    // 1 when instance, user, password and fact table are all given.
    int isValid();

    const RWEString& sid() const { return _sid; }
    const RWEString& dbUsername() const { return _dbUsername; }
    const RWEString& tableName() const { return _tableName; }
    const RWEString& mapTableName() const { return _mapTableName; }
    const RWEString& historyTableName() const { return _historyTableName; }
    const RWEString& calendarVariableName() const { return _calendarVariableName; }
    const RWEString& factTableName() const { return _factTableName; }
    const RWEString& calendarTableName() const { return _calendarTableName; }
    TableInsertMode insertMode() const { return _insertMode; }
    int requeue() const { return _requeue; }
    int passwordCollected() const { return _passwordCollected; }

    // By fact table, byte for byte.
    bool isEqual(const RWCollectable* other) const override;
    int compareTo(const RWCollectable* other) const override;

    // Stored: instance, user, the mask in place of the password, map, history, fact and
    // calendar tables, insert mode and requeue. Restoring collects the password.
    unsigned binaryStoreSize() const override;
    void saveGuts(RWvostream& s) const override;
    void restoreGuts(RWvistream& s) override;
    using RWCollectable::restoreGuts;
    using RWCollectable::saveGuts;

  private:
    void collectPassword();

    RWEString _sid;
    RWEString _dbUsername;
    RWEString _dbPassword;
    RWEString _tableName;
    RWEString _mapTableName;
    RWEString _historyTableName;
    RWEString _calendarVariableName;
    RWEString _factTableName;
    RWEString _calendarTableName;
    TableInsertMode _insertMode = NoInsertMode;
    int _requeue = 1;
    int _passwordCollected = 0;
};
