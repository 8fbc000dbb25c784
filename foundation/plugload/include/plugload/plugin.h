// The plug-in contract. A plug-in is a shared object named by its key with ".so.1"
// ("udrplug" -> "udrplug.so.1") that exports two functions with C linkage:
//
//   extern "C" int registry(RWEResizeHashTable* creators);
//   extern "C" int unregistry(RWEResizeHashTable* creators);
//
// registry runs once, right after the object is opened: it inserts one MapEntry per key
// it offers, each with a new creator, and answers non-zero. unregistry runs right before
// the object is closed: it removes and destroys its entries (whose creators' code lies in
// the object) and answers non-zero. Neither may call back into SOManager.
#pragma once

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class RWEResizeHashTable;

// A factory of the objects a key stands for.
class SOCreator : public RWCollectableInt {
  public:
    SOCreator() : RWCollectableInt(-1) {}
    ~SOCreator() override;
    // A new object of the kind the key stands for; the caller knows its type and owns it.
    // It must not outlive the plug-in whose code it runs.
    virtual void* create() = 0;
};

// A key and the creator registered under it, which the entry owns.
class MapEntry : public RWCollectableString {
  public:
    MapEntry(const RWEString& key, SOCreator* creator);
    MapEntry(const MapEntry&) = delete;
    MapEntry& operator=(const MapEntry&) = delete;
    ~MapEntry() override;

    SOCreator* creator() const { return _creator; }

  private:
    SOCreator* _creator;
};

using SORegistryFunction = int (*)(RWEResizeHashTable* creators);

// The first entry registered under `key`, or null: for a plug-in's unregistry.
MapEntry* getMapEntry(const RWEString& key, RWEResizeHashTable& table);
