#include "alarmdelivery/statetable.h"

#include <algorithm>
#include <cstdlib>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmtemplate.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "tracelog/trace.h"

namespace {

const bool stateTrace = std::getenv("CV_SA_STATETABLE_TRACE") != nullptr;

void trace(const char* function, const RWEString& message) {
    if (stateTrace) CvTraceStatic::output(function, message.data());
}

int templateOf(const CvSaAlarm* alarm) {
    const CvSaDef* def = alarm->definition;
    if (!def || !def->alarmTemplate) throw CvException("Alarm without a definition template");
    return def->alarmTemplate->templateId;
}

}  // namespace

uint64_t CvSaStateTable::Counts::packed(const Key& key) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(key.first)) << 32) | static_cast<uint32_t>(key.second);
}

size_t CvSaStateTable::Counts::home(uint64_t key) const {
    // Fibonacci hashing: the product's top bits; the table's size is a power of two.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> _shift);
}

size_t CvSaStateTable::Counts::find(uint64_t key) const {
    const size_t mask = _slots.size() - 1;
    size_t at = home(key);
    while (_slots[at].count != 0 && _slots[at].key != key) at = (at + 1) & mask;
    return at;
}

int CvSaStateTable::Counts::count(const Key& key) const {
    if (_slots.empty()) return 0;
    return _slots[find(packed(key))].count;
}

void CvSaStateTable::Counts::add(const Key& key) {
    // At most half full, so that every probe ends at an empty slot soon.
    if (2 * (_used + 1) > _slots.size()) grow();
    const uint64_t k = packed(key);
    Slot& slot = _slots[find(k)];
    if (slot.count == 0) {
        slot.key = k;
        ++_used;
    }
    ++slot.count;
}

bool CvSaStateTable::Counts::remove(const Key& key) {
    if (_slots.empty()) return false;
    const size_t mask = _slots.size() - 1;
    size_t hole = find(packed(key));
    if (_slots[hole].count == 0) return false;
    if (--_slots[hole].count > 0) return true;
    --_used;
    // Backward shift: a later key of the run whose home does not lie in (hole, at] moves into
    // the hole, so that every key stays reachable from its home without tombstones.
    for (size_t at = (hole + 1) & mask; _slots[at].count != 0; at = (at + 1) & mask) {
        const size_t want = home(_slots[at].key);
        const bool between = hole < at ? (hole < want && want <= at) : (hole < want || want <= at);
        if (between) continue;
        _slots[hole] = _slots[at];
        _slots[at] = Slot();
        hole = at;
    }
    return true;
}

size_t CvSaStateTable::Counts::total() const {
    size_t n = 0;
    for (const Slot& slot : _slots) n += static_cast<size_t>(slot.count);
    return n;
}

void CvSaStateTable::Counts::clear() {
    _slots.clear();
    _used = 0;
    _shift = 64;
}

void CvSaStateTable::Counts::grow() {
    std::vector<Slot> old(std::max<size_t>(64, 2 * _slots.size()));
    old.swap(_slots);
    _shift = 64;
    for (size_t n = _slots.size(); n > 1; n >>= 1) --_shift;
    for (const Slot& slot : old) {
        if (slot.count == 0) continue;
        _slots[find(slot.key)] = slot;
    }
}

CvSaStateTable::CvSaStateTable(const DbConnectionDef& connection, LogUser* logUser)
    : _connection(connection), _logUser(logUser) {
    trace("CvSaStateTable::CvSaStateTable()", "");
}

CvSaStateTable::~CvSaStateTable() { trace("CvSaStateTable::~CvSaStateTable()", "Shut down"); }

RWEString CvSaStateTable::getSqlQuery() { return "select INSTANCE_ID, SA_TEMPLATE_ID from SA_STATE"; }

