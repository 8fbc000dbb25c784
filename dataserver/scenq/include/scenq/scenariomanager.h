// The registrations of scenario queries: ScenarioQueryManager (one per gateway query
// controller) shares one query among equal registrations, re-evaluates after a gateway
// update and trims what nobody holds; ScenarioQueryRef is one client's registration;
// ScenarioContextItem keeps one connection's registrations.
//
// Locks, when nested, are taken manager, then reference, then query.
#pragma once

#include <vector>

#include "domtree/xmlelement.h"
#include "hubcore/dscontext.h"
#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "scenq/scenarioquery.h"

class CvGateway;
class FiFoRWMultiLock;

class ScenarioQueryRef : public RWTMonitor<RWMutexLock> {
  public:
    ScenarioQueryRef(const RWEString& id, const RWEString& eventId, SmartPtr<ScenarioQuery> query);
    // A clone under a new id: the source's event id, EVENT element, query, last result and
    // pending flag, copied under the source's monitor.
    ScenarioQueryRef(const RWEString& id, ScenarioQueryRef& source);
    ~ScenarioQueryRef();
    ScenarioQueryRef(const ScenarioQueryRef&) = delete;
    ScenarioQueryRef& operator=(const ScenarioQueryRef&) = delete;

    // Equal ids (exact).
    bool operator==(const ScenarioQueryRef& other) const { return _id == other._id; }
    const RWEString& id() const { return _id; }
    const RWEString& eventId() const { return _eventId; }
    SmartPtr<ScenarioQuery> scenarioQuery() const { return _query; }
    bool pendingUpdate() const;
    SmartPtr<DataSetCreator> lastResult() const;
    // A copy of the EVENT element as it stands.
    CvXMLElement eventElement() const;

    // Evaluates for this client: the latest result, or with `diffWanted` (and a last
    // result) the difference from the last result to it, empty when nothing changed.
    // Clears the pending flag. A failed evaluation throws CvException with its text and
    // leaves the reference as it was.
    SmartPtr<DataSetCreator> run(CvGateway& gateway, int diffWanted);
    // Sends one change notice when the latest result differs from the last one and no
    // notice is pending.
    void evaluateNewResult();

  private:
    RWEString _id;
    RWEString _eventId;
    CvXMLElement _event;
    SmartPtr<ScenarioQuery> _query;
    SmartPtr<DataSetCreator> _lastResult;
    bool _pendingUpdate = false;
};

class ScenarioQueryManager : public RWTMonitor<RWMutexLock> {
  public:
    ScenarioQueryManager();
    ~ScenarioQueryManager();
    ScenarioQueryManager(const ScenarioQueryManager&) = delete;
    ScenarioQueryManager& operator=(const ScenarioQueryManager&) = delete;

    // A registration on the shared query equal to `query` (or on `query`, now listed).
    SmartPtr<ScenarioQueryRef> newQueryRef(const RWEString& id, const RWEString& eventId,
                                           SmartPtr<ScenarioQuery> query);
    // A clone of an existing registration under a new id.
    SmartPtr<ScenarioQueryRef> newQueryRef(const RWEString& id,
                                           SmartPtr<ScenarioQueryRef> existing);
    // The listed query that shares with `query`, else `query`, appended; the caller holds
    // the monitor.
    SmartPtr<ScenarioQuery> queryFromList(SmartPtr<ScenarioQuery> query);
    // Drops references and queries only the lists hold, then trims every query.
    void trim();
    // After a gateway update: runs once, under one read guard over the sorted union of
    // their packages, every query of a reference without a pending notice, then lets
    // every reference notify.
    void evaluateScenarioQueries(FiFoRWMultiLock& lock, CvGateway& gateway);

    size_t queryCount() const;
    size_t refCount() const;

  private:
    std::vector<SmartPtr<ScenarioQueryRef>> _refs;
    std::vector<SmartPtr<ScenarioQuery>> _queries;
};

// One connection's registrations, kept in its context under "ScenarioContextItem".
class ScenarioContextItem : public ContextItem {
  public:
    explicit ScenarioContextItem(ScenarioQueryManager& manager);
    // With references held: releases them, then trims the manager.
    ~ScenarioContextItem() override;

    // Appends; a reference of the same id held already is replaced (and stops notifying
    // once the manager trims).
    void addRef(SmartPtr<ScenarioQueryRef> ref);
    // Refuses ("Too many registrations on this connection: at most N") a new registration
    // under `id` when `most` are held already; one under a held id replaces it and passes.
    void admit(const RWEString& id, size_t most) const;
    void removeRef(SmartPtr<ScenarioQueryRef> ref);
    SmartPtr<ScenarioQueryRef> refById(const RWEString& id) const;
    void removeRefById(const RWEString& id);
    size_t refCount() const;

    static RWEString staticId() { return "ScenarioContextItem"; }
    RWEString id() const override { return staticId(); }
    void terminate() override {}
    bool canBeTerminated() override { return true; }
    void requestTermination() override {}

  private:
    mutable RWMutexLock _lock;  // the list; requests of one connection may overlap
    std::vector<SmartPtr<ScenarioQueryRef>> _refs;
    ScenarioQueryManager& _manager;
};
