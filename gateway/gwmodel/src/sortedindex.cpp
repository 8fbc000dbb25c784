// The sorted index: keys kept in key order, found by bisection.
#include "gwmodel/indexes.h"

#include <algorithm>
#include <typeinfo>
#include <utility>
#include <unordered_set>
#include <vector>

#include "gwmodel/objects.h"
#include "sysutil/timeval.h"
#include "indexing.h"

using gwmodel::keyLess;
using gwmodel::objectOf;

CvSortedIndex::CvSortedIndex(CvPackage* package, const RWEString& name, int unique)
    : CvPackageIndex(package, name, unique) {
    keys_.reserve(64);
}

CvSortedIndex::CvSortedIndex(const CvSortedIndex& other, const RWEString& name)
    : CvPackageIndex(other, name) {}

CvSortedIndex::~CvSortedIndex() {
    destroyKeys();
}

namespace {

// A dual-int key of its own class (not of a class derived from it).
const CvDualIntKey* plainDualInt(const CvKey* key) {
    return key && key->kind() == CvKey::DualIntKind && typeid(*key) == typeid(CvDualIntKey)
               ? static_cast<const CvDualIntKey*>(key)
               : nullptr;
}

}  // namespace

void CvSortedIndex::destroyKeys() {
    for (CvKey* k : keys_) delete k;
    keys_.clear();
    dualInts_.clear();
}

void CvSortedIndex::sortKeys() {
    // Dual-int keys order by their first and then their second value, as their compareTo
    // orders them: compared in place, without a virtual call per comparison.
    const bool dual = !keys_.empty() && std::all_of(keys_.begin(), keys_.end(), [](const CvKey* k) {
        return plainDualInt(k) != nullptr;
    });
    if (dual)
        std::stable_sort(keys_.begin(), keys_.end(), [](const CvKey* a, const CvKey* b) {
            const auto* x = static_cast<const CvDualIntKey*>(a);
            const auto* y = static_cast<const CvDualIntKey*>(b);
            return x->first() != y->first() ? x->first() < y->first() : x->second() < y->second();
        });
    else
        std::stable_sort(keys_.begin(), keys_.end(), keyLess);
    copyDualInts();
}

void CvSortedIndex::copyDualInts() {
    dualInts_.clear();
    dualInts_.reserve(keys_.size());
    for (const CvKey* k : keys_) {
        const CvDualIntKey* d = plainDualInt(k);
        if (!d) {
            dualInts_.clear();
            return;
        }
        dualInts_.emplace_back(d->first(), d->second());
    }
}

int CvSortedIndex::build(CvObjectList& objects) {
    const bool traced = tracing();
    if (traced) trace("CvSortedIndex::build()", "Starting to build index " + fullName());
    Stopwatch watch(1);
    const int n = objects.entries();
    destroyKeys();
    keys_.reserve(static_cast<size_t>(n));
    if (traced) trace("CvSortedIndex::build()", passName());
    for (int i = 0; i < n; ++i) keys_.push_back(makeKey(objects[i], i));
    sortKeys();
    const int purged = unique() ? purgeDuplicates() : 0;
    const double seconds = watch.stop();
    if (traced)
        trace("CvSortedIndex::build()", "Built index " + name() + " (Package " + packageName() +
                                            ") in " + RWEString(seconds, "%1.14G") + "s (" +
                                            RWEString(n) + " objects)");
    return purged;
}

int CvSortedIndex::purgeDuplicates() {
    std::vector<bool> drop(keys_.size(), false);
    int marked = 0;
    size_t runStart = 0;
    for (size_t i = 1; i < keys_.size(); ++i) {
        if (keys_[i]->compareTo(keys_[runStart]) == 0) {
            duplicate(keys_[i]);
            drop[i] = true;
            ++marked;
        } else {
            runStart = i;
        }
    }
    if (marked) {
        size_t kept = 0;
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (drop[i])
                delete keys_[i];
            else
                keys_[kept++] = keys_[i];
        }
        keys_.resize(kept);
        copyDualInts();
    }
    return marked;
}

CvObjectBody* CvSortedIndex::find(CvKey* key) {
    if (!key) return nullptr;
    if (!dualInts_.empty() && dualInts_.size() == keys_.size()) {
        // Keys of another kind are never equal to a dual-int key.
        const CvDualIntKey* d = plainDualInt(key);
        if (!d) {
            if (key->kind() != CvKey::DualIntKind) return nullptr;
        } else {
            const std::pair<int, int> value(d->first(), d->second());
            const auto at = std::lower_bound(dualInts_.begin(), dualInts_.end(), value);
            return at != dualInts_.end() && *at == value ? keys_[static_cast<size_t>(at - dualInts_.begin())]->object
                                                         : nullptr;
        }
    }
    auto at = std::lower_bound(keys_.begin(), keys_.end(), key, keyLess);
    return at != keys_.end() && (*at)->compareTo(key) == 0 ? (*at)->object : nullptr;
}

int CvSortedIndex::getKeys(RWCollection& out) {
    out.clear();
    for (CvKey* k : keys_) out.insert(k);
    return static_cast<int>(out.entries());
}

int CvSortedIndex::getSortedKeys(RWOrdered& out) {
    out.clear();
    out.reshape(keys_.size());
    for (CvKey* k : keys_) out.append(k);
    return static_cast<int>(keys_.size());
}

void CvSortedIndex::remove(RWIterator& objects) {
    std::unordered_set<const CvObjectBody*> gone;
    while (RWCollectable* item = objects())
        if (CvObjectBody* o = objectOf(item)) gone.insert(o);
    size_t kept = 0;
    for (CvKey* k : keys_) {
        if (gone.count(k->object))
            delete k;
        else
            keys_[kept++] = k;
    }
    keys_.resize(kept);  // compaction keeps key order
    copyDualInts();
}

CvPackageIndex* CvSortedIndex::clone(const RWEString& name) const {
    return new CvSortedIndex(*this, name);
}
