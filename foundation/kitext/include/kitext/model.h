// Models and their clients: a model keeps a list of dependents and tells each about a
// change. A client may watch several models and counts its registrations with each, so
// that nested users can register and deregister independently; it stands in a model's
// list once.
//
// Lock order: a model's (recursive) lock may be held while a client's lock is taken,
// never the other way round.
#pragma once

#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kit/sync.h"

enum RWEModelChangeType {
    PRE_CLEAR = 0,
    CLEARED = 1,
    PRE_CHANGE = 2,
    LOADED = 3,
    CHANGED = 4,
    POST_CHANGE = 5,
    DESTROYING = 6
};

class RWEModelClient;

class RWEModel {
  public:
    RWEModel();
    // A model that still has dependents announces DESTROYING first, and clients that did
    // not let go are made to forget it, so that none keeps a reference to freed memory.
    virtual ~RWEModel();
    RWEModel(const RWEModel&) = delete;
    RWEModel& operator=(const RWEModel&) = delete;

    // Appends the client (no duplicate check).
    void addDependent(RWEModelClient* client);
    // Removes the first entry that is this very client.
    void removeDependent(RWEModelClient* client);
    int dependentCount();
    // The dependent at i; outside 0 .. dependentCount()-1 raises RWBoundsErr.
    RWEModelClient* dependent(int i);

    // Calls updateFrom of every client registered at the start of the call that is still
    // registered when its turn comes, in registration order, with the lock held.
    virtual void changed(RWEModelChangeType type);

    // The display names, indexed by change type.
    static const char** typeNames();
    static const char* RWEMtypeNames[7];

  private:
    std::vector<RWEModelClient*> dependents_;
    RWTRecursiveLock<RWMutexLock> lock_;
};

// One client's record of one model: how often the client registered with it.
class RWEModelReference : public RWTMonitor<RWMutexLock>, public RWCollectable {
  public:
    explicit RWEModelReference(RWEModel* model) : model_(model) {}
    ~RWEModelReference() override;

    RWEModel* model() const { return model_; }
    unsigned references() const;
    unsigned addReference();
    unsigned removeReference();
    // By the model's address.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

  private:
    RWEModel* model_;
    unsigned references_ = 0;
};

class RWEModelClient : public RWCollectable {
  public:
    RWEModelClient();
    // Drops every model.
    ~RWEModelClient() override;
    RWEModelClient(const RWEModelClient&) = delete;
    RWEModelClient& operator=(const RWEModelClient&) = delete;

    // Registers once more; the first registration makes the client a dependent.
    void registerWith(RWEModel* model);
    // Undoes one registration; the last one (or one never made) removes the client from
    // the model's dependents.
    void deregisterFrom(RWEModel* model);
    // Called by the model for each change. The default reacts to DESTROYING only: it
    // leaves the model and drops its reference. Overriders call it last.
    virtual void updateFrom(RWEModel* model, RWEModelChangeType type);

    // The reference counts alone; the model's dependents are not touched.
    int addModel(RWEModel* model);
    int removeModel(RWEModel* model);
    // The reference for the model, or null; the caller holds the client's lock.
    RWEModelReference* getReference(RWEModel* model);
    RWMutexLock& monitor() { return *monitor_; }
    void deregisterAll();
    int modelCount();
    // The model of the i-th reference in address order; outside the range raises
    // RWBoundsErr.
    RWEModel* model(int i);
    int isRegistered(RWEModel* model);

  private:
    friend class RWEModel;
    // Drops the reference to a model that is going away, without calling it.
    void forget(RWEModel* model);
    size_t position(const RWEModel* model) const;  // lower bound by address

    std::vector<std::unique_ptr<RWEModelReference>> models_;
    std::unique_ptr<RWMutexLock> monitor_;
};
