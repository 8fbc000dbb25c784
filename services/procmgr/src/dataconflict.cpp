#include "procmgr/dataconflict.h"

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kit/sync.h"
#include "kitext/exception.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment conflictTrace("CVPMTRACE");

RWEString timeText(const RWTime& time, const char* format) {
    return RWEString(time.asString(format).data());
}

// One trace line on standard output, whole under the output lock.
void traceLine(const RWEString& line) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cout << line << "\n" << std::flush;
}

}  // namespace

// ---- CvDataDepend ----

CvDataDepend::~CvDataDepend() = default;

int CvDataDepend::compareTo(const RWCollectable* other) const {
    auto* that = dynamic_cast<const CvDataDepend*>(other);
    if (!that) return RWCollectable::compareTo(other);
    const std::less<const CvManagedProcess*> before;
    if (before(_owner, that->_owner)) return -1;
    if (before(that->_owner, _owner)) return 1;
    return 0;
}

bool CvDataDepend::isEqual(const RWCollectable* other) const {
    auto* that = dynamic_cast<const CvDataDepend*>(other);
    return that && that->_owner == _owner;
}

unsigned CvDataDepend::hash() const {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(_owner));
}

int CvDataDepend::overlap(CvDataDepend& other) {
    const int mine = loaderSourceId();
    const int theirs = other.loaderSourceId();
    if (mine != -1 && theirs != -1 && mine != theirs) return 0;
    if (fullKey() != other.fullKey()) return 0;
    if (other.end().seconds() < start().seconds()) return 0;
    if (end().seconds() < other.start().seconds()) return 0;
    return 1;
}

RWEString CvDataDepend::cData() {
    return fullKey() + "|" + timeText(start(), "%Y-%m-%d %H:%M:%S") + "|" +
           timeText(end(), "%Y-%m-%d %H:%M:%S") + "|" + RWEString(loaderSourceId());
}

CvLoadDataDepend::CvLoadDataDepend(CvManagedProcess* owner, int loaderSourceId, RWEString key,
                                   RWTime start, RWTime end)
    : CvDataDepend(owner),
      _loaderSourceId(loaderSourceId),
      _key(std::move(key)),
      _start(start),
      _end(end) {}

CvLoadDataDepend::~CvLoadDataDepend() = default;

CvReportDataDepend::CvReportDataDepend(CvManagedProcess* owner, int taskId, int loaderSourceId,
                                       RWEString key, RWTime start, RWTime end)
    : CvDataDepend(owner),
      _taskId(taskId),
      _loaderSourceId(loaderSourceId),
      _key(std::move(key)),
      _start(start),
      _end(end) {}

CvReportDataDepend::~CvReportDataDepend() = default;

// ---- CvDataConflict ----

CvDataConflict::CvDataConflict(CvTaskController& controller) : taskController(controller) {}

CvDataConflict::~CvDataConflict() {
    clearAll();
}

void CvDataConflict::addReportDataDepend(CvManagedProcess* owner, int taskId, int loaderSourceId,
                                         RWEString key, RWTime start, RWTime end) {
    if (conflictTrace.isSet())
        traceLine("ADDING REPT DATA DEPEND: " + RWEString(taskId) + "," + key + ", " +
                  RWEString(loaderSourceId) + ", " + timeText(start, "%Y/%m/%d %H:%M:%S") + ", " +
                  timeText(end, "%Y/%m/%d %H:%M:%S"));
    reportDepends.insert(
        new CvReportDataDepend(owner, taskId, loaderSourceId, std::move(key), start, end));
}

void CvDataConflict::addLoadDataDepend(CvManagedProcess* owner, int loaderSourceId, RWEString key,
                                       RWTime start, RWTime end) {
    if (conflictTrace.isSet())
        traceLine("ADDING LOAD DATA DEPEND: " + key + ", " + RWEString(loaderSourceId) + ", " +
                  timeText(start, "%Y/%m/%d %H:%M:%S") + ", " +
                  timeText(end, "%Y/%m/%d %H:%M:%S"));
    loadDepends.insert(new CvLoadDataDepend(owner, loaderSourceId, std::move(key), start, end));
}

int CvDataConflict::loadDataDepend(CvManagedProcess* loader) {
    int count = 0;
    std::set<int> tasks;
    for (RWCollectable* item : loadDepends.items()) {
        auto* load = static_cast<CvDataDepend*>(item);
        if (load->owner() != loader) continue;
        for (RWCollectable* other : reportDepends.items()) {
            auto* report = static_cast<CvDataDepend*>(other);
            if (!load->overlap(*report)) continue;
            ++count;
            tasks.insert(report->taskId());
            if (conflictTrace.isSet())
                traceLine("DATALOAD CONFLICT: RPT(" + report->cData() + ") " + "LOAD(" +
                          load->cData() + ") " + "STOPTASK(" + RWEString(report->taskId()) + ")");
        }
    }
    for (int task : tasks) taskController.stopTask(task);
    return count;
}

