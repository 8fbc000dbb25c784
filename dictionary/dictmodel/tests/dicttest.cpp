// A test plug-in, built as dicttest.so.1: its creator builds a small dictionary inside the
// plug-in and hands out a heap handle on it. The dictionary writes "destroyed" to the file
// DICTTEST_LOG names when it goes.
#include <cstdlib>
#include <fstream>

#include "dictmodel/contextmanager.h"
#include "kitext/resizehash.h"
#include "plugload/plugin.h"

namespace {

class LoggedManager : public PRContextManager {
  public:
    LoggedManager() : PRContextManager(0) {}
    ~LoggedManager() override {
        if (const char* file = std::getenv("DICTTEST_LOG")) std::ofstream(file, std::ios::app) << "destroyed\n";
    }
};

class DictCreator : public SOCreator {
  public:
    void* create() override {
        auto* manager = new LoggedManager;
        PRContext* context = manager->createContext("1", "Traffic", "R");
        PREntity* cell = manager->createEntity("C", "Cell", 0, "", "", "", "", "", 0);
        context->createEntityContext(cell, nullptr);
        return new PRContextManagerHandle(manager);
    }
};

void removeOwn(RWEResizeHashTable& table) {
    RWHashTableIterator it(table);
    while (RWCollectable* item = it()) {
        auto* e = dynamic_cast<MapEntry*>(item);
        if (e && dynamic_cast<DictCreator*>(e->creator())) delete it.remove();
    }
}

}  // namespace

extern "C" int registry(RWEResizeHashTable* creators) {
    creators->insert(new MapEntry("dicttest", new DictCreator));
    return 1;
}

extern "C" int unregistry(RWEResizeHashTable* creators) {
    removeOwn(*creators);
    return 1;
}
