#include "gwmodel/indexes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "formula/expnode.h"
#include "formula/expression.h"
#include "gwmodel/attributes.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "kitext/incrementer.h"
#include "sysutil/loguser.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"
#include "bytes.h"
#include "conversions.h"
#include "tracing.h"

namespace {

CvEnvironment indexTrace("CVG_INDEX_TRACE");

template <class T>
int order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int kindOrder(const CvKey* a, const RWCollectable* other, const CvKey*& b) {
    b = static_cast<const CvKey*>(other);
    return order(static_cast<int>(a->kind()), static_cast<int>(b->kind()));
}

bool keyLess(const CvKey* a, const CvKey* b) {
    return a->compareTo(b) < 0;
}

RWEString typeName(AttributeType type) {
    return CvValue::toString(type);
}

bool isIntType(AttributeType t) {
    return t == INT || t == UINT || t == TIME;
}

// The object of an iterator item, or null for anything else.
CvObjectBody* objectOf(RWCollectable* item) {
    return dynamic_cast<CvObjectBody*>(item);
}

}  // namespace

// --- keys -------------------------------------------------------------------------------

CvKey::~CvKey() = default;

RWEString CvIntKey::stringValue() const {
    return RWEString(value_);
}

int CvIntKey::isNull() const {
    return value_ == cvNullIntCell ? 1 : 0;
}

int CvIntKey::compareTo(const RWCollectable* other) const {
    const CvKey* b;
    if (int k = kindOrder(this, other, b)) return k;
    return order(value_, static_cast<const CvIntKey*>(b)->value_);
}

RWEString CvDoubleKey::stringValue() const {
    return RWEString(value_, "%1.14G");
}

int CvDoubleKey::isNull() const {
    return value_ == cvNullDoubleCell ? 1 : 0;
}

unsigned CvDoubleKey::hash() const {
    if (std::isnan(value_)) return 0;
    int64_t whole;
    if (value_ >= 9223372036854775807.0)
        whole = std::numeric_limits<int64_t>::max();
    else if (value_ <= -9223372036854775808.0)
        whole = std::numeric_limits<int64_t>::min();
    else
        whole = static_cast<int64_t>(value_);
    const uint64_t u = static_cast<uint64_t>(whole);
    return static_cast<unsigned>(u ^ (u >> 32));
}

int CvDoubleKey::compareTo(const RWCollectable* other) const {
    const CvKey* b;
    if (int k = kindOrder(this, other, b)) return k;
    const double v = static_cast<const CvDoubleKey*>(b)->value_;
    const bool an = std::isnan(value_), bn = std::isnan(v);
    if (an || bn) return an && bn ? 0 : (an ? 1 : -1);
    return order(value_, v);
}

RWEString CvDualIntKey::stringValue() const {
    return RWEString(first_) + "|" + RWEString(second_);
}

int CvDualIntKey::isNull() const {
    return first_ == cvNullIntCell || second_ == cvNullIntCell ? 1 : 0;
}

unsigned CvDualIntKey::hash() const {
    return 37u * static_cast<unsigned>(first_) + static_cast<unsigned>(second_);
}

int CvDualIntKey::compareTo(const RWCollectable* other) const {
    const CvKey* b;
    if (int k = kindOrder(this, other, b)) return k;
    const auto* d = static_cast<const CvDualIntKey*>(b);
    if (int c = order(first_, d->first_)) return c;
    return order(second_, d->second_);
}

int CvStringKey::compareTo(const RWCollectable* other) const {
    const CvKey* b;
    if (int k = kindOrder(this, other, b)) return k;
    return gwmodel::byteCompare(value_, static_cast<const CvStringKey*>(b)->value_);
}

void CvCompoundKey::append(const CvValue& value, bool& any) {
    if (!value.isNull()) {
        value.appendValueAsString(value_);
        any = true;
    }
    value_.append("7");
}

CvCompoundKey::CvCompoundKey(RWIterator& columns, CvObjectBody* object)
    : CvStringKey(RWEString(), object) {
    bool any = false;
    while (RWCollectable* item = columns()) {
        auto* column = static_cast<CvColumn*>(item);
        append(CvValue(column->value(object->rowRef())), any);
    }
    if (!any) value_ = RWEString::_nullString;
}

CvCompoundKey::CvCompoundKey(const std::vector<CvColumn*>& columns, CvObjectBody* object)
    : CvStringKey(RWEString(), object) {
    bool any = false;
    for (CvColumn* column : columns) append(CvValue(column->value(object->rowRef())), any);
    if (!any) value_ = RWEString::_nullString;
}

