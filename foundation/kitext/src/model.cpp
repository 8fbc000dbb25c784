#include "kitext/model.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "kit/exceptions.h"

namespace {
[[noreturn]] void indexError(const char* where, int i, size_t n) {
    throw RWBoundsErr(std::string(where) + ": index " + std::to_string(i) + " out of range [0," +
                      std::to_string(n) + ")");
}

uintptr_t address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}
}  // namespace

// RWEModel

const char* RWEModel::RWEMtypeNames[7] = {"PRE_CLEAR", "CLEARED",     "PRE_CHANGE", "LOADED",
                                          "CHANGED",   "POST_CHANGE", "DESTROYING"};

const char** RWEModel::typeNames() {
    return RWEMtypeNames;
}

RWEModel::RWEModel() = default;

RWEModel::~RWEModel() {
    if (dependentCount() == 0) return;
    changed(DESTROYING);
    std::vector<RWEModelClient*> remaining;
    {
        RWTRecursiveLock<RWMutexLock>::LockGuard guard(lock_);
        remaining.swap(dependents_);
    }
    for (RWEModelClient* client : remaining) client->forget(this);
}

void RWEModel::addDependent(RWEModelClient* client) {
    RWTRecursiveLock<RWMutexLock>::LockGuard guard(lock_);
    dependents_.push_back(client);
}

void RWEModel::removeDependent(RWEModelClient* client) {
    if (!client) return;
    RWTRecursiveLock<RWMutexLock>::LockGuard guard(lock_);
    const auto it = std::find(dependents_.begin(), dependents_.end(), client);
    if (it != dependents_.end()) dependents_.erase(it);
}

int RWEModel::dependentCount() {
    RWTRecursiveLock<RWMutexLock>::LockGuard guard(lock_);
    return static_cast<int>(dependents_.size());
}

RWEModelClient* RWEModel::dependent(int i) {
    RWTRecursiveLock<RWMutexLock>::LockGuard guard(lock_);
    if (i < 0 || static_cast<size_t>(i) >= dependents_.size())
        indexError("RWEModel::dependent", i, dependents_.size());
    return dependents_[static_cast<size_t>(i)];
}

void RWEModel::changed(RWEModelChangeType type) {
    RWTRecursiveLock<RWMutexLock>::LockGuard guard(lock_);
    const std::vector<RWEModelClient*> snapshot = dependents_;
    for (RWEModelClient* client : snapshot) {
        // A client removed by an earlier reaction is not called (checked by identity, so a
        // client that is gone is never touched).
        if (std::find(dependents_.begin(), dependents_.end(), client) == dependents_.end())
            continue;
        client->updateFrom(this, type);
    }
}

// RWEModelReference

RWEModelReference::~RWEModelReference() = default;

unsigned RWEModelReference::references() const {
    LockGuard guard(monitor());
    return references_;
}

unsigned RWEModelReference::addReference() {
    LockGuard guard(monitor());
    return ++references_;
}

unsigned RWEModelReference::removeReference() {
    LockGuard guard(monitor());
    return references_ == 0 ? 0 : --references_;
}

int RWEModelReference::compareTo(const RWCollectable* other) const {
    const auto* r = dynamic_cast<const RWEModelReference*>(other);
    if (!r) return RWCollectable::compareTo(other);
    const uintptr_t a = address(model_), b = address(r->model_);
    return a == b ? 0 : (a < b ? -1 : 1);
}

bool RWEModelReference::isEqual(const RWCollectable* other) const {
    const auto* r = dynamic_cast<const RWEModelReference*>(other);
    return r && r->model_ == model_;
}

// RWEModelClient

RWEModelClient::RWEModelClient() : monitor_(std::make_unique<RWMutexLock>()) {}

RWEModelClient::~RWEModelClient() {
    deregisterAll();
}

size_t RWEModelClient::position(const RWEModel* model) const {
    const auto it =
        std::lower_bound(models_.begin(), models_.end(), model,
                         [](const std::unique_ptr<RWEModelReference>& r, const RWEModel* m) {
                             return address(r->model()) < address(m);
                         });
    return static_cast<size_t>(it - models_.begin());
}

RWEModelReference* RWEModelClient::getReference(RWEModel* model) {
    const size_t i = position(model);
    return (i < models_.size() && models_[i]->model() == model) ? models_[i].get() : nullptr;
}

int RWEModelClient::addModel(RWEModel* model) {
    RWMutexLock::LockGuard guard(*monitor_);
    RWEModelReference* ref = getReference(model);
    if (!ref) {
        auto made = std::make_unique<RWEModelReference>(model);
        ref = made.get();
        models_.insert(models_.begin() + static_cast<std::ptrdiff_t>(position(model)),
                       std::move(made));
    }
    return static_cast<int>(ref->addReference());
}

int RWEModelClient::removeModel(RWEModel* model) {
    RWMutexLock::LockGuard guard(*monitor_);
    const size_t i = position(model);
    if (i >= models_.size() || models_[i]->model() != model) return 0;
    const unsigned left = models_[i]->removeReference();
    if (left == 0) models_.erase(models_.begin() + static_cast<std::ptrdiff_t>(i));
    return static_cast<int>(left);
}

void RWEModelClient::registerWith(RWEModel* model) {
    if (!model) return;
    if (addModel(model) == 1) model->addDependent(this);
}

void RWEModelClient::deregisterFrom(RWEModel* model) {
    if (!model) return;
    // removeModel answers 0 both for the last registration and for none at all.
    if (removeModel(model) == 0) model->removeDependent(this);
}

void RWEModelClient::updateFrom(RWEModel* model, RWEModelChangeType type) {
    if (type != DESTROYING || !model) return;
    model->removeDependent(this);
    forget(model);
}

void RWEModelClient::forget(RWEModel* model) {
    RWMutexLock::LockGuard guard(*monitor_);
    const size_t i = position(model);
    if (i < models_.size() && models_[i]->model() == model)
        models_.erase(models_.begin() + static_cast<std::ptrdiff_t>(i));
}

void RWEModelClient::deregisterAll() {
    // The references are taken out under the client's lock and the models are called
    // after it is released, so a model notifying on another thread cannot wait on us
    // while we wait on it.
    std::vector<std::unique_ptr<RWEModelReference>> dropped;
    {
        RWMutexLock::LockGuard guard(*monitor_);
        dropped.swap(models_);
    }
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it)
        (*it)->model()->removeDependent(this);
}

int RWEModelClient::modelCount() {
    RWMutexLock::LockGuard guard(*monitor_);
    return static_cast<int>(models_.size());
}

RWEModel* RWEModelClient::model(int i) {
    RWMutexLock::LockGuard guard(*monitor_);
    if (i < 0 || static_cast<size_t>(i) >= models_.size())
        indexError("RWEModelClient::model", i, models_.size());
    return models_[static_cast<size_t>(i)]->model();
}

int RWEModelClient::isRegistered(RWEModel* model) {
    RWMutexLock::LockGuard guard(*monitor_);
    return getReference(model) ? 1 : 0;
}
