#include "procmgr/dataconflict.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kit/sync.h"
#include "kitext/clienttext.h"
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

// ---- the index by key

std::unordered_map<std::string, CvDataConflict::Bucket>& CvDataConflict::KeyIndex::partOf(
    const std::string& key) {
    // The top bits of the hash choose the part; each part's buckets take it modulo a prime.
    return parts[(std::hash<std::string>()(key) >> 58) % kParts];
}

CvDataConflict::Slot* CvDataConflict::KeyIndex::slotOf(const std::string& key) {
    const auto [at, made] = partOf(key).try_emplace(key);
    if (made)
        ++nodes;
    else if (at->second.reports.empty() && at->second.loads.empty())
        --empty;  // a bucket left empty taken again
    return &*at;
}

void CvDataConflict::KeyIndex::emptied(Slot* slot) {
    ++empty;
    if (slot->second.queued) return;
    slot->second.queued = 1;
    queue.push_back(slot);
}

size_t CvDataConflict::KeyIndex::bucketCount() const {
    size_t n = 0;
    for (const auto& part : parts) n += part.bucket_count();
    return n;
}

bool CvDataConflict::KeyIndex::purge(double seconds) {
    const auto begun = std::chrono::steady_clock::now();
    const auto spent = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    };
    for (size_t n = 0; !queue.empty(); ++n) {
        if (n % 256 == 255 && spent() >= seconds) return true;
        Slot* slot = queue.back();
        queue.pop_back();
        slot->second.queued = 0;
        // A key that came again keeps its bucket.
        if (!slot->second.reports.empty() || !slot->second.loads.empty()) continue;
        auto& part = partOf(slot->first);
        part.erase(part.find(slot->first));
        --nodes;
        --empty;
    }
    // Drained: its room goes too (it held a pointer for each bucket left empty).
    if (queue.capacity() > 0) std::vector<Slot*>().swap(queue);
    for (size_t tried = 0; tried < kParts; ++tried) {
        auto& part = parts[next];
        next = (next + 1) % kParts;
        if (part.empty() && part.bucket_count() > 1) {
            std::unordered_map<std::string, Bucket>().swap(part);
            return true;
        }
        if (part.bucket_count() > 4 * part.size() + 64) {
            // To the buckets its keys need: the rehash moves only this part's keys.
            part.rehash(0);
            return true;
        }
    }
    return false;
}

void CvDataConflict::KeyIndex::clear() {
    std::vector<Slot*>().swap(queue);
    for (auto& part : parts) std::unordered_map<std::string, Bucket>().swap(part);
    nodes = 0;
    empty = 0;
}

// ---- the table

CvDataConflict::Slot* CvDataConflict::slotOf(const RWEString& key) {
    return byKey.slotOf(key.str());
}

CvDataConflict::Owned& CvDataConflict::ownedOf(CvManagedProcess* owner) {
    const auto [found, made] = owners.try_emplace(owner);
    if (made) found->second.pid = owner ? owner->pid() : -1;
    if (found->second.pid > 0) ++byProcess[found->second.pid];
    found->second.lastEntry = ++entriesMade;
    return found->second;
}

void CvDataConflict::addReportDataDepend(CvManagedProcess* owner, int taskId, int loaderSourceId,
                                         RWEString key, RWTime start, RWTime end) {
    if (conflictTrace.isSet())
        traceLine("ADDING REPT DATA DEPEND: " + RWEString(taskId) + "," + kitext::loggedText(key) + ", " +
                  RWEString(loaderSourceId) + ", " + timeText(start, "%Y/%m/%d %H:%M:%S") + ", " +
                  timeText(end, "%Y/%m/%d %H:%M:%S"));
    Slot* slot = slotOf(key);
    Owned& owned = ownedOf(owner);
    owned.reports.emplace_back(owner, taskId, loaderSourceId, std::move(key), start, end);
    owned.reportSlots.push_back(slot);
    slot->second.reports.push_back(&owned.reports.back());
    ++reportCount;
}

