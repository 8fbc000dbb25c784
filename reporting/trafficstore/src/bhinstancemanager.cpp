#include "trafficstore/bhinstancemanager.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory_resource>
#include <new>
#include <ostream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "dictmodel/instances.h"
#include "formula/trending.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/resizehash.h"
#include "kitext/timeaggregation.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportdefs/timetruncator.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "bhrecordindex.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinterval.h"
#include "trafficstore/bulkload.h"
#include "trafficstore/cvinstancefinder.h"
#include "trafficstore/tsinstance.h"
#include "trending/lrdatamanager.h"
#include "trending/lrdbconnection.h"
#include "kit/leadingnumber.h"

namespace {
const char* const periodFormat = "%Y-%m-%d %H";
const char* const hourFormat = "%Y-%m-%d %H:%M:%S";

RWEString num(int v) { return RWEString(v, RWEString::formatInt); }
RWEString dbl(double v) { return RWEString(v, RWEString::formatDouble); }

// Ids are short: compared in line, without a library call.
bool sameId(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The number an id is the decimal text of (as std::to_chars writes it), else kNoNumber.
constexpr int64_t kNoNumber = INT64_MIN;
constexpr int64_t kUnknownNumber = INT64_MIN + 1;
int64_t decimalNumber(std::string_view id) {
    int value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (error != std::errc() || end != id.data() + id.size()) return kNoNumber;
    char digits[16];
    const char* const last = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string_view(digits, static_cast<size_t>(last - digits)) == id ? value : kNoNumber;
}

// The zero time writes as the empty text.
RWEString timeText(const RWTime& t, const char* format) {
    return t.isValid() ? RWEString(t.asString(format)) : RWEString();
}
}  // namespace

CvInstanceFinder::~CvInstanceFinder() = default;

namespace {
// What a walk reads first of the record at a position: the number its id is the decimal text
// of (or kNoNumber), and the interval its last sample went to (null before the first). An
// interval lives as long as its record and its start never changes, so a sample of the same
// period start goes to it whatever the record was given since: the walk finds it without
// reading the record.
struct RecordEntry {
    int64_t number;
    BHInterval* last;
};

// Brings the interval and samples a walk reaches `kAhead` positions later into the cache: the
// address comes from the array walked in order, so no read waits on another. Nothing is
// changed. Forced inline: a separate function that only reads counts as free of effects, and
// its calls would be dropped.
constexpr size_t kAhead = 8;
__attribute__((always_inline)) inline void readAhead(const RecordEntry* entries, size_t at, size_t n) {
    if (at + kAhead >= n) return;
    if (const char* interval = reinterpret_cast<const char*>(entries[at + kAhead].last)) {
        // The interval and, made right after it, its samples.
        __builtin_prefetch(interval);
        __builtin_prefetch(interval + 64);
        __builtin_prefetch(interval + 128);
        __builtin_prefetch(interval + 191);
    }
}

// The records of one manager and everything they hold (their intervals and the intervals'
// samples) in the store's memory, handed out in order and released as a whole with the store:
// no allocation and no free of its own per record, interval or sample window, and a record
// lies beside its interval and samples, in the order a walk meets them again at the next
// time stamp. Records are destroyed with the store in the order they were made; each keeps
// its address for good.
class RecordStore {
  public:
    RecordStore() = default;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;
    ~RecordStore() {
        for (BHInstance* record : _records) record->~BHInstance();
    }

    BHInstance* make(const RWEString& id, const RWEString& fullKey, BusyHourDeterminerDef* def) {
        // Room first, so that a record made is always listed (and destroyed).
        if (_records.size() == _records.capacity()) _records.reserve(std::max<size_t>(64, 2 * _records.size()));
        void* place = _memory.allocate(sizeof(BHInstance), alignof(BHInstance));
        auto* record = new (place) BHInstance(id, fullKey, def, &_memory);
        _records.push_back(record);
        return record;
    }

    size_t size() const { return _records.size(); }
    BHInstance* operator[](size_t i) const { return _records[i]; }
    BHInstance* const* data() const { return _records.data(); }
    std::vector<BHInstance*>::const_iterator begin() const { return _records.begin(); }
    std::vector<BHInstance*>::const_iterator end() const { return _records.end(); }

  private:
    // The first chunk of the memory; each further one is larger.
    static constexpr size_t kMemoryChunk = 16384;
    // Declared first: released after every record is destroyed.
    std::pmr::monotonic_buffer_resource _memory{kMemoryChunk};
    std::vector<BHInstance*> _records;
};
}  // namespace

struct BHInstanceManager::Tables {
    Tables(PRContextManagerHandle h, BusyHourDeterminerDef d, CvTimeAggregation a, RWEString b)
        : handle(std::move(h)), def(std::move(d)), aggregation(a), brokenEntityId(std::move(b)) {}
    ~Tables() { brokenPeriods.clearAndDestroy(); }

