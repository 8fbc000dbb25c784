// Lookup contexts: a cache of lookup instances by name shared by every expression of one
// consumer's run, and the expression state that carries a context to the lookup functions.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>

#include "formula/expstate.h"
#include "kit/collectable.h"
#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CVConfiguration;
class CvLookupInstanceBody;
class CvLookupManager;

class CvLookupContextBody : public RWTMonitor<RWMutexLock> {
  public:
    // The manager is not owned.
    explicit CvLookupContextBody(CvLookupManager* manager);
    virtual ~CvLookupContextBody();

    // The context's instance of the name; on its first use asked of the manager (under the
    // context's lock, the manager's errors passing on) and kept for the context's life, also
    // after the manager dropped it as expired.
    virtual SmartPtr<CvLookupInstanceBody> getLookupInstance(const RWEString& name);
    // Without the lock: for a context no other thread holds yet. An existing entry stays.
    virtual void addToInstanceHashTable(const RWEString& name,
                                        SmartPtr<CvLookupInstanceBody>& instance);

    int entries() const;
    CvLookupManager* manager() const { return _manager; }

  private:
    std::unordered_map<std::string, SmartPtr<CvLookupInstanceBody>> _instances;
    CvLookupManager* _manager;
};

// A context stored in an expression state, which holds collectables by name.
class CvLookupContextHolder : public RWCollectable {
  public:
    explicit CvLookupContextHolder(SmartPtr<CvLookupContextBody> context)
        : context(std::move(context)) {}
    ~CvLookupContextHolder() override;

    SmartPtr<CvLookupContextBody> context;
};

// An expression state whose entry "CvLookupContextHolder" holds the context (a state that
// holds one already keeps it).
class CvExpLookupState : public CvExpState {
  public:
    static constexpr const char* holderName = "CvLookupContextHolder";

    explicit CvExpLookupState(SmartPtr<CvLookupContextBody> context,
                              CVConfiguration* configuration = nullptr);
    ~CvExpLookupState() override;
};