int CvDataConflict::reportDataDepend(CvManagedProcess* report) {
    int count = 0;
    for (RWCollectable* item : reportDepends.items()) {
        auto* mine = static_cast<CvDataDepend*>(item);
        if (mine->owner() != report) continue;
        for (RWCollectable* other : loadDepends.items())
            if (mine->overlap(*static_cast<CvDataDepend*>(other))) ++count;
    }
    return count;
}

void CvDataConflict::addNotificationManager(CvManagedProcess* client) {
    if (client) notificationManagers.append(client);
}

void CvDataConflict::removeNotificationManager(CvManagedProcess* client) {
    for (size_t i = notificationManagers.entries(); i-- > 0;)
        if (notificationManagers.at(i) == client) notificationManagers.removeAt(i);
}

void CvDataConflict::clearDependData(CvManagedProcess* owner) {
    if (!notificationManagers.isEmpty()) {
        for (RWCollectable* item : loadDepends.items()) {
            auto* load = static_cast<CvDataDepend*>(item);
            if (load->owner() != owner) continue;
            const RWEString text = load->cData();
            // A copy: a client's send must not disturb the walk over the clients.
            const std::vector<RWCollectable*> clients = notificationManagers.items();
            for (RWCollectable* client : clients) static_cast<CvManagedProcess*>(client)->send(text);
        }
    }
    removeOwned(reportDepends, owner);
    removeOwned(loadDepends, owner);
}

int CvDataConflict::clearAll() {
    const int had = reportDepends.isEmpty() && loadDepends.isEmpty() ? 0 : 1;
    reportDepends.clearAndDestroy();
    loadDepends.clearAndDestroy();
    return had;
}

void CvDataConflict::forgetOwner(CvManagedProcess* owner) {
    removeNotificationManager(owner);
    removeOwned(reportDepends, owner);
    removeOwned(loadDepends, owner);
}

void CvDataConflict::removeOwned(RWESortedVector& list, CvManagedProcess* owner) {
    for (size_t i = list.entries(); i-- > 0;) {
        auto* entry = static_cast<CvDataDepend*>(list.at(i));
        if (entry->owner() != owner) continue;
        list.removeAt(i);
        delete entry;
    }
}

// ---- CvConnectionId ----

CvConnectionId::~CvConnectionId() = default;

int CvConnectionId::compareTo(const RWCollectable* other) const {
    auto* that = dynamic_cast<const CvConnectionId*>(other);
    if (!that) return RWCollectable::compareTo(other);
    if (_sessionId != that->_sessionId) return _sessionId < that->_sessionId ? -1 : 1;
    if (_serialNumber != that->_serialNumber) return _serialNumber < that->_serialNumber ? -1 : 1;
    return 0;
}

bool CvConnectionId::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const CvConnectionId*>(other) && compareTo(other) == 0;
}

unsigned CvConnectionId::hash() const {
    return static_cast<unsigned>(_sessionId) + static_cast<unsigned>(_serialNumber);
}

RWEString CvConnectionId::description() const {
    return RWEString(_sessionId) + "/" + RWEString(_serialNumber);
}

RWEString CvConnectionId::terminateSql() const {
    // Only the two integers enter the text. A client names its own session; the backend
    // must match both numbers and belong to this role and database, and never be the one
    // that runs the statement, so that no client can end another's session.
    return "select count(pg_terminate_backend(pid)) from pg_stat_activity where pid = " +
           RWEString(_sessionId) + " and extract(epoch from backend_start)::bigint = " +
           RWEString(_serialNumber) +
           " and usename = current_user and datname = current_database()"
           " and pid <> pg_backend_pid()";
}

void CvConnectionId::terminate(CvTaskController& controller) {
    std::unique_ptr<CvXMLElement> reply(
        controller.runQuery(DSConnection::dataServerQuery(terminateSql(), 0, nullptr)));
}

// ---- CvPMSchedule ----

CvPMSchedule::~CvPMSchedule() = default;

RWEString CvPMSchedule::killSql(int taskId) {
    return "INSERT INTO schedule (schedule_id, job_type, start_time, period, frequency, "
           "admin_task, sched_fk) VALUES (nextval('schedule_seq'), 1, localtimestamp(0), 'I', "
           "1, 4, " +
           RWEString(taskId, RWEString::formatInt) + ")";
}

void CvPMSchedule::kill(int taskId) {
    std::unique_ptr<CvXMLElement> reply(
        dsConnection.runQuery(DSConnection::dataServerQuery(killSql(taskId), 0, nullptr)));
}