CvCompoundKey::CvCompoundKey(CvValueCollection& values) : CvStringKey(RWEString(), nullptr) {
    bool any = false;
    const int n = values.entries();
    for (int i = 0; i < n; ++i) append(values.value(i), any);
    if (!any) value_ = RWEString::_nullString;
}

// --- the index base ---------------------------------------------------------------------

CvPackageIndex::CvPackageIndex(CvPackage* package, const RWEString& name, int unique)
    : RWCollectableString(name), package_(package), unique_(unique) {}

CvPackageIndex::CvPackageIndex(const CvPackageIndex& other, const RWEString& name)
    : RWCollectableString(name),
      package_(other.package_),
      columns_(other.columns_),
      unique_(other.unique_) {}

CvPackageIndex::~CvPackageIndex() = default;

RWEString CvPackageIndex::packageName() const {
    return package_ ? package_->name() : RWEString();
}

RWEString CvPackageIndex::fullName() const {
    return packageName() + "::" + name();
}

LogUser* CvPackageIndex::logUser() const {
    return package_ ? package_->logUser() : nullptr;
}

RWOrdered CvPackageIndex::getColumns() const {
    RWOrdered out;
    for (CvColumn* c : columns_) out.append(c);
    return out;
}

void CvPackageIndex::addField(const RWEString& attributeName) {
    const int i = package_ ? package_->attrIndex(attributeName.data()) : -1;
    if (i < 0)
        throw CvException("Invalid attribute name for index " + fullName() + ": " + attributeName);
    columns_.push_back(package_->columnsByName()[static_cast<size_t>(i)]);
}

int CvPackageIndex::checkStructure(const std::vector<CvColumn*>& columns) const {
    if (columns.size() != columns_.size()) return 0;
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i]->declaredType() != columns_[i]->declaredType()) return 0;
    return 1;
}

int CvPackageIndex::checkStructure(const RWOrdered& columns) const {
    std::vector<CvColumn*> list;
    for (RWCollectable* c : columns) list.push_back(static_cast<CvColumn*>(c));
    return checkStructure(list);
}

bool CvPackageIndex::tracing() {
    return indexTrace.intValue() != 0;
}

void CvPackageIndex::trace(const char* function, const RWEString& message) const {
    gwmodel::traceTo(logUser(), function, message);
}

void CvPackageIndex::handDuplicate(CvKey* key) {
    package_->removeDuplicate(fullName(), key->object, key->stringValue());
}

const char* CvPackageIndex::passName() const {
    if (columns_.size() == 1) return "Building single key.";
    if (columns_.size() == 2 && columns_[0]->declaredType() == INT &&
        columns_[1]->declaredType() == INT)
        return "Building dual-int key.";
    return "Building complex key.";
}

namespace {

CvDataSegment* segmentOf(CvColumn* column, uint16_t segment) {
    CvSegmentHead* head = column->dataHolder();
    CvDataSegment* s = head && segment < head->nSegments() ? head->segment(segment) : nullptr;
    if (!s) throw CvException("Unexpected NULL segment encountered. " + RWEString(int(segment)));
    return s;
}

}  // namespace

CvKey* CvPackageIndex::makeKey(CvObjectBody* object, int position) const {
    if (!object) throw CvException("Unexpected NULL object body found. " + RWEString(position));
    const CvRowRef row = object->rowRef();
    std::unique_ptr<CvKey> key;
    const char* where;
    if (columns_.size() == 1) {
        CvColumn* c = columns_[0];
        const AttributeType t = c->declaredType();
        if (isIntType(t))
            key = std::make_unique<CvIntKey>(segmentOf(c, row.segment)->intValue(row.row), object);
        else if (t == FLOAT || t == DOUBLE)
            key = std::make_unique<CvDoubleKey>(segmentOf(c, row.segment)->doubleValue(row.row),
                                                object);
        else if (t == STRING)
            key = std::make_unique<CvStringKey>(segmentOf(c, row.segment)->stringValue(row.row),
                                                object);
        else
            throw CvException("Column type not supported for index: " + typeName(t));
        if (!key->isNull()) return key.release();
        throw CvException("Null value found for index " + fullName() + " in column " + c->name());
    }
    if (columns_.size() == 2 && columns_[0]->declaredType() == INT &&
        columns_[1]->declaredType() == INT) {
        key = std::make_unique<CvDualIntKey>(segmentOf(columns_[0], row.segment)->intValue(row.row),
                                             segmentOf(columns_[1], row.segment)->intValue(row.row),
                                             object);
        where = " in dual int key. All values must be not-null.";
    } else {
        key = std::make_unique<CvCompoundKey>(columns_, object);
        where = " in compound key. All values must be not-null.";
    }
    if (key->isNull()) throw CvException("Null value found for index " + fullName() + where);
    return key.release();
}

