#include "hubcore/datacache.h"

#include <iostream>
#include <string>

#include "hubtrace.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

namespace {

// Read when the library loads. The items are released at destruction whatever it says.
const CvEnvironment& purify() {
    static const CvEnvironment* pure = new CvEnvironment("PURIFY", nullptr);
    return *pure;
}
[[maybe_unused]] const CvEnvironment& PURE = purify();

std::string number(uint64_t n) {
    return std::to_string(n);
}

}  // namespace

const char* const DataCache::HIGH_COMPRESSION =
    "Warning: data compression level greater than 6 is of marginal benefit and will degrade "
    "server performance.";

DataCache::DataCache() {
    CVConfiguration* cfg = GlobalCurrentConfig;
    if (!cfg) return;
    Parameter* p = cfg->parameter("Cache.Size", 0, 1);
    if (!p) p = cfg->parameter("CacheSize", 0, 1);
    if (p && p->valueAsInt() > 0) {
        _sizeLimit = static_cast<uint64_t>(p->valueAsInt());
        if (hubcore::dataCacheTrace().level() > 0)
            hubcore::trace("DataCache::DataCache()", "Size set to " + number(_sizeLimit));
    }
    if ((p = cfg->parameter("Cache.CompressSizeThreshold", 0, 1))) {
        // A negative threshold reads as a very large one, which turns compression off.
        const int v = p->valueAsInt();
        _compressSizeThreshold = v < 0 ? UINT64_MAX : static_cast<uint64_t>(v);
        if (hubcore::dataCacheTrace().level() > 0)
            hubcore::trace("DataCache::DataCache()",
                           "Compress Size Threshold: " + number(_compressSizeThreshold));
    }
    if ((p = cfg->parameter("Cache.CompressRatioThreshold", 0, 1))) {
        _compressRatioThreshold = static_cast<float>(p->valueAsDouble());
        if (hubcore::dataCacheTrace().level() > 0)
            hubcore::trace("DataCache::DataCache()",
                           "Compress Ratio threshold: " +
                               std::string(RWEString(p->valueAsDouble()).data()));
    }
    if ((p = cfg->parameter("Cache.CompressLevel", 0, 1))) {
        const int v = p->valueAsInt();
        _compressLevel = v < 1 || v > 9 ? 3 : v;
        if (_compressLevel > 6) {
            RWMutexLock::LockGuard guard(CvOutputStreamLock::_ostream_lock);
            std::cout << HIGH_COMPRESSION << std::endl;
        }
        if (hubcore::dataCacheTrace().level() > 0)
            hubcore::trace("DataCache::DataCache()",
                           "Compression Level: " + std::to_string(_compressLevel));
    }
}

DataCache::~DataCache() {
    RWMutexLock::LockGuard guard(monitor());
    std::string text = "Size = " + number(size()) + " contents:\n";
    if (hubcore::dataCacheTrace().level() >= 2)
        for (const CacheData& item : _items) text += "\t" + item.id().str() + "\n";
    hubcore::trace("DataCache::~DataCache()", text);
    for (const CacheData& item : _items) item.detach(_tally);
    _index.clear();
    _items.clear();
}

void DataCache::add(const CacheData& item) {
    const auto at = _items.insert(_items.end(), item);
    _index[item.id().str()].push_back(at);
    item.attach(_tally);
}

DataCache::Items::iterator DataCache::erase(Items::iterator at) {
    const auto it = _index.find(at->id().str());
    if (it != _index.end()) {
        std::vector<Items::iterator>& places = it->second;
        for (auto p = places.begin(); p != places.end(); ++p)
            if (*p == at) {
                places.erase(p);
                break;
            }
        if (places.empty()) _index.erase(it);
    }
    at->detach(_tally);
    return _items.erase(at);
}

DataCache::Items::iterator DataCache::find(const RWEString& id, int status) {
    const auto it = _index.find(id.str());
    if (it == _index.end()) return _items.end();
    for (const Items::iterator& at : it->second)
        if (at->status() & status) return at;
    return _items.end();
}

