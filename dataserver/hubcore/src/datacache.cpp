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

int level() {
    return hubcore::dataCacheTrace().level();
}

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
        if (level() > 0) hubcore::trace("DataCache::DataCache()", "Size set to " + number(_sizeLimit));
    }
    if ((p = cfg->parameter("Cache.CompressSizeThreshold", 0, 1))) {
        // A negative threshold reads as a very large one, which turns compression off.
        const int v = p->valueAsInt();
        _compressSizeThreshold = v < 0 ? UINT64_MAX : static_cast<uint64_t>(v);
        if (level() > 0)
            hubcore::trace("DataCache::DataCache()",
                           "Compress Size Threshold: " + number(_compressSizeThreshold));
    }
    if ((p = cfg->parameter("Cache.CompressRatioThreshold", 0, 1))) {
        _compressRatioThreshold = static_cast<float>(p->valueAsDouble());
        if (level() > 0)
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
        if (level() > 0)
            hubcore::trace("DataCache::DataCache()",
                           "Compression Level: " + std::to_string(_compressLevel));
    }
}

DataCache::~DataCache() {
    RWMutexLock::LockGuard guard(monitor());
    std::string text = "Size = " + number(size()) + " contents:\n";
    if (level() >= 2)
        for (const CacheData& item : _items) text += "\t" + item.id().str() + "\n";
    hubcore::trace("DataCache::~DataCache()", text);
    _items.clear();
}

long DataCache::find(const RWEString& id, int status) const {
    for (size_t i = 0; i < _items.size(); ++i)
        if ((_items[i].status() & status) && _items[i].hasId(id)) return static_cast<long>(i);
    return -1;
}

CacheData DataCache::getData(RWEString id, int lockInCache, RWTime validUntil) {
    if (level() > 0) {
        std::string shown = id.str();
        if (level() < 2 && shown.size() > 500) shown = shown.substr(0, 500) + " ...truncated...";
        hubcore::trace("DataCache::getData(id)", shown);
    }
    RWMutexLock::LockGuard guard(monitor());
    CacheData taken;
    long at = find(id, CacheData::Complete);
    if (at >= 0) {
        taken = _items[static_cast<size_t>(at)];
        if (level() > 0) hubcore::trace("DataCache::getdata(...)", "got COMPLETE item");
        const unsigned long itemValid = taken.validUntil().seconds();
        if (validUntil.seconds() != 0 && itemValid != 0 && validUntil.seconds() > itemValid) {
            if (level() > 0) hubcore::trace("DataCache::getdata(...)", "Data Too old - rejected");
            taken = CacheData();
        }
    }
    if (!taken.isValid() && (at = find(id, CacheData::Pending)) >= 0) {
        taken = _items[static_cast<size_t>(at)];
        if (level() > 0) hubcore::trace("DataCache::getdata(...)", "got pending item");
    }
    if (!taken.isValid()) {
        taken = CacheData(id, CacheData::New, lockInCache, &validUntil);
        _items.push_back(taken);
        if (level() > 0) hubcore::trace("DataCache::getData(id)", "new cache item created");
    }
    return taken;
}

CacheData DataCache::newData(RWEString id, int lockInCache, RWTime validUntil) {
    if (level() > 0) hubcore::trace("DataCache::newData(id)", id.str());
    CacheData data(id, CacheData::New, lockInCache, &validUntil);
    RWMutexLock::LockGuard guard(monitor());
    _items.push_back(data);
    return data;
}

CacheData DataCache::newData(CacheData data) {
    if (level() > 0) hubcore::trace("DataCache::newData(data)", data.isValid() ? data.id().str() : "");
    RWMutexLock::LockGuard guard(monitor());
    _items.push_back(data);
    return data;
}

CacheData DataCache::touch(const RWEString id) {
    if (level() > 0) hubcore::trace("DataCache::touch(id)", "");
    RWMutexLock::LockGuard guard(monitor());
    std::vector<CacheData> collected;
    CacheData best;
    for (size_t i = 0; i < _items.size();) {
        if ((_items[i].status() & CacheData::Complete) && _items[i].hasId(id)) {
            CacheData item = _items[i];
            _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(i));
            // The longest valid wins; of equally valid ones the later completed, also within
            // one second (a re-run finished in the cached run's second replaces it).
            const auto until = item.validUntil().seconds(), bestUntil = best.validUntil().seconds();
            if (!best.isValid() || until > bestUntil ||
                (until == bestUntil && item.completionOrder() > best.completionOrder()))
                best = item;
            collected.push_back(std::move(item));
        } else {
            ++i;
        }
    }
    for (CacheData& f : collected) {
        if (f.completedAt().seconds() < best.completedAt().seconds() && best.dataEqual(f)) {
            f.validUntil(best.validUntil());
            best = f;
        }
    }
    if (best.isValid()) _items.push_back(best);
    collected.clear();
    tidyCache();
    return best;
}

