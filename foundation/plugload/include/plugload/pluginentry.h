// The entry points every plug-in carries, written once: a plug-in names its key and its
// creator class and gets registry and unregistry with C linkage.
//
//   class DDQueryCreator : public PluginCreator<DDQueryController, QueryController> {};
//   TELVORA_PLUGIN_ENTRY_POINTS("dictplug", DDQueryCreator)
//
// registry inserts one entry under the key with a new creator and answers 1 (0 for a null
// table); unregistry removes and destroys the entries under the key whose creator is of
// the plug-in's class (another plug-in may register the same key) and answers 1, also
// when there is none. Keys compare exactly.
#pragma once

#include <memory>

#include "kitext/resizehash.h"
#include "plugload/plugin.h"

// A stateless creator whose create() answers a new Product as its Interface part. A
// constructor that throws frees the memory and passes the exception on.
template <class Product, class Interface>
class PluginCreator : public SOCreator {
  public:
    void* create() override { return static_cast<Interface*>(new Product()); }
};

namespace plugentry {

template <class Creator>
int registerCreator(RWEResizeHashTable* table, const char* key) {
    if (!table) return 0;
    auto entry = std::make_unique<MapEntry>(RWEString(key), new Creator());
    table->insert(entry.get());
    entry.release();
    return 1;
}

template <class Creator>
int unregisterCreator(RWEResizeHashTable* table, const char* key) {
    if (!table) return 1;
    const RWCollectableString wanted(key);
    RWHashTableIterator it(*table);
    while (RWCollectable* item = it()) {
        auto* entry = dynamic_cast<MapEntry*>(item);
        if (entry && entry->isEqual(&wanted) && dynamic_cast<Creator*>(entry->creator()))
            delete it.remove();
    }
    return 1;
}

}  // namespace plugentry

#define TELVORA_PLUGIN_ENTRY_POINTS(KEY, CREATOR)                                           \
    extern "C" int registry(RWEResizeHashTable* creators) {                                 \
        return plugentry::registerCreator<CREATOR>(creators, KEY);                          \
    }                                                                                       \
    extern "C" int unregistry(RWEResizeHashTable* creators) {                               \
        return plugentry::unregisterCreator<CREATOR>(creators, KEY);                        \
    }