CacheData DataCache::getData(RWEString id, int lockInCache, RWTime validUntil) {
    if (hubcore::dataCacheTrace().level() > 0) {
        std::string shown = id.str();
        if (hubcore::dataCacheTrace().level() < 2 && shown.size() > 500)
            shown = shown.substr(0, 500) + " ...truncated...";
        hubcore::trace("DataCache::getData(id)", shown);
    }
    RWMutexLock::LockGuard guard(monitor());
    CacheData taken;
    auto at = find(id, CacheData::Complete);
    if (at != _items.end()) {
        taken = *at;
        if (hubcore::dataCacheTrace().level() > 0)
            hubcore::trace("DataCache::getdata(...)", "got COMPLETE item");
        const unsigned long itemValid = taken.validUntil().seconds();
        if (validUntil.seconds() != 0 && itemValid != 0 && validUntil.seconds() > itemValid) {
            if (hubcore::dataCacheTrace().level() > 0)
                hubcore::trace("DataCache::getdata(...)", "Data Too old - rejected");
            taken = CacheData();
        }
    }
    if (!taken.isValid() && (at = find(id, CacheData::Pending)) != _items.end()) {
        taken = *at;
        if (hubcore::dataCacheTrace().level() > 0)
            hubcore::trace("DataCache::getdata(...)", "got pending item");
    }
    if (!taken.isValid()) {
        taken = CacheData(id, CacheData::New, lockInCache, &validUntil);
        add(taken);
        if (hubcore::dataCacheTrace().level() > 0)
            hubcore::trace("DataCache::getData(id)", "new cache item created");
    }
    return taken;
}

CacheData DataCache::newData(RWEString id, int lockInCache, RWTime validUntil) {
    if (hubcore::dataCacheTrace().level() > 0) hubcore::trace("DataCache::newData(id)", id.str());
    CacheData data(id, CacheData::New, lockInCache, &validUntil);
    RWMutexLock::LockGuard guard(monitor());
    add(data);
    return data;
}

CacheData DataCache::newData(CacheData data) {
    if (hubcore::dataCacheTrace().level() > 0)
        hubcore::trace("DataCache::newData(data)", data.isValid() ? data.id().str() : "");
    RWMutexLock::LockGuard guard(monitor());
    if (data.isValid()) add(data);
    return data;
}

CacheData DataCache::touch(const RWEString id) {
    if (hubcore::dataCacheTrace().level() > 0) hubcore::trace("DataCache::touch(id)", "");
    RWMutexLock::LockGuard guard(monitor());
    std::vector<CacheData> collected;
    CacheData best;
    const auto found = _index.find(id.str());
    if (found != _index.end()) {
        const std::vector<Items::iterator> places = found->second;
        for (const Items::iterator& at : places) {
            if (!(at->status() & CacheData::Complete)) continue;
            CacheData item = *at;
            erase(at);
            // The longest valid wins; of equally valid ones the later completed, also within
            // one second (a re-run finished in the cached run's second replaces it).
            const auto until = item.validUntil().seconds(), bestUntil = best.validUntil().seconds();
            if (!best.isValid() || until > bestUntil ||
                (until == bestUntil && item.completionOrder() > best.completionOrder()))
                best = item;
            collected.push_back(std::move(item));
        }
    }
    for (CacheData& f : collected) {
        if (f.completedAt().seconds() < best.completedAt().seconds() && best.dataEqual(f)) {
            f.validUntil(best.validUntil());
            best = f;
        }
    }
    if (best.isValid()) add(best);
    collected.clear();
    tidyCache();
    return best;
}