    PRContextManagerBasic* dictionary() const { return handle.getBody(); }

    // Each interval of the text forms (record id, period text, interval); zero starts skipped.
    template <class F>
    void eachWrittenInterval(F f) const {
        for (const auto& record : records) {
            const RWEString id = record->instanceId();
            for (int i = 0; i < record->intervals(); ++i) {
                const BHInterval* interval = record->interval(i);
                if (interval->start().isValid()) f(id, timeText(interval->start(), periodFormat), *interval);
            }
        }
    }

    std::string_view keyAt(size_t position) const { return records[position]->view(); }

    BHInstance* find(std::string_view id) const {
        const size_t at = index.find(id, [this](size_t p) { return keyAt(p); });
        return at != Index::npos ? records[at] : nullptr;
    }

    // The same as rankAt() for the record of the decimal text of instanceId, found in the
    // index or made. Kept out of line: the walk's way past it stays short.
    __attribute__((noinline)) void rankFound(int instanceId, const RWTime& periodStart, const RWTime& hour,
                                             double value, double nhValue) {
        char digits[16];
        const char* const end = std::to_chars(digits, digits + sizeof digits, instanceId).ptr;
        const RWEString id(RWCString(std::string_view(digits, static_cast<size_t>(end - digits))));
        findOrMake(id, RWEString(), instanceId);
        rankAt(next - 1, periodStart, hour, value, nhValue);
    }

    // The sample ranked into the record at position `at` (and noted as its last).
    void rankAt(size_t at, const RWTime& periodStart, const RWTime& hour, double value, double nhValue) {
        RecordEntry& entry = entries[at];
        if (entry.last != nullptr && entry.last->start() == periodStart)
            entry.last->offer(hour, value, nhValue);
        else
            rankElsewhere(at, periodStart, hour, value, nhValue);
    }

    // The same for a sample of another period than the record's last one. Out of line, as
    // rankFound().
    __attribute__((noinline)) void rankElsewhere(size_t at, const RWTime& periodStart, const RWTime& hour,
                                                 double value, double nhValue) {
        BHInstance* record = records[at];
        record->accumulate(periodStart, hour, value, nhValue);
        // A walk's periods come in ascending order: the latest is the one, as a rule.
        BHInterval* latest = record->latestInterval();
        entries[at].last = latest->start() == periodStart ? latest : record->getInterval(periodStart);
    }

    // The record of the id, made when there is none yet. The rows of a walk usually come in
    // the same instance order at every time stamp: the record after the one asked for last
    // is tried before the index.
    // `number` is the one the id is the decimal text of, when known (else it is worked out
    // for a record made).
    BHInstance* findOrMake(const RWEString& id, const RWEString& fullKey, int64_t number = kUnknownNumber) {
        const std::string_view key = id.view();
        const size_t n = records.size();
        if (next < n && sameId(keyAt(next), key)) {
            readAhead(entries.data(), next, n);
            return records[next++];
        }
        const uint64_t hash = Index::hashOf(key);
        size_t at = index.find(key, hash, [this](size_t p) { return keyAt(p); });
        if (at == Index::npos) {
            at = records.size();
            // Room first: a record made is always numbered as well.
            if (entries.size() == entries.capacity()) entries.reserve(std::max<size_t>(64, 2 * entries.size()));
            records.make(id, fullKey, &def);
            entries.push_back({number != kUnknownNumber ? number : decimalNumber(key), nullptr});
            index.insert(hash, at);
        }
        next = at + 1;
        return records[at];
    }

