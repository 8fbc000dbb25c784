// The plug-in "DDManager" (DDManager.so.1): its one creator answers the process's
// dictionary manager, DDManager::instance(), which lives in libdicttrans and is shared by
// every program that links the library and by a data server that loads this plug-in.
//
// The product is the process singleton, not a new object: the caller receives no
// ownership and must never delete it (the dictionary plug-in of the data server uses it as
// a DDManagerControl and keeps it for the process's life).
#include "dicttrans/ddmanager.h"
#include "kitext/resizehash.h"
#include "plugload/plugin.h"

namespace {

class DDManagerCreator : public SOCreator {
  public:
    void* create() override { return static_cast<DDManagerControl*>(DDManager::instance()); }
};

}  // namespace

extern "C" int registry(RWEResizeHashTable* creators) {
    creators->insert(new MapEntry("DDManager", new DDManagerCreator()));
    return 1;
}

// Removes this plug-in's own entries only: another plug-in may register the same key.
extern "C" int unregistry(RWEResizeHashTable* creators) {
    RWHashTableIterator it(*creators);
    while (RWCollectable* item = it()) {
        auto* entry = dynamic_cast<MapEntry*>(item);
        if (entry && dynamic_cast<DDManagerCreator*>(entry->creator())) delete it.remove();
    }
    return 1;
}
