// Scenarios: named selections of network entity instances that restrict what a report
// covers. A scenario holds its entities by name, each with its instances, and an index of all
// instances by id. It is read once, then shared by the report runs of the process: each user
// holds it through a counted handle that keeps one read grant on the scenario's first-in
// first-out lock for its whole life. The scenario's own mutex guards every look-up and change
// of its entities, index and display names, since report runs add to a shared scenario.
#pragma once

#include <atomic>
#include <iosfwd>
#include <mutex>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/ordered.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"
#include "threadkit/fifolock.h"

// The string is the instance id (the dictionary's entity instance id as decimal text).
class ScenarioInstance : public RWCollectableString {
  public:
    ScenarioInstance(const RWEString& instanceId, int excluded, const RWEString& defaultName, const RWEString& name,
                     const RWEString& label);
    ~ScenarioInstance() override;

    int excluded;
    RWEString defaultName;
    RWEString name;
    RWEString label;
    RWEString displayName;  // set from an instance-name reply, under the scenario's mutex
};

// The string is the entity name. Owns its instances, kept in id text order.
class ReportScenarioEntity : public RWCollectableString {
  public:
    explicit ReportScenarioEntity(const RWEString& entityName);
    ~ReportScenarioEntity() override;
    ReportScenarioEntity(const ReportScenarioEntity&) = delete;
    ReportScenarioEntity& operator=(const ReportScenarioEntity&) = delete;

    // Null for an excluded (or placeholder) row and for an id already held.
    ScenarioInstance* addInstance(const RWEString& instanceId, int excluded, const RWEString& defaultName,
                                  const RWEString& name, const RWEString& label);
    int inScenario(const RWEString& instanceId) const;
    void getInstances(RWCollection& out) const;
    // The instance ids in order, joined by tabs; empty without instances.
    RWEString sqlInString() const;
    // One id per line; 1 when the stream is good afterwards.
    int dumpIds(std::ostream& stream) const;

  private:
    mutable std::mutex _mutex;
    RWESortedVector _instances{64};
};

// The string is the scenario id.
class Scenario : public RWCollectableString {
  public:
    explicit Scenario(const RWEString& scenarioId);
    ~Scenario() override;
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // A shared grant on the scenario's lock (blocks while a writer holds or waits).
    QueueLockGuard<QueueLock>* acquireReadLock();
    // The exclusive grant (waits until every earlier grant is back).
    QueueLockGuard<QueueLock>* acquireWriteLock();
    // The grants out on the lock: the live handles' bodies.
    int userCount() const;
    // The requests waiting for a grant (a refresh waiting for the last user, for one).
    int lockWaiting() const;

    ReportScenarioEntity* scenarioEntity(const RWEString& entityName) const;
    // The entity of that name, made when there is none.
    ReportScenarioEntity* addScenarioEntity(const RWEString& entityName);
    ScenarioInstance* scenarioInstance(int instanceId) const;
    // An iterator over the instance index; hold mutex() while using it on a shared scenario.
    RWHashTableIterator instanceIterator();
    void addToHash(ScenarioInstance* instance);
    // Guards the entities, the index and the display names.
    std::mutex& mutex() const { return _mutex; }

  private:
    mutable std::mutex _mutex;
    RWESortedVector _entities{64};
    RWEResizeHashTable _instances{61, 2};
    FiFoReadersWriterLock _lock;
};

// One use of a scenario: holds a read grant on it for its whole life.
class ScenarioBody {
  public:
    explicit ScenarioBody(Scenario* scenario);
    virtual ~ScenarioBody();
    ScenarioBody(const ScenarioBody&) = delete;
    ScenarioBody& operator=(const ScenarioBody&) = delete;

    std::atomic<int> refCount{0};
    Scenario* scenario;
    QueueLockGuard<QueueLock>* readGuard = nullptr;
};

class ScenarioHandle {
  public:
    ScenarioHandle() = default;
    explicit ScenarioHandle(Scenario* scenario);
    ScenarioHandle(const ScenarioHandle& other);
    ScenarioHandle& operator=(const ScenarioHandle& other);
    virtual ~ScenarioHandle();

    void detach();
    void attach(ScenarioBody* body);
    ScenarioBody* body() const { return _body; }
    Scenario* scenario() const { return _body ? _body->scenario : nullptr; }

  private:
    ScenarioBody* _body = nullptr;
};
