#include "plugload/somanager.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "kit/sync.h"
#include "kitext/exception.h"
#include "kitext/resizehash.h"
#include "paramsets/tracelevel.h"
#include "plugload/plugin.h"
#include "tracelog/trace.h"

namespace {

// The trace switch follows the parameter Trace.All of the current parameter set.
ParameterTraceLevel soTrace(TraceParameters{"Trace.All"});

void trace(const char* function, const RWEString& message) {
    if (soTrace.on()) CvTraceStatic::output(function, message.data());
}

// The process-wide locks, never destroyed: one around making and destroying the
// manager, one around loading, unloading and creator look-ups.
struct Locks {
    RWMutexLock instance;
    RWMutexLock load;
};

Locks& locks() {
    static Locks* l = new Locks;
    return *l;
}

RWMutexLock& instanceMutex() {
    return locks().instance;
}

RWMutexLock& loadMutex() {
    return locks().load;
}

std::atomic<SOManager*> theInstance{nullptr};

// An open library under its file name.
class LibraryEntry : public RWCollectableString {
  public:
    LibraryEntry(const RWEString& name, void* handle) : RWCollectableString(name), handle(handle) {}
    void* handle;
};

RWEString loaderError() {
    const char* e = dlerror();
    return e ? RWEString(e) : RWEString();
}

// A key names a file in the plug-in folder or on the library path: nothing else.
bool validKey(const RWEString& key) {
    if (key.isNull()) return false;
    for (const char c : key.str())
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

// The library in the plug-in folder when it is there, else the bare name for the
// dynamic loader's search path.
RWEString libraryPath(const RWEString& name) {
    const char* dir = std::getenv("CV_PLUGIN_DIR");
    if (!dir || !*dir) return name;
    RWEString path(dir);
    if (path.str().back() != '/') path += "/";
    path += name;
    struct stat st {};
    return ::stat(path.data(), &st) == 0 ? path : name;
}

}  // namespace

MapStrategy::~MapStrategy() = default;

RWEString MapStrategy::mapLibName(const RWEString& key) {
    return key + ".so.1";
}

SOManager::SOManager()
    : _libraries(std::make_unique<RWEResizeHashTable>(61, 2)),
      _creators(std::make_unique<RWEResizeHashTable>(61, 2)),
      _defaultStrategy(std::make_unique<MapStrategy>()) {}

SOManager::~SOManager() {
    tidy();
}

SOManager& SOManager::instance() {
    SOManager* m = theInstance.load(std::memory_order_acquire);
    if (m) return *m;
    RWMutexLock::LockGuard guard(instanceMutex());
    m = theInstance.load(std::memory_order_relaxed);
    if (!m) {
        trace("SOManager::instance", "Creating singleton instance.");
        m = new SOManager;
        theInstance.store(m, std::memory_order_release);
    }
    return *m;
}

void SOManager::instanceCleanup() {
    trace("SOManager::instance", "Destroying singleton instance.");
    RWMutexLock::LockGuard guard(instanceMutex());
    delete theInstance.exchange(nullptr);
}

RWEString SOManager::findLibName(const RWEString& key, MapStrategy* strategy) {
    if (!validKey(key))
        throw CvException("Invalid plug-in key '" + key +
                          "': a key holds only letters, digits and '_'.");
    return (strategy ? strategy : _defaultStrategy.get())->mapLibName(key);
}

int SOManager::loadLibByKey(const RWEString& key, MapStrategy* strategy) {
    return loadLibrary(findLibName(key, strategy));
}

int SOManager::unloadLibByKey(const RWEString& key, MapStrategy* strategy) {
    return unloadLibrary(findLibName(key, strategy));
}

int SOManager::loadLibrary(const RWEString& name) {
    if (name.isNull()) throw CvException("Library name is null.");
    if (name.first('/') != RW_NPOS)
        throw CvException("Invalid library name " + name +
                          ": a plug-in is named without a folder.");
    RWMutexLock::LockGuard guard(loadMutex());
    const RWCollectableString probe(name);
    if (_libraries->find(&probe)) return 1;

    void* handle = dlopen(libraryPath(name).data(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const RWEString error = loaderError();
        throw CvException("Cannot open library " + name + ": " +
                          (error.isNull() ? RWEString("dlerror() returned nil") : error));
    }
    trace("SOManager::loadLibrary(...)", name + " loaded");
    _libraries->insert(new LibraryEntry(name, handle));

    dlerror();
    auto registry = reinterpret_cast<SORegistryFunction>(dlsym(handle, "registry"));
    if (!registry)
        throw CvException("Cannot find symbol 'registry' in library " + name + ". " +
                          loaderError());
    const int result = registry(_creators.get());
    if (result) trace("SOManager::loadLibrary(...)", name + " registered");
    return result;
}

int SOManager::unloadLibrary(const RWEString& name) {
    if (name.isNull()) throw CvException("library name is null\n");
    RWMutexLock::LockGuard guard(loadMutex());
    const RWCollectableString probe(name);
    auto* entry = static_cast<LibraryEntry*>(_libraries->find(&probe));
    if (!entry) return 1;

    dlerror();
    auto unregistry = reinterpret_cast<SORegistryFunction>(dlsym(entry->handle, "unregistry"));
    if (!unregistry)
        throw CvException("Cannot find symbol 'unregistry' in library " + name + "\n" +
                          loaderError());
    const int result = unregistry(_creators.get());
    if (result) trace("SOManager::unloadLibrary(...)", name + " unregistered");

    if (dlclose(entry->handle) != 0)
        throw CvException("close library: " + name + " failed. \n" + loaderError());
    entry->handle = nullptr;
    _libraries->remove(entry);
    delete entry;
    return result;
}

SOCreator* SOManager::findCreator(const RWEString& key) {
    RWMutexLock::LockGuard guard(loadMutex());
    const RWCollectableString probe(key);
    auto* entry = dynamic_cast<MapEntry*>(_creators->find(&probe));
    return entry ? entry->creator() : nullptr;
}

void SOManager::findCreators(const RWEString& key, RWOrdered& out) {
    RWMutexLock::LockGuard guard(loadMutex());
    const RWCollectableString probe(key);
    for (RWCollectable* item : _creators->items())
        if (item->isEqual(&probe))
            if (auto* entry = dynamic_cast<MapEntry*>(item)) out.insert(entry->creator());
}

SOCreator* SOManager::creator(const RWEString& key, MapStrategy* strategy) {
    SOCreator* c = loadLibByKey(key, strategy) ? findCreator(key) : nullptr;
    if (!c) {
        trace("SOManager::creator(...)", key + " creation failed");
        throw CvException(key + " creation failed");
    }
    trace("SOManager::creator(...)", key + " created");
    return c;
}

void SOManager::creators(const RWEString& key, RWOrdered& out, MapStrategy* strategy) {
    if (loadLibByKey(key, strategy)) findCreators(key, out);
    if (out.isEmpty()) {
        trace("SOManager::creators(...)", key + " creation failed");
        throw CvException(key + " creation failed");
    }
    trace("SOManager::creators(...)", key + " created");
}

void SOManager::tidy() {
    std::vector<RWEString> names;
    {
        RWMutexLock::LockGuard guard(loadMutex());
        for (RWCollectable* item : _libraries->items())
            names.emplace_back(*static_cast<LibraryEntry*>(item));
    }
    for (const RWEString& name : names) {
        try {
            unloadLibrary(name);
        } catch (const CvException& e) {
            CvTraceStatic::output("SOManager::tidy()", e.why());
        }
    }
    RWMutexLock::LockGuard guard(loadMutex());
    _libraries->clearAndDestroy();
    _creators->clearAndDestroy();
}