void DataCache::tidyCache() {
    // Both sweeps mark what goes and close the gaps in one pass, so a tidy is linear in the
    // number of items whatever it removes.
    std::vector<char> gone(_items.size(), 0);
    for (size_t i = 0; i < _items.size(); ++i) {
        if (_items[i].status() == CacheData::Error) {
            if (level() > 0) hubcore::trace("DataCache::tidyCache()", _items[i].id().str() + " in error");
            gone[i] = 1;
        }
    }
    // The size is summed once; each eviction takes its item's size off.
    uint64_t total = 0;
    std::vector<uint64_t> sizes(_items.size(), 0);
    for (size_t i = 0; i < _items.size(); ++i)
        if (!gone[i]) total += sizes[i] = _items[i].size();
    const uint64_t limit = _sizeLimit.load();
    for (size_t i = _items.size(); i-- > 0 && total > limit;) {
        if (gone[i] || _items[i].priority()) continue;
        if (level() > 0)
            hubcore::trace("DataCache::tidyCache()",
                           _items[i].id().str() + " removed to reduce cache size.");
        gone[i] = 1;
        total -= sizes[i];
    }
    size_t kept = 0;
    for (size_t i = 0; i < _items.size(); ++i)
        if (!gone[i]) {
            if (kept != i) _items[kept] = std::move(_items[i]);
            ++kept;
        }
    _items.resize(kept);
}

bool DataCache::remove(const CacheData data) {
    if (level() > 0) hubcore::trace("DataCache::remove(const CacheData data)", "");
    RWMutexLock::LockGuard guard(monitor());
    return removeNoGuard(data);
}

bool DataCache::removeNoGuard(const CacheData data) {
    for (size_t i = 0; i < _items.size(); ++i) {
        if (_items[i] == data) {
            _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

void DataCache::compress(CacheData data) {
    data.compress(_compressSizeThreshold, _compressRatioThreshold, _compressLevel);
}

uint64_t DataCache::size() const {
    uint64_t total = 0;
    for (const CacheData& item : _items) total += item.size();
    if (level() > 0)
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
    if (level() > 0) hubcore::trace("DataCache::getMaximumSize(..)", "");
    return _sizeLimit.load();
}

uint64_t DataCache::getCurrentSize() const {
    if (level() > 0) hubcore::trace("DataCache::getCurrentSize(..)", "");
    RWMutexLock::LockGuard guard(monitor());
    return size();
}

int DataCache::getNumberOfEntries() const {
    if (level() > 0) hubcore::trace("DataCache::getNumberOfEntries(..)", "");
    RWMutexLock::LockGuard guard(monitor());
    return static_cast<int>(_items.size());
}

RWTPtrOrderedVector<CacheData> DataCache::getItems() const {
    if (level() > 0) hubcore::trace("DataCache::getItems(..)", "");
    RWMutexLock::LockGuard guard(monitor());
    RWTPtrOrderedVector<CacheData> out(_items.size());
    for (const CacheData& item : _items) out.append(new CacheData(item));
    return out;
}

FormFileEntry* DataCache::generateDescriptionEntry() const {
    if (level() > 0) hubcore::trace("DataCache::generateDescriptionEntry", "");
    RWMutexLock::LockGuard guard(monitor());
    auto* entry = new FormFileEntry("Data Cache Description", 1, 0);
    entry->newentry("Maximum Size", number(_sizeLimit).c_str());
    entry->newentry("Current Size", number(size()).c_str());
    entry->newentry("Number of items", number(_items.size()).c_str());
    for (size_t i = 0; i < _items.size(); ++i) {
        FormFileEntry* item = _items[i].generateDescriptionEntry();
        item->addvalue(number(i).c_str());
        entry->newentry(item, -1);
    }
    return entry;
}
