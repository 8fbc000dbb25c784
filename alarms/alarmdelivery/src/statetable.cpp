#include "alarmdelivery/statetable.h"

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
    size_t n = 0;
    for (const auto& [key, count] : _set) n += static_cast<size_t>(count);
    return n;
}

void CvSaStateTable::insertKey(const Key& key) { ++_set[key]; }

bool CvSaStateTable::removeKey(const Key& key) {
    auto at = _set.find(key);
    if (at == _set.end()) return false;
    if (--at->second == 0) _set.erase(at);
    return true;
}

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