SmartPtr<CvKey> CvPackageIndex::makeKeyFromString(const RWEString& text) const {
    std::unique_ptr<CvKey> key;
    if (columns_.size() == 1) {
        CvColumn* c = columns_[0];
        const AttributeType t = c->declaredType();
        if (isIntType(t))
            key = std::make_unique<CvIntKey>(gwmodel::leadingInt(text.data()), nullptr);
        else if (t == FLOAT || t == DOUBLE)
            key = std::make_unique<CvDoubleKey>(gwmodel::leadingDouble(text.data()), nullptr);
        else if (t == STRING)
            key = std::make_unique<CvStringKey>(text, nullptr);
        else
            throw CvException("Column type not supported for index: " + typeName(t) + " (" +
                              fullName() + ")");
        if (key->isNull())
            throw CvException("Null value requested for key to index " + fullName() +
                              " in column " + c->name());
        return SmartPtr<CvKey>(key.release());
    }
    const char* where;
    if (columns_.size() == 2 && columns_[0]->declaredType() == INT &&
        columns_[1]->declaredType() == INT) {
        // Fields split at "|" and read as cells read them; a missing field reads as 0,
        // further fields are ignored.
        const char* s = text.data();
        const char* bar = std::strchr(s, '|');
        const int first = gwmodel::leadingInt(s);
        const int second = bar ? gwmodel::leadingInt(bar + 1) : 0;
        key = std::make_unique<CvDualIntKey>(first, second, nullptr);
        where = " in dual int key. All values must be not-null.";
    } else {
        key = std::make_unique<CvStringKey>(text, nullptr);
        where = " in compound key. All values must be not-null.";
    }
    if (key->isNull())
        throw CvException("Null value requested for key to index " + fullName() + where);
    return SmartPtr<CvKey>(key.release());
}

// --- hashed index -----------------------------------------------------------------------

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

// --- sorted index -----------------------------------------------------------------------

CvSortedIndex::CvSortedIndex(CvPackage* package, const RWEString& name, int unique)
    : CvPackageIndex(package, name, unique) {
    keys_.reserve(64);
}

CvSortedIndex::CvSortedIndex(const CvSortedIndex& other, const RWEString& name)
    : CvPackageIndex(other, name) {}

CvSortedIndex::~CvSortedIndex() {
    destroyKeys();
}

void CvSortedIndex::destroyKeys() {
    for (CvKey* k : keys_) delete k;
    keys_.clear();
}

void CvSortedIndex::sortKeys() {
    std::stable_sort(keys_.begin(), keys_.end(), keyLess);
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
    }
    return marked;
}

CvObjectBody* CvSortedIndex::find(CvKey* key) {
    if (!key) return nullptr;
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
}

CvPackageIndex* CvSortedIndex::clone(const RWEString& name) const {
    return new CvSortedIndex(*this, name);
}

// --- function-based index ---------------------------------------------------------------

namespace {

// The key of a value by the declared type; null for a type without keys.
CvKey* keyOfType(AttributeType type, const CvValue& value, CvObjectBody* object) {
    switch (type) {
        case INT:
        case TIME:
        case UINT:
            return new CvIntKey(value.body()->getInt(), object);
        case FLOAT:
        case DOUBLE:
            return new CvDoubleKey(value.body()->getDouble(), object);
        case STRING:
            return new CvStringKey(value.body()->getString(), object);
        default:
            return nullptr;
    }
}

}  // namespace

CvFunctionBasedIndex::CvFunctionBasedIndex(CvPackage* package, const RWEString& name,
                                           SmartPtr<CvExpression> expression)
    : CvSortedIndex(package, name, 1), expression_(expression) {}

CvFunctionBasedIndex::~CvFunctionBasedIndex() = default;

int CvFunctionBasedIndex::build(CvObjectList&) {
    RWMutexLock::LockGuard guard(lock_);
    built_ = 0;
    CvObjectList none;
    return CvSortedIndex::build(none);
}