    PRContextManagerHandle handle;
    BusyHourDeterminerDef def;
    CvTimeAggregation aggregation;
    RWEString brokenEntityId;
    // The records in the order they were made, indexed by their ids.
    RecordStore records;
    using Index = BHRecordIndex<>;
    Index index;
    // Per record (same positions).
    std::vector<RecordEntry> entries;
    size_t next = 0;  // the position after the record asked for last
    RWEResizeHashTable brokenPeriods{61, 2};
    std::unordered_map<int, std::unique_ptr<BHInstanceTimes>> instanceTimes;
};

BHInstanceManager::BHInstanceManager(PRContextManagerHandle handle, BusyHourDeterminerDef def,
                                     CvTimeAggregation aggregation, RWEString brokenEntityId)
    : _t(std::make_unique<Tables>(std::move(handle), std::move(def), aggregation,
                                  std::move(brokenEntityId))) {}

BHInstanceManager::~BHInstanceManager() = default;

void BHInstanceManager::trace(const char* function, const RWEString& message) const {
    if (_logUser != nullptr)
        CvTraceStatic::output(function, message.data(), _logUser->errorStream());
    else
        CvTraceStatic::output(function, message.data());
}

void BHInstanceManager::accumulate(const BHData& sample) {
    _t->findOrMake(sample.instanceId, sample.keyText);
    _t->rankAt(_t->next - 1, sample.periodStart, sample.hour, sample.value, sample.nhValue);
}

void BHInstanceManager::accumulate(int instanceId, const RWTime& periodStart, const RWTime& hour, double value,
                                   double nhValue) {
    Tables& t = *_t;
    const size_t at = t.next;
    const size_t n = t.entries.size();
    if (at < n && t.entries[at].number == instanceId) {
        readAhead(t.entries.data(), at, n);
        t.next = at + 1;
        t.rankAt(at, periodStart, hour, value, nhValue);
        return;
    }
    t.rankFound(instanceId, periodStart, hour, value, nhValue);
}

void BHInstanceManager::accumulate(BHInstanceManager* finer) {
    if (finer == nullptr || finer == this) return;
    TruncateToPeriod truncator(_t->aggregation);
    for (const auto& other : finer->_t->records) {
        _t->findOrMake(other->instanceId(), other->fullKey())->accumulate(other, &truncator);
    }
}

int BHInstanceManager::instances() const { return static_cast<int>(_t->records.size()); }

BHInstance* BHInstanceManager::busyHourInstance(const RWEString& instanceId) const {
    return _t->find(instanceId.view());
}

BHInstance* BHInstanceManager::getBusyHours(const RWEString& instanceId, CvInstanceFinder* finder) const {
    if (finder == nullptr) return nullptr;
    const int ancestor = finder->parentInstance(rwLeadingInt(instanceId.data()), clusterEntityId());
    return busyHourInstance(num(ancestor));
}

DoubleValue BHInstanceManager::nHighBusyHour(const RWTime& periodStart, int instanceId, int n,
                                             int maxFilter, double factor) const {
    BHInstance* record = busyHourInstance(num(instanceId));
    BHInterval* interval = record != nullptr ? record->getInterval(periodStart) : nullptr;
    return interval != nullptr ? interval->nHigh(n, maxFilter, factor) : DoubleValue();
}

void BHInstanceManager::filterPercentile(int p) {
    for (const auto& record : _t->records)
        for (int i = 0; i < record->intervals(); ++i) record->interval(i)->filterPercentile(p);
}

void BHInstanceManager::normalizeNHigh(int n, int maxFilter, double factor) {
    for (const auto& record : _t->records)
        for (int i = 0; i < record->intervals(); ++i)
            record->interval(i)->normalizeNHigh(n, maxFilter, factor);
}

void BHInstanceManager::brokenPeriod(const RWEString& instanceId, const RWTime& periodStart) {
    PRContextManagerBasic* dictionary = _t->dictionary();
    PREntityInstance* inst = dictionary != nullptr ? dictionary->entityInstance(instanceId) : nullptr;
    if (inst == nullptr) {
        RWEString message("No entity instance found for busy hour brokenPeriod instanceId: ");
        message += instanceId;
        throw CvException(message);
    }
    PREntityInstance* anc = inst->parentEntityInstance(_t->brokenEntityId);
    if (anc == nullptr) {
        RWEString message("No parent \"");
        message += _t->brokenEntityId;
        message += "\" instance found for busy hour brokenPeriod instanceId: ";
        message += instanceId;
        throw CvException(message);
    }
    auto key = std::make_unique<TSInstance>(rwLeadingInt(anc->id().data()), periodStart, RWEString());
    if (_t->brokenPeriods.find(key.get()) == nullptr) _t->brokenPeriods.insert(key.release());
}

int BHInstanceManager::periodIsValid(int ancestorId, const RWTime& periodStart) const {
    const TSInstance key(ancestorId, periodStart, RWEString());
    return _t->brokenPeriods.find(&key) != nullptr ? 0 : 1;
}

RWEString BHInstanceManager::brokenEntityId() const { return _t->brokenEntityId; }

void BHInstanceManager::collateTimesForEntity(const RWEString& entityId) {
    const char* fn = "BHInstanceManager::collateTimesForEntity()";
    RWEString start("Collating times for entity (id = ");
    start += entityId;
    start += ").\n";
    trace(fn, start);
    PRContextManagerBasic* dictionary = _t->dictionary();
    const int hours = _t->def.numberOfHours;
    for (const auto& record : _t->records) {
        const RWEString id = record->instanceId();
        PREntityInstance* inst = dictionary != nullptr ? dictionary->entityInstance(id) : nullptr;
        if (inst == nullptr) {
            RWEString message("No entity instance found to match Id=\"");
            message += id;
            message += "\" during busy hour determination (collateTimesForEntity).";
            throw CvException(message);
        }
        PREntityInstance* anc = inst->parentEntityInstance(entityId);
        if (anc == nullptr) {
            RWEString message("No parent \"");
            message += entityId;
            message += "\" instance found for busy hour collateTimesForEntity instanceId: ";
            message += id;
            throw CvException(message);
        }
        BHInstanceTimes* times = getInstanceTimes(rwLeadingInt(anc->id().data()));
        for (int i = 0; i < record->intervals(); ++i)
            for (int n = 0; n < hours; ++n) times->addTime(record->interval(i)->getNthBusiestHour(n));
    }
    trace(fn, RWEString("Collation complete."));
}

BHInstanceTimes* BHInstanceManager::getInstanceTimes(int ancestorId) {
    auto& slot = _t->instanceTimes[ancestorId];
    if (!slot) slot = std::make_unique<BHInstanceTimes>(ancestorId);
    return slot.get();
}

int BHInstanceManager::clusterEntityId() const { return rwLeadingInt(_t->def.clusterEntityId.data()); }

CvTimeAggregation BHInstanceManager::timeAggregation() const { return _t->aggregation; }

double BHInstanceManager::totalValue() const {
    double sum = 0.0;
    for (const auto& record : _t->records) sum += record->meanValue();
    return sum;
}

void BHInstanceManager::collectInto(RWCollection& out) const {
    std::vector<BHInstance*> sorted;
    sorted.reserve(_t->records.size());
    for (BHInstance* record : _t->records) sorted.push_back(record);
    std::stable_sort(sorted.begin(), sorted.end(), [](const BHInstance* a, const BHInstance* b) {
        return a->fullKey().view() < b->fullKey().view();
    });
    for (BHInstance* record : sorted) out.insert(record);
}

void BHInstanceManager::snatchBHInstances(RWCollection& out) const {
    for (BHInstance* record : _t->records) out.insert(record);
}

void BHInstanceManager::getAllInstances(RWCollection& out, const RWEString& entity) const {
    if (PRContextManagerBasic* dictionary = _t->dictionary()) dictionary->getAllInstances(out, entity);
}

void BHInstanceManager::translateInstances(RWCollection& out, RWIterator& it) const {
    if (PRContextManagerBasic* dictionary = _t->dictionary()) dictionary->translateInstances(out, it);
}

RWEString BHInstanceManager::asString() const {
    const BusyHourDeterminerDef& d = _t->def;
    RWEString out("<BHDEF>");
    for (const RWEString* field : {&d.Id, &d.clusterEntityId, &d.entityId, &d.expressionString}) {
        out += *field;
        out += "\t";
    }
    out += num(d.startFromNth);
    out += "\t";
    out += num(d.numberOfHours);
    out += "\t";
    out += d.storedInTable;
    out += "\t";
    out += d.summaryColumn;
    out += "\t";
    out += d.frequencyColumn;
    out += "</BHDEF>\n";
    const RWEString aggregation = _t->aggregation.toString();
    _t->eachWrittenInterval([&](const RWEString& id, const RWEString& period, const BHInterval& interval) {
        for (int n = 0; n < interval.values(); ++n) {
            out += "<BH>";
            for (const RWEString* field : {&d.Id, &aggregation, &id, &period}) {
                out += *field;
                out += "\t";
            }
            out += num(n + d.startFromNth);
            out += "\t";
            out += timeText(interval.getNthBusiestHour(n), hourFormat);
            out += "\t";
            out += dbl(interval.getNthBusiestValue(n));
            out += "</BH>\n";
        }
    });
    return out;
}

int BHInstanceManager::storeBusyHours(std::ostream& os) const {
    const BusyHourDeterminerDef& d = _t->def;
    os << "<BHDEF>\t" << d.Id << '\t' << d.clusterEntityId << '\t' << d.entityId << '\t'
       << d.expressionString << '\t' << d.startFromNth << '\t' << d.numberOfHours << '\t'
       << d.storedInTable << '\t' << d.summaryColumn << '\t' << d.frequencyColumn << "\t</BHDEF>"
       << std::endl;
    const RWEString aggregation = _t->aggregation.toString();
    _t->eachWrittenInterval([&](const RWEString& id, const RWEString& period, const BHInterval& interval) {
        for (int n = 0; n < d.numberOfHours; ++n) {
            os << "<BH>\t" << d.Id << '\t' << aggregation << '\t' << id << '\t' << period << '\t'
               << n + d.startFromNth << '\t' << timeText(interval.getNthBusiestHour(n), hourFormat) << '\t'
               << interval.getNthBusiestValue(n) << "\t</BH>" << std::endl;
        }
    });
    return os.fail() ? 0 : 1;
}

void BHInstanceManager::dump(std::ostream& os) const {
    const int hours = _t->def.numberOfHours;
    for (const auto& record : _t->records) {
        const RWEString id = record->instanceId();
        for (int i = 0; i < record->intervals(); ++i) {
            const BHInterval* interval = record->interval(i);
            for (int n = 0; n < hours; ++n) {
                os << "BUSY HOUR FOR: " << n << ' ' << id << ", " << interval->start().asString()
                   << " ==> " << interval->getNthBusiestHour(n).asString() << "  "
                   << interval->getNthBusiestValue(n) << std::endl;
            }
        }
    }
}

void BHInstanceManager::doBulkInsert(RWDBConnection& conn, CvInstanceFinder* finder, int) {
    LoadBusyHourTmp loader(conn, 4096);
    const int first = _t->def.startFromNth;
    const int hours = _t->def.numberOfHours;
    const int brokenEntity = rwLeadingInt(_t->brokenEntityId.data());
    long rows = 0;
    for (const auto& record : _t->records) {
        rwServiceCancellation();
        const int id = rwLeadingInt(record->instanceId().data());
        int ancestor = -1;
        if (finder != nullptr && !_t->brokenEntityId.isNull())
            ancestor = finder->parentInstance(id, brokenEntity);
        for (int i = 0; i < record->intervals(); ++i) {
            const BHInterval* interval = record->interval(i);
            if (ancestor >= 0 && periodIsValid(ancestor, interval->start()) == 0) continue;
            for (int rank = first, n = 0; rank < interval->values() && n < hours; ++rank, ++n) {
                loader.addBusyHour(id, interval->getNthBusiestHour(n), rank,
                                   interval->getNthBusiestValue(n));
                ++rows;
            }
        }
    }
    loader.flush();
    if (rows == 0) throw CvException("No data generated in busy hour preprocessing");
}

int BHInstanceManager::storeRawBHData(int taskId, LRDBConnection* conn, int count, LRDataManager* data,
                                      LRData::LRDataCalculator calculator) {
    const char* fn = "BHInstanceManager::storeRawBHData";
    const bool dev = cvDevelopment();
    trace(fn, RWEString("Entering storeRawBHData"));
    TruncateToPeriod toDay{CvTimeAggregation(TimeAggDay)};
    CvExpFunctionFingerprint* fingerprint = conn != nullptr ? conn->fingerprint() : nullptr;
    const RWEString fpKey = fingerprint != nullptr ? fingerprint->key() : RWEString();
    for (const auto& record : _t->records) {
        const RWEString id = record->instanceId();
        const int instanceId = rwLeadingInt(id.data());
        LRDataKey key(fpKey, instanceId);
        if (dev) trace(fn, RWEString("Attempting to create new LRData"));
        if (LRData* existing = data->getLRData(&key)) {
            if (dev) {
                RWEString message("Already got LRData ");
                message += existing->asString();
                trace(fn, message);
            }
            continue;
        }
        auto* lr = new LRData(key);
        if (dev) {
            RWEString message("New LRData FP '");
            message += record->fullKey();
            message += "' instance value'";
            message += id;
            message += "'";
            trace(fn, message);
        }
        data->insertLRData(lr);
        for (int n = 0; n < count; ++n) {
            if (record->valueIsNull(0, n) != 0) continue;
            const double y = record->value(0, n);
            if (!std::isfinite(y)) continue;  // would poison the sums
            const RWTime day = toDay.truncateTime(record->time(0, n));
            if (calculator == LRData::RawToDatabase)
                conn->storeRawBHData(taskId, instanceId, record->fullKey(), day, y);
            const double x = static_cast<double>(day.posix());
            lr->numProcessedDataPoints += 1;
            lr->sigmaX += x;
            lr->sigmaY += y;
            lr->sigmaX2 += x * x;
            lr->sigmaY2 += y * y;
            lr->sigmaXY += x * y;
        }
        lr->calculate();
        if (dev) {
            LRData* again = data->getLRData(&key);
            trace(fn, again != nullptr ? again->asString() : RWEString("Failed to get the LRData"));
        }
    }
    return 1;
}
