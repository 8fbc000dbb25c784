#include <algorithm>

#include "threadkit/fifolock.h"

FiFoRWMultiLock::FiFoRWMultiLock() = default;
FiFoRWMultiLock::~FiFoRWMultiLock() = default;

void FiFoRWMultiLock::setResources(const std::vector<RWEString>& names) {
    std::lock_guard<std::mutex> lock(_mutex);
    _resources.clear();
    for (const RWEString& n : names) _resources.insert(n.str());
}

std::vector<RWEString> FiFoRWMultiLock::resources() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<RWEString> out;
    for (const std::string& n : _resources) out.emplace_back(n.c_str());
    return out;
}

bool FiFoRWMultiLock::conflict(const Request& a, const Request& b) {
    if (!a.write && !b.write) return false;
    if (a.all || b.all) return true;
    // Both sets are sorted: one merge pass finds a common name.
    auto i = a.names.begin();
    auto j = b.names.begin();
    while (i != a.names.end() && j != b.names.end()) {
        if (*i < *j)
            ++i;
        else if (*j < *i)
            ++j;
        else
            return true;
    }
    return false;
}

bool FiFoRWMultiLock::grantable(uint64_t ticket) const {
    const Request& mine = _requests.at(ticket);
    for (const auto& [other, request] : _requests) {
        if (other == ticket) continue;
        // Grants out, and every request that asked earlier, hold this one back.
        if ((request.granted || other < ticket) && conflict(mine, request)) return false;
    }
    return true;
}

QueueLockGuard<QueueLock>* FiFoRWMultiLock::acquire(Request request, bool exclusive) {
    auto* guard = new QueueLockGuard<QueueLock>(*this, !exclusive, exclusive);
    std::unique_lock<std::mutex> lock(_mutex);
    const uint64_t ticket = _nextTicket++;
    _requests.emplace(ticket, std::move(request));
    _changed.wait(lock, [&] { return grantable(ticket); });
    _requests.at(ticket).granted = true;
    _grants.emplace(guard, ticket);
    return guard;
}

QueueLockGuard<QueueLock>* FiFoRWMultiLock::lockGuard(int exclusive, int) {
    Request request;
    request.all = true;
    request.write = exclusive != 0;
    return acquire(std::move(request), exclusive != 0);
}

QueueLockGuard<QueueLock>* FiFoRWMultiLock::lockGuard(const std::vector<RWEString>& names,
                                                      int exclusive, int) {
    Request request;
    for (const RWEString& n : names) request.names.insert(n.str());
    request.write = exclusive != 0;
    return acquire(std::move(request), exclusive != 0);
}

int FiFoRWMultiLock::lockCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(std::count_if(_requests.begin(), _requests.end(),
                                          [](const auto& r) { return r.second.granted; }));
}

int FiFoRWMultiLock::waiting() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(std::count_if(_requests.begin(), _requests.end(),
                                          [](const auto& r) { return !r.second.granted; }));
}

QueueLockGuard<QueueLock>* FiFoRWMultiLock::queueGuard(int, int) {
    std::lock_guard<std::mutex> lock(_mutex);
    const uint64_t ticket = _nextTicket++;
    Request request;
    request.all = true;
    request.write = true;
    _requests.emplace(ticket, std::move(request));
    return new QueueLockGuard<QueueLock>(*this, ticket);
}

void FiFoRWMultiLock::acquireExclusive(QueueLockGuard<QueueLock>* guard) {
    if (!guard || !guard->placed()) return;
    std::unique_lock<std::mutex> lock(_mutex);
    const uint64_t ticket = guard->ticket();
    if (!_requests.count(ticket)) return;
    _changed.wait(lock, [&] { return grantable(ticket); });
    _requests.at(ticket).granted = true;
    _grants.emplace(guard, ticket);
    guard->grantExclusive();
}

void FiFoRWMultiLock::release(QueueLockGuard<QueueLock>* guard) {
    std::lock_guard<std::mutex> lock(_mutex);
    uint64_t ticket = 0;
    if (auto it = _grants.find(guard); it != _grants.end()) {
        ticket = it->second;
        _grants.erase(it);
    } else if (guard->placed()) {
        ticket = guard->ticket();  // given up before its grant
    } else {
        return;
    }
    _requests.erase(ticket);
    _changed.notify_all();
}
