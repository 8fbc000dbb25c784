#include "threadkit/fifolock.h"

QueueLock::~QueueLock() = default;

FiFoReadersWriterLock::FiFoReadersWriterLock() = default;
FiFoReadersWriterLock::~FiFoReadersWriterLock() = default;

QueueLockGuard<QueueLock>* FiFoReadersWriterLock::lockGuard(int exclusive, int) {
    std::unique_lock<std::mutex> lock(_mutex);
    const uint64_t ticket = _nextTicket++;
    // Served in ticket order: a request waits for its turn, then for compatibility.
    _turn.wait(lock, [&] { return ticket == _serving && !_writer && (!exclusive || _readers == 0); });
    if (exclusive)
        _writer = true;
    else
        ++_readers;
    ++_serving;
    skipAbandoned();
    _turn.notify_all();  // the next in line may be compatible too
    return new QueueLockGuard<QueueLock>(*this, !exclusive, exclusive != 0);
}

int FiFoReadersWriterLock::lockCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _readers + (_writer ? 1 : 0);
}

int FiFoReadersWriterLock::waiting() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_nextTicket - _serving - _abandoned.size());
}

void FiFoReadersWriterLock::skipAbandoned() {
    for (auto it = _abandoned.find(_serving); it != _abandoned.end(); it = _abandoned.find(_serving)) {
        _abandoned.erase(it);
        ++_serving;
    }
}

QueueLockGuard<QueueLock>* FiFoReadersWriterLock::queueGuard(int, int) {
    std::lock_guard<std::mutex> lock(_mutex);
    return new QueueLockGuard<QueueLock>(*this, _nextTicket++);
}

void FiFoReadersWriterLock::acquireExclusive(QueueLockGuard<QueueLock>* guard) {
    if (!guard || !guard->placed()) return;
    std::unique_lock<std::mutex> lock(_mutex);
    const uint64_t ticket = guard->ticket();
    _turn.wait(lock, [&] { return ticket == _serving && !_writer && _readers == 0; });
    _writer = true;
    guard->grantExclusive();
    ++_serving;
    skipAbandoned();
    _turn.notify_all();
}

void FiFoReadersWriterLock::release(QueueLockGuard<QueueLock>* guard) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (guard->placed()) {
        // Not granted yet: its place is given up.
        if (guard->ticket() == _serving) {
            ++_serving;
            skipAbandoned();
        } else if (guard->ticket() > _serving) {
            _abandoned.insert(guard->ticket());
        }
        _turn.notify_all();
        return;
    }
    if (guard->exclusive())
        _writer = false;
    else if (_readers > 0)
        --_readers;
    _turn.notify_all();
}
