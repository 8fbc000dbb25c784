// CvSaStateTable: the alarm generator's memory of the alarms raised, keyed by (instance id,
// alarm template id), loaded once from SA_STATE and then kept in memory only. Changes made
// while a task runs are journalled, so that a task that fails leaves the set as it found it.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // Key -> number of entries, in one flat table (open addressing, linear probing): a
    // lookup costs one cache line where a node map costs two or three.
    class Counts {
      public:
        int count(const Key& key) const;
        void add(const Key& key);
        // False when the key is absent.
        bool remove(const Key& key);
        size_t total() const;
        void clear();

      private:
        struct Slot {
            uint64_t key = 0;
            int count = 0;  // 0: empty
        };
        static uint64_t packed(const Key& key);
        size_t home(uint64_t key) const;
        // The slot of the key, or the empty slot where it would go.
        size_t find(uint64_t key) const;
        void grow();
        std::vector<Slot> _slots;
        size_t _used = 0;
        int _shift = 64;  // 64 - log2 of the table's size
    };
    void insertKey(const Key& key);
    bool removeKey(const Key& key);

    DbConnectionDef _connection;
    LogUser* _logUser;
    Counts _set;
    bool _journalling = false;
    std::vector<std::pair<Key, bool>> _journal;  // (key, added)
    bool _holding = false;
    std::unordered_map<const void*, std::vector<std::pair<Key, bool>>> _held;  // per task
    mutable std::mutex _lock;  // the generator's and the archive stage's threads
};
