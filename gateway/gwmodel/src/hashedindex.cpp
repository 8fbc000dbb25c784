// The hashed index: keys in insertion order with chained buckets.
#include "gwmodel/indexes.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include "gwmodel/objects.h"
#include "kitext/incrementer.h"
#include "sysutil/timeval.h"
#include "indexing.h"

using gwmodel::keyLess;
using gwmodel::objectOf;

CvHashedIndex::CvHashedIndex(CvPackage* package, const RWEString& name, int unique)
    : CvPackageIndex(package, name, unique), heads_(initialBuckets, -1) {}

CvHashedIndex::CvHashedIndex(const CvHashedIndex& other, const RWEString& name)
    : CvPackageIndex(other, name), heads_(1, -1) {}

CvHashedIndex::~CvHashedIndex() {
    destroyKeys();
}

void CvHashedIndex::destroyKeys() {
    for (CvKey* k : keys_) delete k;
    keys_.clear();
    hashes_.clear();
    next_.clear();
    std::fill(heads_.begin(), heads_.end(), -1);
}

void CvHashedIndex::link(size_t i) {
    const size_t b = hashes_[i] % heads_.size();
    next_[i] = heads_[b];
    heads_[b] = static_cast<int32_t>(i);
}

void CvHashedIndex::rehash(unsigned buckets) {
    heads_.assign(buckets, -1);
    next_.assign(keys_.size(), -1);
    hashes_.resize(keys_.size());
    for (size_t i = 0; i < keys_.size(); ++i) hashes_[i] = keys_[i]->hash();
    for (size_t i = 0; i < keys_.size(); ++i) link(i);
}

CvKey* CvHashedIndex::lookup(const CvKey* key, unsigned h) const {
    for (int32_t i = heads_[h % heads_.size()]; i >= 0; i = next_[static_cast<size_t>(i)]) {
        CvKey* k = keys_[static_cast<size_t>(i)];
        if (hashes_[static_cast<size_t>(i)] == h && k->isEqual(key)) return k;
    }
    return nullptr;
}

int CvHashedIndex::insertKey(CvKey* key) {
    const unsigned h = key->hash();
    if (unique() && lookup(key, h)) return 0;
    keys_.push_back(key);
    hashes_.push_back(h);
    next_.push_back(-1);
    if (keys_.size() > 2 * heads_.size())
        rehash(PrimeNumber::next(static_cast<unsigned>(2 * keys_.size())));
    else
        link(keys_.size() - 1);
    return 1;
}

int CvHashedIndex::purgeDuplicates(std::vector<CvKey*>& duplicates) {
    const int n = static_cast<int>(duplicates.size());
    struct Drop {
        std::vector<CvKey*>& keys;
        ~Drop() {
            for (CvKey* k : keys) delete k;
            keys.clear();
        }
    } drop{duplicates};
    for (CvKey* k : duplicates) duplicate(k);
    return n;
}

int CvHashedIndex::build(CvObjectList& objects) {
    const bool traced = tracing();
    if (traced) trace("CvHashedIndex::build()", "Starting to build index " + fullName());
    Stopwatch watch(1);
    const int n = objects.entries();
    destroyKeys();
    if (static_cast<unsigned>(n) > heads_.size())
        heads_.assign(PrimeNumber::next(static_cast<unsigned>(n)), -1);
    keys_.reserve(static_cast<size_t>(n));
    hashes_.reserve(static_cast<size_t>(n));
    next_.reserve(static_cast<size_t>(n));
    if (traced) {
        trace("CvHashedIndex::build()", "Creating keys.");
        trace("CvHashedIndex::build()", passName());
    }
    std::vector<CvKey*> duplicates;
    try {
        for (int i = 0; i < n; ++i) {
            std::unique_ptr<CvKey> key(makeKey(objects[i], i));
            if (insertKey(key.get()))
                key.release();
            else
                duplicates.push_back(key.release());
        }
    } catch (...) {
        for (CvKey* k : duplicates) delete k;
        throw;
    }
    int purged = 0;
    if (!duplicates.empty()) {
        if (traced) trace("CvHashedIndex::build()", "purging duplicates.");
        purged = purgeDuplicates(duplicates);
    }
    const double seconds = watch.stop();
    if (traced)
        trace("CvHashedIndex::build()", "Built index " + name() + " (Package " + packageName() +
                                            ") in " + RWEString(seconds, "%1.14G") + "s (" +
                                            RWEString(n) + " objects)");
    return purged;
}

CvObjectBody* CvHashedIndex::find(CvKey* key) {
    if (!key) return nullptr;
    CvKey* k = lookup(key, key->hash());
    return k ? k->object : nullptr;
}

int CvHashedIndex::getKeys(RWCollection& out) {
    out.clear();
    for (CvKey* k : keys_) out.insert(k);
    return static_cast<int>(out.entries());
}

int CvHashedIndex::getSortedKeys(RWOrdered& out) {
    std::vector<CvKey*> sorted(keys_);
    std::stable_sort(sorted.begin(), sorted.end(), keyLess);
    out.clear();
    out.reshape(sorted.size());
    for (CvKey* k : sorted) out.append(k);
    return static_cast<int>(sorted.size());
}

void CvHashedIndex::remove(RWIterator& objects) {
    std::unordered_set<std::string> ids;
    std::unordered_set<const CvObjectBody*> bodies;
    while (RWCollectable* item = objects()) {
        CvObjectBody* o = objectOf(item);
        if (!o) continue;
        bodies.insert(o);
        if (!o->idValue().isNull()) ids.insert(std::string(o->idValue().data()));
    }
    auto matches = [&](const CvObjectBody* o) {
        if (!o) return false;
        if (bodies.count(o)) return true;
        return !o->idValue().isNull() && ids.count(std::string(o->idValue().data())) > 0;
    };
    size_t kept = 0;
    for (CvKey* k : keys_) {
        if (matches(k->object))
            delete k;
        else
            keys_[kept++] = k;
    }
    keys_.resize(kept);
    rehash(static_cast<unsigned>(heads_.size()));
}

CvPackageIndex* CvHashedIndex::clone(const RWEString& name) const {
    return new CvHashedIndex(*this, name);
}
