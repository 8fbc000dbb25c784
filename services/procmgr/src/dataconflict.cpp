#include "procmgr/dataconflict.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kit/sync.h"
#include "kitext/exception.h"
#include "loggedtext.h"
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

namespace {

// A closed range in whole seconds.
struct Span {
    int64_t start;
    int64_t end;
};

Span spanOf(const CvDataDepend& d) {
    return {static_cast<int64_t>(d.start().seconds()), static_cast<int64_t>(d.end().seconds())};
}

// For each query (a range and the index of its count), adds to its count the number of
// the ranges it overlaps: range.start <= query.end and query.start <= range.end. A sweep
// over the queries by their end with the ranges entered by their start, counted in a
// Fenwick tree over the ranges' ends: (ranges + queries) x log(ranges).
void countOverlaps(std::vector<Span> ranges, std::vector<std::pair<Span, size_t>> queries,
                   std::vector<int64_t>& counts) {
    if (ranges.empty() || queries.empty()) return;
    std::sort(ranges.begin(), ranges.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    std::sort(queries.begin(), queries.end(),
              [](const auto& a, const auto& b) { return a.first.end < b.first.end; });
    std::vector<int64_t> ends;
    ends.reserve(ranges.size());
    for (const Span& r : ranges) ends.push_back(r.end);
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    const auto rankOf = [&ends](int64_t value) {
        return static_cast<size_t>(std::lower_bound(ends.begin(), ends.end(), value) -
                                   ends.begin());
    };
    std::vector<int64_t> tree(ends.size() + 1, 0);  // Fenwick, 1-based
    size_t next = 0;
    int64_t entered = 0;
    for (const auto& [query, index] : queries) {
        for (; next < ranges.size() && ranges[next].start <= query.end; ++next, ++entered)
            for (size_t i = rankOf(ranges[next].end) + 1; i < tree.size(); i += i & (~i + 1))
                ++tree[i];
        // The entered ranges that end before the query starts do not overlap it.
        int64_t before = 0;
        for (size_t i = rankOf(query.start); i > 0; i -= i & (~i + 1)) before += tree[i];
        counts[index] += entered - before;
    }
}

// The pairs of `mine` (one owner's entries on one key) with `others` (the other kind's
// entries on that key) that overlap, the sources agreeing (-1 on either side matches
// any); each other entry's count of pairs in `counts`.
int64_t countPairs(const std::vector<CvDataDepend*>& mine, const std::vector<CvDataDepend*>& others,
                   std::vector<int64_t>& counts) {
    counts.assign(others.size(), 0);
    if (mine.empty() || others.empty()) return 0;
    int64_t total = 0;
    if (mine.size() * others.size() <= 64) {
        // The pairs one by one, as overlap() has them (the keys are equal).
        for (size_t j = 0; j < others.size(); ++j) {
            const int source = others[j]->loaderSourceId();
            const Span span = spanOf(*others[j]);
            for (CvDataDepend* m : mine) {
                const int own = m->loaderSourceId();
                if (own != -1 && source != -1 && own != source) continue;
                const Span mineSpan = spanOf(*m);
                if (span.end >= mineSpan.start && mineSpan.end >= span.start) ++counts[j];
            }
        }
    } else {
        // Another entry of source -1 meets all of mine; one of source s those of -1 and s.
        std::vector<Span> all;
        std::unordered_map<int, std::vector<Span>> bySource;
        for (CvDataDepend* m : mine) {
            all.push_back(spanOf(*m));
            bySource[m->loaderSourceId()].push_back(all.back());
        }
        std::vector<std::pair<Span, size_t>> againstAll, againstAny;
        std::unordered_map<int, std::vector<std::pair<Span, size_t>>> againstSource;
        for (size_t j = 0; j < others.size(); ++j) {
            const int source = others[j]->loaderSourceId();
            const Span span = spanOf(*others[j]);
            if (source == -1) {
                againstAll.emplace_back(span, j);
            } else {
                againstAny.emplace_back(span, j);
                againstSource[source].emplace_back(span, j);
            }
        }
        countOverlaps(std::move(all), std::move(againstAll), counts);
        if (auto any = bySource.find(-1); any != bySource.end())
            countOverlaps(std::move(any->second), std::move(againstAny), counts);
        for (auto& [source, queries] : againstSource)
            if (source != -1)
                if (auto same = bySource.find(source); same != bySource.end())
                    countOverlaps(same->second, std::move(queries), counts);
    }
    for (int64_t c : counts) total += c;
    return total;
}

int clampedCount(int64_t count) {
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

}  // namespace

CvDataConflict::CvDataConflict(CvTaskController& controller) : taskController(controller) {}

CvDataConflict::~CvDataConflict() {
    clearAll();
}

CvDataConflict::Bucket* CvDataConflict::bucketOf(const RWEString& key) {
    // The index is made as large as the bound lets it grow (up to the default bound) with
    // its first key: growing it later would rehash every key at once, holding cvpm's loop
    // for a while at millions of keys.
    if (byKey.bucket_count() < 16) byKey.reserve(std::min(total, kDefaultTotalLimit));
    // Elements of an unordered map keep their addresses while the map grows.
    return &byKey[key.str()];
}

CvDataConflict::Owned& CvDataConflict::ownedOf(CvManagedProcess* owner) {
    const auto [found, made] = owners.try_emplace(owner);
    if (made) found->second.pid = owner ? owner->pid() : -1;
    if (found->second.pid > 0) ++byProcess[found->second.pid];
    return found->second;
}

void CvDataConflict::addReportDataDepend(CvManagedProcess* owner, int taskId, int loaderSourceId,
                                         RWEString key, RWTime start, RWTime end) {
    if (conflictTrace.isSet())
        traceLine("ADDING REPT DATA DEPEND: " + RWEString(taskId) + "," + procmgr::loggedText(key) + ", " +
                  RWEString(loaderSourceId) + ", " + timeText(start, "%Y/%m/%d %H:%M:%S") + ", " +
                  timeText(end, "%Y/%m/%d %H:%M:%S"));
    Bucket* bucket = bucketOf(key);
    Owned& owned = ownedOf(owner);
    owned.reports.emplace_back(owner, taskId, loaderSourceId, std::move(key), start, end);
    owned.reportBuckets.push_back(bucket);
    bucket->reports.push_back(&owned.reports.back());
    ++reportCount;
}

void CvDataConflict::addLoadDataDepend(CvManagedProcess* owner, int loaderSourceId, RWEString key,
                                       RWTime start, RWTime end) {
    if (conflictTrace.isSet())
        traceLine("ADDING LOAD DATA DEPEND: " + procmgr::loggedText(key) + ", " + RWEString(loaderSourceId) + ", " +
                  timeText(start, "%Y/%m/%d %H:%M:%S") + ", " +
                  timeText(end, "%Y/%m/%d %H:%M:%S"));
    Bucket* bucket = bucketOf(key);
    Owned& owned = ownedOf(owner);
    owned.loads.emplace_back(owner, loaderSourceId, std::move(key), start, end);
    owned.loadBuckets.push_back(bucket);
    bucket->loads.push_back(&owned.loads.back());
    ++loadCount;
}

int64_t CvDataConflict::check(std::vector<Placed> mine, bool mineAreReports,
                              std::vector<CvDataDepend*>* overlapped) {
    // The owner's entries by key (their buckets), then each key's against the other kind.
    std::sort(mine.begin(), mine.end(), [](const Placed& a, const Placed& b) {
        return std::less<Bucket*>()(a.first, b.first);
    });
    int64_t total = 0;
    std::vector<CvDataDepend*> group;
    std::vector<int64_t> counts;
    for (size_t i = 0; i < mine.size();) {
        Bucket* bucket = mine[i].first;
        group.clear();
        for (; i < mine.size() && mine[i].first == bucket; ++i) group.push_back(mine[i].second);
        const std::vector<CvDataDepend*>& others = mineAreReports ? bucket->loads : bucket->reports;
        total += countPairs(group, others, counts);
        if (overlapped)
            for (size_t j = 0; j < others.size(); ++j)
                if (counts[j] > 0) overlapped->push_back(others[j]);
    }
    return total;
}

int CvDataConflict::loadDataDepend(CvManagedProcess* loader) {
    const auto found = owners.find(loader);
    if (found == owners.end()) return 0;
    Owned& owned = found->second;
    std::vector<Placed> mine;
    mine.reserve(owned.loads.size());
    for (size_t i = 0; i < owned.loads.size(); ++i)
        mine.emplace_back(owned.loadBuckets[i], &owned.loads[i]);
    std::vector<CvDataDepend*> overlapped;
    const int64_t count = check(std::move(mine), false, &overlapped);
    std::set<int> tasks;
    for (CvDataDepend* report : overlapped) tasks.insert(report->taskId());
    if (conflictTrace.isSet()) {
        // Each pair on a line, the loads and then the reports in the table's order.
        for (size_t i = 0; i < owned.loads.size(); ++i) {
            CvLoadDataDepend& load = owned.loads[i];
            std::vector<CvDataDepend*> reports = owned.loadBuckets[i]->reports;
            std::stable_sort(reports.begin(), reports.end(), [](CvDataDepend* a, CvDataDepend* b) {
                return std::less<CvManagedProcess*>()(a->owner(), b->owner());
            });
            for (CvDataDepend* report : reports)
                if (load.overlap(*report))
                    traceLine("DATALOAD CONFLICT: RPT(" + procmgr::loggedText(report->cData()) + ") " + "LOAD(" +
                              procmgr::loggedText(load.cData()) + ") " + "STOPTASK(" + RWEString(report->taskId()) +
                              ")");
        }
    }
    for (int task : tasks) taskController.stopTask(task);
    return clampedCount(count);
}

int CvDataConflict::reportDataDepend(CvManagedProcess* report) {
    const auto found = owners.find(report);
    if (found == owners.end()) return 0;
    Owned& owned = found->second;
    std::vector<Placed> mine;
    mine.reserve(owned.reports.size());
    for (size_t i = 0; i < owned.reports.size(); ++i)
        mine.emplace_back(owned.reportBuckets[i], &owned.reports[i]);
    return clampedCount(check(std::move(mine), true, nullptr));
}

namespace {

// The setting's whole number of at least 1, when it is set.
bool entriesSetting(const char* name, size_t& entries) {
    const char* text = std::getenv(name);
    if (!text) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE || value < 1 ||
        value > SIZE_MAX)
        throw CvException(RWEString(name) + " must be a whole number of at least 1: " + text);
    entries = static_cast<size_t>(value);
    return true;
}

}  // namespace

void CvDataConflict::setOwnerLimitFromEnvironment() {
    size_t entries = 0;
    if (entriesSetting("CVPM_MAX_DEPEND_ROWS", entries)) setOwnerLimit(entries);
    if (entriesSetting("CVPM_MAX_DEPEND_TOTAL", entries)) setTotalLimit(entries);
}

size_t CvDataConflict::ownerEntries(CvManagedProcess* owner) const {
    const auto found = owners.find(owner);
    return found == owners.end() ? 0 : found->second.reports.size() + found->second.loads.size();
}

size_t CvDataConflict::processEntries(CvManagedProcess* owner) const {
    const auto found = owners.find(owner);
    const int pid = found != owners.end() ? found->second.pid : owner ? owner->pid() : -1;
    if (pid <= 0) return ownerEntries(owner);
    const auto counted = byProcess.find(pid);
    return counted == byProcess.end() ? 0 : counted->second;
}

void CvDataConflict::addNotificationManager(CvManagedProcess* client) {
    if (client) notificationManagers.append(client);
}

void CvDataConflict::removeNotificationManager(CvManagedProcess* client) {
    for (size_t i = notificationManagers.entries(); i-- > 0;)
        if (notificationManagers.at(i) == client) notificationManagers.removeAt(i);
}

void CvDataConflict::clearDependData(CvManagedProcess* owner) {
    const auto found = owners.find(owner);
    if (found == owners.end()) return;
    if (!notificationManagers.isEmpty()) {
        for (CvLoadDataDepend& load : found->second.loads) {
            const RWEString text = load.cData();
            // A copy: a client's send must not disturb the walk over the clients.
            const std::vector<RWCollectable*> clients = notificationManagers.items();
            for (RWCollectable* client : clients) static_cast<CvManagedProcess*>(client)->send(text);
        }
    }
    // A client's send may have ended an owner: find it again.
    const auto again = owners.find(owner);
    if (again != owners.end()) forget(again);
}

int CvDataConflict::clearAll() {
    const int had = reportCount + loadCount > 0 ? 1 : 0;
    byKey.clear();
    owners.clear();
    byProcess.clear();
    reportCount = 0;
    loadCount = 0;
    return had;
}

void CvDataConflict::forgetOwner(CvManagedProcess* owner) {
    removeNotificationManager(owner);
    const auto found = owners.find(owner);
    if (found != owners.end()) forget(found);
}

void CvDataConflict::forget(std::map<CvManagedProcess*, Owned>::iterator owned) {
    CvManagedProcess* owner = owned->first;
    Owned& entries = owned->second;
    // Each bucket of the owner once: its entries of the owner out in one pass, an empty
    // bucket out of the index.
    std::unordered_set<Bucket*> done;
    const auto leave = [&](Bucket* bucket, const CvDataDepend& entry) {
        if (!done.insert(bucket).second) return;
        const auto theirs = [owner](CvDataDepend* d) { return d->owner() == owner; };
        bucket->reports.erase(
            std::remove_if(bucket->reports.begin(), bucket->reports.end(), theirs),
            bucket->reports.end());
        bucket->loads.erase(std::remove_if(bucket->loads.begin(), bucket->loads.end(), theirs),
                            bucket->loads.end());
        if (bucket->reports.empty() && bucket->loads.empty()) byKey.erase(entry.fullKey().str());
    };
    for (size_t i = 0; i < entries.reports.size(); ++i)
        leave(entries.reportBuckets[i], entries.reports[i]);
    for (size_t i = 0; i < entries.loads.size(); ++i)
        leave(entries.loadBuckets[i], entries.loads[i]);
    reportCount -= entries.reports.size();
    loadCount -= entries.loads.size();
    if (entries.pid > 0) {
        const auto counted = byProcess.find(entries.pid);
        if (counted != byProcess.end()) {
            counted->second -= std::min(counted->second, entries.reports.size() + entries.loads.size());
            if (counted->second == 0) byProcess.erase(counted);
        }
    }
    owners.erase(owned);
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
