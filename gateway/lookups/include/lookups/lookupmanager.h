// CvLookupManager: the registry of lookup tables in one process. It owns every definition,
// keeps at most one live instance per definition name (made on the first request, dropped
// and made anew once expired), registers the lookup functions, and hands out contexts:
// snapshots of the live instances for one consumer.
//
// Lock order: a context's lock, then the manager's, never the reverse. The manager must
// outlive every context and instance obtained from it (instances refer to their definitions).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/collectable.h"
#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvLookupContextBody;
class CvLookupDef;
class CvLookupInstanceBody;

class CvLookupManager : public RWCollectable {
  public:
    CvLookupManager();
    CvLookupManager(const CvLookupManager&) = delete;
    CvLookupManager& operator=(const CvLookupManager&) = delete;
    ~CvLookupManager() override;

    // Adds "thresholdLookup" and "matchLookup" to the expression function table; a name
    // the table holds already is refused there (with its message) and the node discarded.
    virtual void registerLookupFunctions();
    // The live instance of the definition `name`, made when there is none or it expired.
    // "LookupDef does not exist. def name: " and the name without a definition.
    virtual SmartPtr<CvLookupInstanceBody> getLookupInstance(const RWEString& name);
    // Drops every expired instance; contexts holding one keep it.
    virtual void checkLookupInstanceTimeout();
    // Takes ownership. A second definition of a name is kept (and destroyed with the
    // manager) but never used: the first one added serves the name.
    virtual void addLookupDef(CvLookupDef* def);
    // A new context holding every live instance that has not expired.
    virtual SmartPtr<CvLookupContextBody> createLookupContext();

    // The definition that serves `name` (the first added), or null.
    CvLookupDef* findLookupDef(const RWEString& name) const;
    int nLookupDefs() const;

  private:
    mutable RWMutexLock _monitor;
    std::unordered_map<std::string, SmartPtr<CvLookupInstanceBody>> _instances;
    std::vector<std::unique_ptr<CvLookupDef>> _definitions;  // in the order added
    std::unordered_map<std::string, CvLookupDef*> _byName;   // the first of each name
};