void CvDataConflict::addLoadDataDepend(CvManagedProcess* owner, int loaderSourceId, RWEString key,
                                       RWTime start, RWTime end) {
    if (conflictTrace.isSet())
        traceLine("ADDING LOAD DATA DEPEND: " + kitext::loggedText(key) + ", " + RWEString(loaderSourceId) + ", " +
                  timeText(start, "%Y/%m/%d %H:%M:%S") + ", " +
                  timeText(end, "%Y/%m/%d %H:%M:%S"));
    Slot* slot = slotOf(key);
    Owned& owned = ownedOf(owner);
    owned.loads.emplace_back(owner, loaderSourceId, std::move(key), start, end);
    owned.loadSlots.push_back(slot);
    slot->second.loads.push_back(&owned.loads.back());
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
        mine.emplace_back(&owned.loadSlots[i]->second, &owned.loads[i]);
    std::vector<CvDataDepend*> overlapped;
    const int64_t count = check(std::move(mine), false, &overlapped);
    std::set<int> tasks;
    for (CvDataDepend* report : overlapped) tasks.insert(report->taskId());
    if (conflictTrace.isSet()) {
        // Each pair on a line, the loads and then the reports in the table's order.
        for (size_t i = 0; i < owned.loads.size(); ++i) {
            CvLoadDataDepend& load = owned.loads[i];
            std::vector<CvDataDepend*> reports = owned.loadSlots[i]->second.reports;
            std::stable_sort(reports.begin(), reports.end(), [](CvDataDepend* a, CvDataDepend* b) {
                return std::less<CvManagedProcess*>()(a->owner(), b->owner());
            });
            for (CvDataDepend* report : reports)
                if (load.overlap(*report))
                    traceLine("DATALOAD CONFLICT: RPT(" + kitext::loggedText(report->cData()) + ") " + "LOAD(" +
                              kitext::loggedText(load.cData()) + ") " + "STOPTASK(" + RWEString(report->taskId()) +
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
        mine.emplace_back(&owned.reportSlots[i]->second, &owned.reports[i]);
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
    if (entriesSetting("CVPM_DEPEND_BATCH_SECONDS", entries)) setBatchSeconds(entries);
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
    freedSinceTrim += reportCount + loadCount;
    byKey.clear();
    owners.clear();
    byProcess.clear();
    arrivals.clear();
    reportCount = 0;
    loadCount = 0;
    return had;
}

void CvDataConflict::forgetOwner(CvManagedProcess* owner) {
    removeNotificationManager(owner);
    refusedRests.erase(owner);
    const auto found = owners.find(owner);
    if (found != owners.end()) forget(found);
    arrivals.erase(owner);
}

void CvDataConflict::forget(OwnerAt owned) {
    arrivals.erase(owned->first);
    dropFrom(owned, 0, 0);
}

namespace {

// Takes the last `count` entries of `owner` out of one kind's entries of a bucket, the
// others kept in their order.
void dropLast(std::vector<CvDataDepend*>& entries, const CvManagedProcess* owner, size_t count) {
    if (count == 0) return;
    size_t from = entries.size();
    for (size_t i = entries.size(); i-- > 0 && count > 0;)
        if (entries[i]->owner() == owner) {
            entries[i] = nullptr;
            from = i;
            --count;
        }
    entries.erase(
        std::remove(entries.begin() + static_cast<std::ptrdiff_t>(from), entries.end(), nullptr),
        entries.end());
}

}  // namespace

void CvDataConflict::dropFrom(OwnerAt owned, size_t reportsFrom, size_t loadsFrom) {
    CvManagedProcess* owner = owned->first;
    Owned& entries = owned->second;
    reportsFrom = std::min(reportsFrom, entries.reports.size());
    loadsFrom = std::min(loadsFrom, entries.loads.size());
    // In arrival order, the order in which the entries, their buckets and the index's
    // elements were made, so that the walks mostly go forward in memory: each bucket first
    // counts the owner's entries that go (its last ones there: both came in arrival order),
    // then loses them when it is first met again. A bucket left empty is the index's to
    // take out later (KeyIndex::purge): taking out a million keys at once would hold the
    // loop.
    for (size_t i = reportsFrom; i < entries.reports.size(); ++i)
        ++entries.reportSlots[i]->second.goingReports;
    for (size_t i = loadsFrom; i < entries.loads.size(); ++i)
        ++entries.loadSlots[i]->second.goingLoads;
    const auto leave = [&](Slot* slot) {
        Bucket& bucket = slot->second;
        if (bucket.goingReports == 0 && bucket.goingLoads == 0) return;
        dropLast(bucket.reports, owner, bucket.goingReports);
        dropLast(bucket.loads, owner, bucket.goingLoads);
        bucket.goingReports = 0;
        bucket.goingLoads = 0;
        if (bucket.reports.empty() && bucket.loads.empty()) byKey.emptied(slot);
    };
    for (size_t i = reportsFrom; i < entries.reports.size(); ++i) leave(entries.reportSlots[i]);
    for (size_t i = loadsFrom; i < entries.loads.size(); ++i) leave(entries.loadSlots[i]);
    const size_t dropped =
        (entries.reports.size() - reportsFrom) + (entries.loads.size() - loadsFrom);
    reportCount -= entries.reports.size() - reportsFrom;
    loadCount -= entries.loads.size() - loadsFrom;
    entries.reports.erase(entries.reports.begin() + static_cast<std::ptrdiff_t>(reportsFrom),
                          entries.reports.end());
    entries.reportSlots.resize(reportsFrom);
    entries.loads.erase(entries.loads.begin() + static_cast<std::ptrdiff_t>(loadsFrom),
                        entries.loads.end());
    entries.loadSlots.resize(loadsFrom);
    if (entries.pid > 0) {
        const auto counted = byProcess.find(entries.pid);
        if (counted != byProcess.end()) {
            counted->second -= std::min(counted->second, dropped);
            if (counted->second == 0) byProcess.erase(counted);
        }
    }
    freedSinceTrim += dropped;
    if (entries.reports.empty() && entries.loads.empty()) owners.erase(owned);
}

// ---- tables sent in batches

void CvDataConflict::batchArrives(CvManagedProcess* owner) {
    if (arrivals.count(owner)) return;
    Arrival& arrival = arrivals[owner];
    const auto found = owners.find(owner);
    if (found != owners.end()) {
        arrival.reportsFrom = found->second.reports.size();
        arrival.loadsFrom = found->second.loads.size();
    }
}

void CvDataConflict::batchTaken(CvManagedProcess* owner, bool last, double now) {
    if (last) {
        arrivals.erase(owner);
        return;
    }
    const auto found = arrivals.find(owner);
    if (found == arrivals.end()) return;
    if (found->second.firstBatch < 0) found->second.firstBatch = now;
    found->second.lastBatch = now;
}

void CvDataConflict::refuseTable(CvManagedProcess* owner, const RWEString& rest) {
    const auto arrival = arrivals.find(owner);
    if (arrival != arrivals.end()) {
        const Arrival from = arrival->second;
        arrivals.erase(arrival);
        const auto found = owners.find(owner);
        if (found != owners.end()) dropFrom(found, from.reportsFrom, from.loadsFrom);
    }
    if (!rest.isNull()) refusedRests[owner] = rest;
}

RWEString CvDataConflict::refusedTable(CvManagedProcess* owner) const {
    const auto found = refusedRests.find(owner);
    return found == refusedRests.end() ? RWEString() : found->second;
}

void CvDataConflict::endRefusedTable(CvManagedProcess* owner) {
    refusedRests.erase(owner);
}

void CvDataConflict::dropArriving(CvManagedProcess* owner, const RWEString& why) {
    const size_t held = ownerEntries(owner);
    refuseTable(owner, why);
    if (owner)
        owner->log("dropped data dependencies of " + owner->CvManagedProcess::name() + " (" +
                   RWEString(std::to_string(held - ownerEntries(owner)).c_str()) +
                   " entries): " + why + "\n");
}

size_t CvDataConflict::arrivingEntries(CvManagedProcess* owner, const Arrival& arrival) const {
    const auto found = owners.find(owner);
    if (found == owners.end()) return 0;
    const Owned& held = found->second;
    return (held.reports.size() - std::min(held.reports.size(), arrival.reportsFrom)) +
           (held.loads.size() - std::min(held.loads.size(), arrival.loadsFrom));
}

double CvDataConflict::tableLife(CvManagedProcess* owner) const {
    const auto arrival = arrivals.find(owner);
    if (arrival == arrivals.end()) return 0;
    // A sender that makes no more than a batch's progress in a batch's wait loses its table
    // however often it sends; an honest one sends its batches one after another.
    const double batches = static_cast<double>(arrivingEntries(owner, arrival->second)) /
                           static_cast<double>(rowsOfBatch);
    return static_cast<double>(batchWait) * (1 + batches);
}

size_t CvDataConflict::dropStalledTables(double now) {
    std::vector<std::pair<CvManagedProcess*, RWEString>> stalled;
    for (const auto& [owner, arrival] : arrivals) {
        const bool quiet = now - arrival.lastBatch >= static_cast<double>(batchWait);
        const double life = tableLife(owner);
        const bool old = arrival.firstBatch >= 0 && now - arrival.firstBatch >= life;
        if (!quiet && !old) continue;
        // A batch that came whole and waits for its turn of the pass has come.
        const CvProcessConnection* connection = owner ? owner->connection() : nullptr;
        if (connection && connection->tableWaitingSince() != 0) continue;
        stalled.emplace_back(
            owner, quiet ? RWEString::format("Data dependency table dropped: no batch of it came "
                                             "within %zu s (CVPM_DEPEND_BATCH_SECONDS)",
                                             batchWait)
                         : RWEString::format(
                               "Data dependency table dropped: it did not end within %.0f s of "
                               "its first batch (CVPM_DEPEND_BATCH_SECONDS, and as much again "
                               "for each %zu entries it holds)",
                               life, rowsOfBatch));
    }
    for (const auto& [owner, why] : stalled) dropArriving(owner, why);
    return stalled.size();
}

RWEString CvDataConflict::makeRoom(CvManagedProcess* owner, size_t sent) {
    const size_t all = entries();
    if (sent <= total - std::min(all, total)) return RWEString();
    // A process is known by its pid, an owner without one by itself.
    const auto processOf = [](CvManagedProcess* o, int pid) {
        return pid > 0 ? static_cast<intptr_t>(pid)
                       : -static_cast<intptr_t>(reinterpret_cast<uintptr_t>(o));
    };
    const auto found = owners.find(owner);
    const int ownPid = found != owners.end() ? found->second.pid : owner ? owner->pid() : -1;
    const intptr_t me = processOf(owner, ownPid);
    // What each process holds, how recently it gained an entry, and its tables still
    // arriving (their entries and owners).
    struct Holding {
        size_t entries = 0;
        uint64_t lastEntry = 0;
        std::vector<std::pair<size_t, CvManagedProcess*>> arriving;
    };
    std::map<intptr_t, Holding> holdings;
    for (const auto& [o, held] : owners) {
        Holding& h = holdings[processOf(o, held.pid)];
        h.entries += held.reports.size() + held.loads.size();
        h.lastEntry = std::max(h.lastEntry, held.lastEntry);
    }
    for (const auto& [o, arrival] : arrivals) {
        const size_t n = arrivingEntries(o, arrival);
        if (n > 0) holdings[processOf(o, owners.find(o)->second.pid)].arriving.emplace_back(n, o);
    }
    const size_t processes = holdings.size() + (holdings.count(me) ? 0 : 1);
    const size_t mine = holdings.count(me) ? holdings[me].entries : 0;
    const size_t share = total / processes;
    // Past its share the owner's process gives way itself; it may always take one batch,
    // within the total, however many processes share it.
    const size_t allowed = std::min(total, std::max(share, rowsOfBatch));
    const RWEString over = RWEString::format(
        "Too many data dependencies: %zu held by all clients and %zu more sent, more than %zu in "
        "all (CVPM_MAX_DEPEND_TOTAL), and ",
        all, sent, total);
    if (sent > allowed || mine > allowed - sent)
        return over + RWEString::format(
                          allowed == share
                              ? "this process would hold %zu, more than its share of %zu (the "
                                "total over %zu processes)"
                              : "this process would hold %zu, more than its share of %zu (a "
                                "batch within the total; the total over %zu processes is less)",
                          mine + sent, allowed, processes);
    // Which tables give way, each turn one: first found, then dropped, so that none goes
    // when they would not make room.
    for (auto& [process, h] : holdings)
        std::sort(h.arriving.begin(), h.arriving.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<CvManagedProcess*, RWEString>> giving;
    size_t room = total - std::min(all, total);
    while (room < sent) {
        // The process holding the most other than the owner's, past its share with a table
        // still arriving; of two, the one idle longer.
        Holding* most = nullptr;
        for (auto& [process, h] : holdings)
            if (process != me && h.entries > share && !h.arriving.empty() &&
                (!most || h.entries > most->entries ||
                 (h.entries == most->entries && h.lastEntry < most->lastEntry)))
                most = &h;
        if (!most)
            return over + RWEString::format(
                              "the tables still arriving of processes past their share of %zu "
                              "(the total over %zu processes) do not make room",
                              share, processes);
        const auto [n, victim] = most->arriving.back();
        most->arriving.pop_back();
        giving.emplace_back(
            victim, RWEString::format(
                        "Data dependency table dropped: its process held %zu, more than its "
                        "share of %zu (the total over %zu processes), when another's %zu came "
                        "past %zu in all (CVPM_MAX_DEPEND_TOTAL)",
                        most->entries, share, processes, sent, total));
        most->entries -= n;
        room += n;
    }
    for (const auto& [victim, why] : giving) dropArriving(victim, why);
    return RWEString();
}

bool CvDataConflict::giveBackMemory(double now) {
    bool more = false;
    more = byKey.purge(kPurgeSeconds);
    // The heap keeps what was freed in its middle until it is trimmed: once the index has
    // let go of its buckets too.
    if (!more && freedSinceTrim >= kTrimEntries && now - lastTrim >= kTrimSeconds) {
        ::malloc_trim(0);
        freedSinceTrim = 0;
        lastTrim = now;
    }
    return more;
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