int CvFunctionBasedIndex::buildWithState(CvObjectList& objects, CvExpState* state) {
    const bool traced = tracing();
    const char* function = "CvFunctionBasedIndex::buildWithState()";
    if (traced) trace(function, "Starting to build index " + fullName());
    if (!expression_.get())
        throw CvException(
            "CvFunctionBasedIndex::buildWithState(CvObjectList& objects) - Internal error. "
            "_expression is nil.");
    built_ = 0;
    Stopwatch watch(1);
    const int n = objects.entries();
    destroyKeys();
    keys_.reserve(static_cast<size_t>(n));
    CvExpression& e = *expression_;
    if (!e.isValid()) {
        const RWEString message = fullName() + ": invalid expression: " + e.errorString();
        if (traced) trace(function, message);
        throw CvException("CvFunctionBasedIndex::build - " + message);
    }
    for (int i = 0; i < n; ++i) {
        Filterable object = objects.filterable(i);
        const CvValue value = e.evaluate(&object, state);
        if (value.isNull())
            throw CvException("Null returned by function based index (" + fullName() +
                              ") expression: " + e.asString(0));
        CvKey* key = keyOfType(e.returnType(), value, objects[i]);
        if (!key)
            throw CvException(
                "Expression return type not supported for function based index: " + fullName() +
                " expression \"" + e.asString(0) + "\" return type is " + typeName(e.returnType()));
        keys_.push_back(key);
    }
    sortKeys();
    const int purged = purgeDuplicates();
    const double seconds = watch.stop();
    if (traced)
        trace(function, "Built function based index " + fullName() + " in " + RWEString(seconds) +
                            "s (" + RWEString(n) + " objects)");
    built_ = 1;
    return purged;
}

CvObjectBody* CvFunctionBasedIndex::lookup(CvKey* key, CvExpState* state) {
    RWMutexLock::LockGuard guard(lock_);
    if (!built_) {
        CvObjectList objects;
        package()->getFilterables(objects);
        buildWithState(objects, state);
    }
    return find(key);
}

SmartPtr<CvKey> CvFunctionBasedIndex::makeKey(CvExpNode* node, CvObjectBody* object,
                                              CvExpState* state) {
    Filterable f(object);
    const CvValue value = node->evaluate(&f, state);
    if (value.isNull())
        throw CvException("Null returned by function based index key expression: " +
                          node->asString());
    CvKey* key = keyOfType(node->returnType(), value, object);
    if (!key)
        throw CvException(
            "Expression return type not supported for function based index key expression \"" +
            node->asString() + "\" return type is " + typeName(node->returnType()));
    return SmartPtr<CvKey>(key);
}

// --- comparators ------------------------------------------------------------------------

CvObjectComparator::~CvObjectComparator() = default;

int CvEqObjectComparator::compare(CvObjectBody* first, CvObjectBody* second) {
    const int n = first->nAttributes();
    if (n <= 0) return 1;
    const int m = second->nAttributes();
    int last = 1;
    for (int i = 0; i < n; ++i) {
        if (i >= m) return 0;
        const CvValue a(first->attrGet(i));
        const CvValue b(second->attrGet(i));
        if (!a.body() || !b.body()) return 0;
        const CvValue r(a.body()->EQ(b.body()));
        if (!r.body() || r.body()->getInt() == 0) return 0;
        last = r.body()->getInt();
    }
    return last;
}

int CvRawObjectComparator::compare(CvObjectBody* first, CvObjectBody* second) {
    CvPackage* p = first->package();
    for (CvColumn* c : p->columnsByName())
        if (!c->rawCompare(first->rowRef(), second->rowRef())) return 0;
    return 1;
}

int CvTwinPackageComparator::compare(CvObjectBody* first, CvObjectBody* second) {
    const auto& a = first->package()->columnsByName();
    const auto& b = second->package()->columnsByName();
    if (a.size() != b.size())
        throw CvException("CvTwinPackageComparator::compare, packages have different structures");
    for (size_t i = 0; i < a.size(); ++i) {
        const CvValue x(a[i]->value(first->rowRef()));
        const CvValue y(b[i]->value(second->rowRef()));
        const bool xn = x.isNull(), yn = y.isNull();
        if (xn || yn) {
            if (xn != yn) return 0;
            continue;
        }
        if (!(x == y)) return 0;
    }
    return 1;
}
