#include "kit/collectable.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/sync.h"
#include "kit/vstream.h"
#include "persist.h"

RWCollectable::~RWCollectable() = default;
RWCollectable* RWCollectable::newSpecies() const {
    return new RWCollectable;
}
RWCollectable* RWCollectable::copy() const {
    return new RWCollectable(*this);
}
RWClassID RWCollectable::isA() const {
    return __RWCOLLECTABLE;
}
unsigned RWCollectable::binaryStoreSize() const {
    return 0;
}
int RWCollectable::compareTo(const RWCollectable* other) const {
    auto a = reinterpret_cast<uintptr_t>(this), b = reinterpret_cast<uintptr_t>(other);
    return a == b ? 0 : (a < b ? -1 : 1);
}
unsigned RWCollectable::hash() const {
    const auto a = reinterpret_cast<uintptr_t>(this);
    return static_cast<unsigned>(a ^ (a >> 32));
}
bool RWCollectable::isEqual(const RWCollectable* other) const {
    return this == other;
}
void RWCollectable::restoreGuts(RWFile& f) {
    restoreGuts(static_cast<RWvistream&>(f));
}
void RWCollectable::restoreGuts(RWvistream&) {}
void RWCollectable::saveGuts(RWFile& f) const {
    saveGuts(static_cast<RWvostream&>(f));
}
void RWCollectable::saveGuts(RWvostream&) const {}

namespace {

struct Entry {
    RWCollectableCreator create;
    std::string name;
};

struct Registry {
    RWMutexLock lock;
    std::map<RWClassID, Entry> byId;
};

// Never destroyed: libraries may unregister while the process exits.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

void RWFactory::addFunction(RWCollectableCreator create, RWClassID id, const char* name) {
    Registry& r = registry();
    RWMutexLock::LockGuard g(r.lock);
    r.byId[id] = Entry{create, name ? name : ""};
}

void RWFactory::removeFunction(RWClassID id) {
    Registry& r = registry();
    RWMutexLock::LockGuard g(r.lock);
    r.byId.erase(id);
}

RWCollectable* RWFactory::create(RWClassID id) {
    RWCollectableCreator fn = nullptr;
    {
        Registry& r = registry();
        RWMutexLock::LockGuard g(r.lock);
        auto it = r.byId.find(id);
        if (it != r.byId.end()) fn = it->second.create;
    }
    return fn ? fn() : nullptr;
}

RWCollectable* RWFactory::create(const char* name) {
    const RWClassID id = classId(name);
    return id == __RWUNKNOWN ? nullptr : create(id);
}

RWClassID RWFactory::classId(const char* name) {
    Registry& r = registry();
    RWMutexLock::LockGuard g(r.lock);
    for (const auto& [id, e] : r.byId)
        if (name && e.name == name) return id;
    return __RWUNKNOWN;
}

const char* RWFactory::className(RWClassID id) {
    Registry& r = registry();
    RWMutexLock::LockGuard g(r.lock);
    auto it = r.byId.find(id);
    return it == r.byId.end() ? nullptr : it->second.name.c_str();
}

RWFactoryRegistration::RWFactoryRegistration(RWClassID id, const char* name,
                                             RWCollectableCreator create)
    : id_(id) {
    RWFactory::addFunction(create, id, name);
}
RWFactoryRegistration::~RWFactoryRegistration() {
    RWFactory::removeFunction(id_);
}

unsigned RWCollectable::recursiveStoreSize() const {
    return kitpersist::storeSize(this);
}

// RWCollectableString
namespace {
// The string base of `other`, or null. Items that keep the string class id (the common case in
// hash tables of strings) skip the cost of a dynamic_cast: only a string class carries that id.
const RWCollectableString* asCollectableString(const RWCollectable* other) {
    if (!other) return nullptr;
    if (other->isA() == __RWCOLLECTABLESTRING) return static_cast<const RWCollectableString*>(other);
    return dynamic_cast<const RWCollectableString*>(other);
}
}  // namespace

RWDEFINE_COLLECTABLE(RWCollectableString, __RWCOLLECTABLESTRING)
unsigned RWCollectableString::binaryStoreSize() const {
    return 4 + static_cast<unsigned>(length());
}
int RWCollectableString::compareTo(const RWCollectable* other) const {
    auto* s = asCollectableString(other);
    if (!s) return RWCollectable::compareTo(other);
    return RWCString::compareTo(static_cast<const RWCString&>(*s));
}
unsigned RWCollectableString::hash() const {
    return RWCString::hash(RWCString::exact);
}
bool RWCollectableString::isEqual(const RWCollectable* other) const {
    auto* s = asCollectableString(other);
    return s && static_cast<const RWCString&>(*s) == static_cast<const RWCString&>(*this);
}
void RWCollectableString::restoreGuts(RWvistream& s) {
    s >> static_cast<RWCString&>(*this);
}
void RWCollectableString::saveGuts(RWvostream& s) const {
    s << static_cast<const RWCString&>(*this);
}

// RWCollectableInt
RWDEFINE_COLLECTABLE(RWCollectableInt, __RWCOLLECTABLEINT)
int RWCollectableInt::compareTo(const RWCollectable* other) const {
    auto* i = dynamic_cast<const RWCollectableInt*>(other);
    if (!i) return RWCollectable::compareTo(other);
    return value_ == i->value_ ? 0 : (value_ < i->value_ ? -1 : 1);
}
bool RWCollectableInt::isEqual(const RWCollectable* other) const {
    auto* i = dynamic_cast<const RWCollectableInt*>(other);
    return i && i->value_ == value_;
}
void RWCollectableInt::restoreGuts(RWvistream& s) {
    s >> value_;
}
void RWCollectableInt::saveGuts(RWvostream& s) const {
    s << value_;
}

// RWCollectableAssociation
RWDEFINE_COLLECTABLE(RWCollectableAssociation, __RWCOLLECTABLEASSOCIATION)
unsigned RWCollectableAssociation::binaryStoreSize() const {
    return kitpersist::storeSize(key_) + kitpersist::storeSize(value_);
}
int RWCollectableAssociation::compareTo(const RWCollectable* other) const {
    auto* a = dynamic_cast<const RWCollectableAssociation*>(other);
    const RWCollectable* k = a ? a->key_ : other;
    if (!key_ || !k) return key_ == k ? 0 : (key_ ? 1 : -1);
    return key_->compareTo(k);
}
unsigned RWCollectableAssociation::hash() const {
    return key_ ? key_->hash() : 0;
}
bool RWCollectableAssociation::isEqual(const RWCollectable* other) const {
    auto* a = dynamic_cast<const RWCollectableAssociation*>(other);
    const RWCollectable* k = a ? a->key_ : other;
    return key_ && k ? key_->isEqual(k) : key_ == k;
}
void RWCollectableAssociation::restoreGuts(RWvistream& s) {
    s >> key_ >> value_;
}
void RWCollectableAssociation::saveGuts(RWvostream& s) const {
    s << key_ << value_;
}
