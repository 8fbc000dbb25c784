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
    _turn.notify_all();  // the next in line may be compatible too
    return new QueueLockGuard<QueueLock>(*this, !exclusive, exclusive != 0);
}

int FiFoReadersWriterLock::lockCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _readers + (_writer ? 1 : 0);
}

int FiFoReadersWriterLock::waiting() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_nextTicket - _serving);
}

void FiFoReadersWriterLock::release(QueueLockGuard<QueueLock>* guard) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (guard->exclusive())
        _writer = false;
    else if (_readers > 0)
        --_readers;
    _turn.notify_all();
}