void DataCache::tidyCache() {
    // Items in error: looked for only when one failed since the last look.
    if (_tally->failed.exchange(false)) {
        for (auto at = _items.begin(); at != _items.end();) {
            if (at->status() == CacheData::Error) {
                if (hubcore::dataCacheTrace().level() > 0)
                    hubcore::trace("DataCache::tidyCache()", at->id().str() + " in error");
                at = erase(at);
            } else {
                ++at;
            }
        }
    }
    // Newest first, skipping locked items, while above the limit.
    const uint64_t limit = _sizeLimit.load();
    for (auto at = _items.end(); at != _items.begin() && size() > limit;) {
        --at;
        if (at->priority()) continue;
        if (hubcore::dataCacheTrace().level() > 0)
            hubcore::trace("DataCache::tidyCache()", at->id().str() + " removed to reduce cache size.");
        at = erase(at);
    }
}

bool DataCache::remove(const CacheData data) {
    if (hubcore::dataCacheTrace().level() > 0)
        hubcore::trace("DataCache::remove(const CacheData data)", "");
    RWMutexLock::LockGuard guard(monitor());
    return removeNoGuard(data);
}

bool DataCache::removeNoGuard(const CacheData data) {
    if (!data.isValid()) return false;
    const auto it = _index.find(data.id().str());
    if (it == _index.end()) return false;
    for (const Items::iterator& at : it->second)
        if (*at == data) {
            erase(at);
            return true;
        }
    return false;
}

void DataCache::compress(CacheData data) {
    data.compress(_compressSizeThreshold, _compressRatioThreshold, _compressLevel);
}

uint64_t DataCache::size() const {
    const int64_t counted = _tally->bytes.load();
    const uint64_t total = counted > 0 ? static_cast<uint64_t>(counted) : 0;
    if (hubcore::dataCacheTrace().level() > 0)
        hubcore::trace("DataCache::size()", "size = " + number(total) + ", entries = " +
                                                number(_items.size()));
    return total;
}

void DataCache::sizeLimit(uint64_t bytes) {
    hubcore::trace("DataCache::sizeLimit(bytes)", number(bytes));
    RWMutexLock::LockGuard guard(monitor());
    if (bytes > 0) _sizeLimit = bytes;
    hubcore::trace("DataCache::sizeLimit(size_t)", "Set to " + number(_sizeLimit));
}

uint64_t DataCache::getMaximumSize() const {
    if (hubcore::dataCacheTrace().level() > 0) hubcore::trace("DataCache::getMaximumSize(..)", "");
    return _sizeLimit.load();
}

uint64_t DataCache::getCurrentSize() const {
    if (hubcore::dataCacheTrace().level() > 0) hubcore::trace("DataCache::getCurrentSize(..)", "");
    RWMutexLock::LockGuard guard(monitor());
    return size();
}

int DataCache::getNumberOfEntries() const {
    if (hubcore::dataCacheTrace().level() > 0)
        hubcore::trace("DataCache::getNumberOfEntries(..)", "");
    RWMutexLock::LockGuard guard(monitor());
    return static_cast<int>(_items.size());
}

RWTPtrOrderedVector<CacheData> DataCache::getItems() const {
    if (hubcore::dataCacheTrace().level() > 0) hubcore::trace("DataCache::getItems(..)", "");
    RWMutexLock::LockGuard guard(monitor());
    RWTPtrOrderedVector<CacheData> out(_items.size());
    for (const CacheData& item : _items) out.append(new CacheData(item));
    return out;
}

FormFileEntry* DataCache::generateDescriptionEntry() const {
    if (hubcore::dataCacheTrace().level() > 0)
        hubcore::trace("DataCache::generateDescriptionEntry", "");
    RWMutexLock::LockGuard guard(monitor());
    auto* entry = new FormFileEntry("Data Cache Description", 1, 0);
    entry->newentry("Maximum Size", number(_sizeLimit).c_str());
    entry->newentry("Current Size", number(size()).c_str());
    entry->newentry("Number of items", number(_items.size()).c_str());
    size_t i = 0;
    for (const CacheData& each : _items) {
        FormFileEntry* item = each.generateDescriptionEntry();
        item->addvalue(number(i++).c_str());
        entry->newentry(item, -1);
    }
    return entry;
}
