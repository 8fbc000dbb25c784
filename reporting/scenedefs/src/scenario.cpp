#include "scenedefs/scenario.h"

#include <cstdlib>
#include <ostream>

#include "tracelog/trace.h"

namespace {

// TRACE_SCENARIO present: each new instance is traced.
const bool traceScenario = std::getenv("TRACE_SCENARIO") != nullptr;

}  // namespace

ScenarioInstance::ScenarioInstance(const RWEString& instanceId, int excluded, const RWEString& defaultName,
                                   const RWEString& name, const RWEString& label)
    : RWCollectableString(instanceId), excluded(excluded), defaultName(defaultName), name(name), label(label) {}

ScenarioInstance::~ScenarioInstance() = default;

// ---------------------------------------------------------------- entities

ReportScenarioEntity::ReportScenarioEntity(const RWEString& entityName) : RWCollectableString(entityName) {}

ReportScenarioEntity::~ReportScenarioEntity() { _instances.clearAndDestroy(); }

ScenarioInstance* ReportScenarioEntity::addInstance(const RWEString& instanceId, int excluded,
                                                    const RWEString& defaultName, const RWEString& name,
                                                    const RWEString& label) {
    if (excluded != 0) return nullptr;
    std::lock_guard<std::mutex> lock(_mutex);
    const RWCollectableString probe(instanceId);
    if (_instances.find(&probe)) return nullptr;
    if (traceScenario)
        CvTraceStatic::output("ReportScenarioEntity::addInstance()",
                              (instanceId + "|" + label + "|" + defaultName + "|" + name).data());
    auto* instance = new ScenarioInstance(instanceId, 0, defaultName, name, label);
    _instances.insert(instance);
    return instance;
}

int ReportScenarioEntity::inScenario(const RWEString& instanceId) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const RWCollectableString probe(instanceId);
    const auto* found = static_cast<const ScenarioInstance*>(_instances.find(&probe));
    return found && found->excluded == 0 ? 1 : 0;
}

void ReportScenarioEntity::getInstances(RWCollection& out) const {
    std::lock_guard<std::mutex> lock(_mutex);
    for (RWCollectable* c : _instances.items()) out.insert(c);
}

RWEString ReportScenarioEntity::sqlInString() const {
    std::lock_guard<std::mutex> lock(_mutex);
    RWEString out;
    for (size_t i = 0; i < _instances.entries(); ++i)
        out += (i ? "\t" : "") + RWEString(*static_cast<ScenarioInstance*>(_instances.items()[i]));
    return out;
}

int ReportScenarioEntity::dumpIds(std::ostream& stream) const {
    std::lock_guard<std::mutex> lock(_mutex);
    for (RWCollectable* c : _instances.items()) stream << static_cast<ScenarioInstance*>(c)->data() << std::endl;
    return stream.good() ? 1 : 0;
}

// ---------------------------------------------------------------- the scenario

Scenario::Scenario(const RWEString& scenarioId) : RWCollectableString(scenarioId) {}

Scenario::~Scenario() {
    _instances.clear();
    _entities.clearAndDestroy();
}

QueueLockGuard<QueueLock>* Scenario::acquireReadLock() { return _lock.lockGuard(0, 0); }
QueueLockGuard<QueueLock>* Scenario::acquireWriteLock() { return _lock.lockGuard(1, 0); }
int Scenario::userCount() const { return _lock.lockCount(); }
int Scenario::lockWaiting() const { return _lock.waiting(); }

ReportScenarioEntity* Scenario::scenarioEntity(const RWEString& entityName) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const RWCollectableString probe(entityName);
    return static_cast<ReportScenarioEntity*>(_entities.find(&probe));
}

ReportScenarioEntity* Scenario::addScenarioEntity(const RWEString& entityName) {
    std::lock_guard<std::mutex> lock(_mutex);
    const RWCollectableString probe(entityName);
    if (auto* found = static_cast<ReportScenarioEntity*>(_entities.find(&probe))) return found;
    auto* entity = new ReportScenarioEntity(entityName);
    _entities.insert(entity);
    return entity;
}

ScenarioInstance* Scenario::scenarioInstance(int instanceId) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const RWCollectableString probe{RWEString(instanceId)};
    return static_cast<ScenarioInstance*>(_instances.find(&probe));
}

RWHashTableIterator Scenario::instanceIterator() { return RWHashTableIterator(_instances); }

void Scenario::addToHash(ScenarioInstance* instance) {
    std::lock_guard<std::mutex> lock(_mutex);
    _instances.insert(instance);
}

// ---------------------------------------------------------------- handles

ScenarioBody::ScenarioBody(Scenario* s) : scenario(s) {
    if (scenario) readGuard = scenario->acquireReadLock();
}

ScenarioBody::~ScenarioBody() { delete readGuard; }

ScenarioHandle::ScenarioHandle(Scenario* scenario) { attach(new ScenarioBody(scenario)); }

ScenarioHandle::ScenarioHandle(const ScenarioHandle& other) { attach(other._body); }

ScenarioHandle& ScenarioHandle::operator=(const ScenarioHandle& other) {
    if (this == &other) return *this;
    ScenarioBody* body = other._body;
    if (body) ++body->refCount;  // held across the detach, in case both share it
    detach();
    _body = body;
    return *this;
}

ScenarioHandle::~ScenarioHandle() { detach(); }

void ScenarioHandle::detach() {
    if (_body && --_body->refCount == 0) delete _body;
    _body = nullptr;
}

void ScenarioHandle::attach(ScenarioBody* body) {
    detach();
    _body = body;
    if (_body) ++_body->refCount;
}