void CvSaStateTable::refresh() {
    trace("CvSaStateTable::refresh()", "Loading state table");
    std::lock_guard<std::mutex> guard(_lock);
    _set.clear();
    _journal.clear();
    _held.clear();
    SmartPtr<RWDBConnection> connection = RWEDBManager::connection(_connection, 0);
    if (!connection || !connection->isValid())
        throw CvException("CvSaStateTable::refresh(): no database connection");
    RWDBResult result = connection->executeSql(getSqlQuery().data());
    RWDBTable table = result.table();
    RWDBReader reader = table.reader(*connection, 0);
    int rows = 0;
    while (reader()) {
        int instance = 0, templateId = 0;
        reader >> instance >> templateId;
        insertKey({instance, templateId});
        ++rows;
    }
    trace("CvSaStateTable::refresh()", "Loaded " + RWEString(rows) + " rows into internal state table");
}

int CvSaStateTable::alarmExists(const CvSaAlarm* alarm) const {
    return alarmExists(alarm->instanceId, templateOf(alarm));
}

int CvSaStateTable::alarmExists(int instanceId, int templateId) const {
    std::lock_guard<std::mutex> guard(_lock);
    return _set.count({instanceId, templateId}) ? 1 : 0;
}

size_t CvSaStateTable::entries() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _set.total();
}

void CvSaStateTable::insertKey(const Key& key) { _set.add(key); }

bool CvSaStateTable::removeKey(const Key& key) { return _set.remove(key); }

void CvSaStateTable::addAlarm(const CvSaAlarm* alarm) {
    const Key key{alarm->instanceId, templateOf(alarm)};
    std::lock_guard<std::mutex> guard(_lock);
    if (_set.count(key)) return;
    insertKey(key);
    if (_journalling) _journal.push_back({key, true});
}

void CvSaStateTable::clearAlarm(const CvSaAlarm* alarm) {
    const Key key{alarm->instanceId, templateOf(alarm)};
    std::unique_lock<std::mutex> guard(_lock);
    if (removeKey(key)) {
        if (_journalling) _journal.push_back({key, false});
        return;
    }
    guard.unlock();
    const CvSaTemplate& t = *alarm->definition->alarmTemplate;
    const RWEString text = "Internal Error: Trying to clear alarm which doesn't exist in the internal state table.\n"
                           "\tInstanceId = " +
                           RWEString(key.first) + "\n\tTemplateId = " + RWEString(key.second) +
                           "\n\tProbableCause = " + RWEString(t.causeId) + "\n\tAlarmType = " +
                           RWEString(t.alarmTypeId) + "\n\tSummary = " + t.summary + "\n";
    CvTraceStatic::output("CvSaStateTable::clearAlarm()", text.data());
}

void CvSaStateTable::beginChanges() {
    std::lock_guard<std::mutex> guard(_lock);
    _journal.clear();
    _journalling = true;
}

void CvSaStateTable::commitChanges() {
    std::lock_guard<std::mutex> guard(_lock);
    _journal.clear();
    _journalling = false;
}

void CvSaStateTable::rollbackChanges() {
    std::lock_guard<std::mutex> guard(_lock);
    for (auto at = _journal.rbegin(); at != _journal.rend(); ++at) {
        if (at->second)
            removeKey(at->first);
        else
            insertKey(at->first);
    }
    _journal.clear();
    _journalling = false;
}

void CvSaStateTable::holdChanges(bool on) {
    std::lock_guard<std::mutex> guard(_lock);
    _holding = on;
    if (!on) _held.clear();
}

void CvSaStateTable::commitChanges(const void* task) {
    std::lock_guard<std::mutex> guard(_lock);
    if (_holding && !_journal.empty()) {
        auto& held = _held[task];
        held.insert(held.end(), _journal.begin(), _journal.end());
    }
    _journal.clear();
    _journalling = false;
}

void CvSaStateTable::settle(const void* task) {
    std::lock_guard<std::mutex> guard(_lock);
    _held.erase(task);
}

void CvSaStateTable::undo(const void* task) {
    std::lock_guard<std::mutex> guard(_lock);
    auto found = _held.find(task);
    if (found == _held.end()) return;
    for (auto at = found->second.rbegin(); at != found->second.rend(); ++at) {
        if (at->second)
            removeKey(at->first);
        else
            insertKey(at->first);
    }
    _held.erase(found);
}
