// A test plug-in, built as testplug.so.1 and testpeer.so.1 (PLUGIN_KEY). Both register a
// creator under their own key; testpeer registers a second one under "testplug". Each
// call of registry and unregistry appends a line to the file TESTPLUG_LOG names.
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "kitext/resizehash.h"
#include "plugload/plugin.h"
#include "testplug.h"

namespace {

const bool isPeer = std::strcmp(PLUGIN_KEY, "testpeer") == 0;

void log(const char* what) {
    if (const char* file = std::getenv("TESTPLUG_LOG"))
        std::ofstream(file, std::ios::app) << PLUGIN_KEY << " " << what << "\n";
}

class TestCreator : public SOCreator {
  public:
    explicit TestCreator(int serial) : serial_(serial) {}
    void* create() override { return new TestPlugObject{isPeer ? 2 : 1, serial_}; }

  private:
    int serial_;
};

// Removes and destroys every entry whose creator is this plug-in's own. The removal goes
// by identity: another plug-in's entry may share the key.
void removeOwn(RWEResizeHashTable& table) {
    RWHashTableIterator it(table);
    while (RWCollectable* item = it()) {
        auto* e = dynamic_cast<MapEntry*>(item);
        if (e && dynamic_cast<TestCreator*>(e->creator())) delete it.remove();
    }
}

}  // namespace

extern "C" int registry(RWEResizeHashTable* creators) {
    log("registry");
    creators->insert(new MapEntry(PLUGIN_KEY, new TestCreator(1)));
    if (isPeer) creators->insert(new MapEntry("testplug", new TestCreator(2)));
    return 1;
}

extern "C" int unregistry(RWEResizeHashTable* creators) {
    log("unregistry");
    removeOwn(*creators);
    return 1;
}
