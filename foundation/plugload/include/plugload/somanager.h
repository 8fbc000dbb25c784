// SOManager: the process's loader of plug-ins by key. A key (letters, digits and "_"
// only) becomes a library file name through a map strategy (by default the key and
// ".so.1"); the library is looked for in the folder that CV_PLUGIN_DIR names, then along
// the dynamic loader's normal search path. Each library is opened once, with its symbols
// bound at once and offered to libraries loaded later, and its registry function fills
// the creator table; creator() and creators() hand out what was registered under a key.
//
// All failures throw CvException. Loading, unloading and creator look-ups are serialised
// by one lock. The manager is made on first use and never destroyed at process exit, so
// plug-in code stays mapped while other threads may still run it; instanceCleanup() and
// tidy() unload everything for callers that know no other thread is in a plug-in.
#pragma once

#include <memory>

#include "kitext/rwestring.h"

class RWEResizeHashTable;
class RWOrdered;
class SOCreator;

class MapStrategy {
  public:
    MapStrategy() = default;
    virtual ~MapStrategy();
    // The library file name for a key: the key and ".so.1".
    virtual RWEString mapLibName(const RWEString& key);
};

class SOManager {
  public:
    static SOManager& instance();
    // Destroys the manager, unloading every library; the next instance() makes a new one.
    static void instanceCleanup();

    SOManager(const SOManager&) = delete;
    SOManager& operator=(const SOManager&) = delete;
    ~SOManager();

    // The first creator registered under `key`, loading its library when needed. The
    // creator stays the manager's and is valid until its library is unloaded.
    SOCreator* creator(const RWEString& key, MapStrategy* strategy = nullptr);
    // Appends every creator registered under `key` to `out`.
    void creators(const RWEString& key, RWOrdered& out, MapStrategy* strategy = nullptr);

    int loadLibByKey(const RWEString& key, MapStrategy* strategy = nullptr);
    int unloadLibByKey(const RWEString& key, MapStrategy* strategy = nullptr);
    // The library name of a valid key by the given strategy, else the default one.
    RWEString findLibName(const RWEString& key, MapStrategy* strategy = nullptr);
    // 1 when the library was loaded before; else the registry function's result.
    int loadLibrary(const RWEString& name);
    // 1 when the library is not loaded; else the unregistry function's result.
    int unloadLibrary(const RWEString& name);
    SOCreator* findCreator(const RWEString& key);
    void findCreators(const RWEString& key, RWOrdered& out);
    // Unloads every library (failures are traced and passed over) and empties the tables.
    void tidy();

  private:
    SOManager();

    std::unique_ptr<RWEResizeHashTable> _libraries;
    std::unique_ptr<RWEResizeHashTable> _creators;
    std::unique_ptr<MapStrategy> _defaultStrategy;
};
