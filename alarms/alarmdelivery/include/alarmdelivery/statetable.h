// CvSaStateTable: the alarm generator's memory of the alarms raised, keyed by (instance id,
// alarm template id), loaded once from SA_STATE and then kept in memory only. Changes made
// while a task runs are journalled, so that a task that fails leaves the set as it found it.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "kitext/rwestring.h"

class CvSaAlarm;
class LogUser;

class CvSaStateTable {
  public:
    CvSaStateTable(const DbConnectionDef& connection, LogUser* logUser);
    CvSaStateTable(const CvSaStateTable&) = delete;
    CvSaStateTable& operator=(const CvSaStateTable&) = delete;
    virtual ~CvSaStateTable();

    // Empties the set, then loads every row of SA_STATE (a row held twice gives two entries).
    void refresh();
    static RWEString getSqlQuery();

    int alarmExists(const CvSaAlarm* alarm) const;
    int alarmExists(int instanceId, int templateId) const;
    // Adds the alarm's key unless present.
    void addAlarm(const CvSaAlarm* alarm);
    // Removes one entry of the key; an absent key writes the "Internal Error" text.
    void clearAlarm(const CvSaAlarm* alarm);
    // Number of entries (duplicates counted).
    size_t entries() const;
    // Kept for the engine; the table's operations do not use it.
    LogUser* logUser() const { return _logUser; }

    // A task's changes: begin journals, commit keeps them, rollback undoes them.
    void beginChanges();
    void commitChanges();
    void rollbackChanges();
    // With holding on, the changes a task committed stay known until its alarms are
    // archived: settle forgets them (archived), undo takes them back (the archive failed,
    // so that the next job raises or clears again). Safe from another stage's thread.
    void holdChanges(bool on);
    void commitChanges(const void* task);
    void settle(const void* task);
    void undo(const void* task);

  private:
    using Key = std::pair<int, int>;
    struct Hash {
        size_t operator()(const Key& k) const {
            return static_cast<size_t>(static_cast<unsigned>(k.first) ^ static_cast<unsigned>(k.second));
        }
    };
    void insertKey(const Key& key);
    bool removeKey(const Key& key);

    DbConnectionDef _connection;
    LogUser* _logUser;
    std::unordered_map<Key, int, Hash> _set;  // key -> number of entries
    bool _journalling = false;
    std::vector<std::pair<Key, bool>> _journal;  // (key, added)
    bool _holding = false;
    std::unordered_map<const void*, std::vector<std::pair<Key, bool>>> _held;  // per task
    mutable std::mutex _lock;  // the generator's and the archive stage's threads
};
