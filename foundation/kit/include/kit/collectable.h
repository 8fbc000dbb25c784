// RWCollectable: the base of objects held in the kit's collections and saved through its
// persistence. Defaults: equality is identity, the hash comes from the address and
// compareTo orders by address. Classes register with the factory under a class id and a
// name so that restoring can make them.
#pragma once

#include <cstdint>

#include "kit/cstring.h"
#include "kit/defs.h"

class RWvistream;
class RWvostream;
class RWFile;

// Class ids of the kit's own classes; the system's classes stay below 0x8000.
inline constexpr RWClassID __RWUNKNOWN = 0x8000;
inline constexpr RWClassID __RWCOLLECTABLE = 0x8001;
inline constexpr RWClassID __RWCOLLECTABLESTRING = 0x8002;
inline constexpr RWClassID __RWCOLLECTABLEINT = 0x8003;
inline constexpr RWClassID __RWCOLLECTABLEASSOCIATION = 0x8004;
inline constexpr RWClassID __RWORDERED = 0x8005;
inline constexpr RWClassID __RWSORTEDVECTOR = 0x8006;
inline constexpr RWClassID __RWHASHTABLE = 0x8007;
inline constexpr RWClassID __RWSET = 0x8008;
inline constexpr RWClassID __RWIDENTITYSET = 0x8009;
inline constexpr RWClassID __RWHASHDICTIONARY = 0x800a;
inline constexpr RWClassID __RWCOLLECTABLEDATE = 0x800b;
inline constexpr RWClassID __RWCOLLECTABLETIME = 0x800c;

class RWCollectable {
  public:
    RWCollectable() = default;
    RWCollectable(const RWCollectable&) = default;
    RWCollectable& operator=(const RWCollectable&) = default;
    virtual ~RWCollectable();

    virtual RWCollectable* newSpecies() const;
    virtual RWCollectable* copy() const;
    virtual RWClassID isA() const;
    // Bytes that saveGuts writes (the base part writes nothing).
    virtual unsigned binaryStoreSize() const;
    virtual int compareTo(const RWCollectable* other) const;
    virtual unsigned hash() const;
    virtual bool isEqual(const RWCollectable* other) const;
    // Persistence: implement the virtual-stream forms; the RWFile forms use them.
    virtual void restoreGuts(RWFile& f);
    virtual void restoreGuts(RWvistream& s);
    virtual void saveGuts(RWFile& f) const;
    virtual void saveGuts(RWvostream& s) const;

    // Bytes a recursive store of this object writes, counting objects met twice once.
    unsigned recursiveStoreSize() const;
};

using RWCollectableCreator = RWCollectable* (*)();

// The collectable factory: class ids and names to creator functions.
class RWFactory {
  public:
    static void addFunction(RWCollectableCreator create, RWClassID id, const char* name);
    static void removeFunction(RWClassID id);
    // A new object of the class, or null when the class is unknown. The caller owns it.
    static RWCollectable* create(RWClassID id);
    static RWCollectable* create(const char* name);
    static RWClassID classId(const char* name);  // __RWUNKNOWN when unknown
    static const char* className(RWClassID id);  // null when unknown
};

// Registers a class with the factory for the life of the library that defines it.
class RWFactoryRegistration {
  public:
    RWFactoryRegistration(RWClassID id, const char* name, RWCollectableCreator create);
    ~RWFactoryRegistration();
    RWFactoryRegistration(const RWFactoryRegistration&) = delete;
    RWFactoryRegistration& operator=(const RWFactoryRegistration&) = delete;

  private:
    RWClassID id_;
};

// In the class body: the factory operations of a collectable class.
#define RWDECLARE_COLLECTABLE(Class)            \
  public:                                       \
    RWCollectable* newSpecies() const override; \
    RWCollectable* copy() const override;       \
    RWClassID isA() const override;             \
    static RWClassID classIsA();

// In one source file: defines them, the creator rwCreate<Class> and the registration.
#define RWDEFINE_NAMED_COLLECTABLE(Class, Id, Name) \
    RWCollectable* rwCreate##Class() {              \
        return new Class;                           \
    }                                               \
    RWCollectable* Class::newSpecies() const {      \
        return new Class;                           \
    }                                               \
    RWCollectable* Class::copy() const {            \
        return new Class(*this);                    \
    }                                               \
    RWClassID Class::isA() const {                  \
        return Id;                                  \
    }                                               \
    RWClassID Class::classIsA() {                   \
        return Id;                                  \
    }                                               \
    static const RWFactoryRegistration rwRegistration##Class(Id, Name, rwCreate##Class);
#define RWDEFINE_COLLECTABLE(Class, Id) RWDEFINE_NAMED_COLLECTABLE(Class, Id, #Class)

// A string that compares, hashes and equals by its bytes.
class RWCollectableString : public RWCollectable, public RWCString {
    RWDECLARE_COLLECTABLE(RWCollectableString)
  public:
    RWCollectableString() = default;
    RWCollectableString(const char* s) : RWCString(s) {}  // NOLINT
    RWCollectableString(const char* s, size_t n) : RWCString(s, n) {}
    RWCollectableString(const RWCString& s) : RWCString(s) {}  // NOLINT
    unsigned binaryStoreSize() const override;
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;
    void restoreGuts(RWvistream& s) override;
    void saveGuts(RWvostream& s) const override;
    using RWCollectable::restoreGuts;
    using RWCollectable::saveGuts;
    using RWCString::compareTo;
};

// An int that compares, hashes and equals by value.
class RWCollectableInt : public RWCollectable {
    RWDECLARE_COLLECTABLE(RWCollectableInt)
  public:
    RWCollectableInt(int v = 0) : value_(v) {}  // NOLINT
    int value() const { return value_; }
    int value(int v) {
        int old = value_;
        value_ = v;
        return old;
    }
    unsigned binaryStoreSize() const override { return 4; }
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override { return static_cast<unsigned>(value_); }
    bool isEqual(const RWCollectable* other) const override;
    void restoreGuts(RWvistream& s) override;
    void saveGuts(RWvostream& s) const override;
    using RWCollectable::restoreGuts;
    using RWCollectable::saveGuts;

  private:
    int value_;
};
using RWInteger = RWCollectableInt;

// A key and a value; compares, hashes and equals by its key. Owns neither.
class RWCollectableAssociation : public RWCollectable {
    RWDECLARE_COLLECTABLE(RWCollectableAssociation)
  public:
    RWCollectableAssociation() = default;
    RWCollectableAssociation(RWCollectable* k, RWCollectable* v) : key_(k), value_(v) {}
    RWCollectable* key() const { return key_; }
    RWCollectable* value() const { return value_; }
    RWCollectable* value(RWCollectable* v) {
        RWCollectable* old = value_;
        value_ = v;
        return old;
    }
    unsigned binaryStoreSize() const override;
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;
    void restoreGuts(RWvistream& s) override;
    void saveGuts(RWvostream& s) const override;
    using RWCollectable::restoreGuts;
    using RWCollectable::saveGuts;

  private:
    RWCollectable* key_ = nullptr;
    RWCollectable* value_ = nullptr;
};
