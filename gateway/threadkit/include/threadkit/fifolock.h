// A readers-writer lock whose grants are served first in, first out: a request is granted
// only after every earlier request has been, so a waiting writer holds back the readers that
// ask after it, and consecutive readers are granted together. A grant is a guard made by the
// lock and given back by deleting it.
//
// A guard may also be made without waiting (queueGuard): it takes its place in the order
// of arrival at once, and acquireExclusive waits for that place. So a caller can make the
// guard under a lock of its own and wait only after releasing it. A placed guard deleted
// before its grant gives its place up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

class QueueLock;

// A grant on a lock of type T: deleting it gives the grant back.
template <class T>
class QueueLockGuard {
  public:
    QueueLockGuard(T& lock, bool shared, bool exclusive) : _lock(lock), _shared(shared), _exclusive(exclusive) {}
    // A guard that holds a place in the lock's queue, not yet a grant.
    QueueLockGuard(T& lock, uint64_t ticket) : _lock(lock), _shared(0), _exclusive(0), _placed(1), _ticket(ticket) {}
    ~QueueLockGuard() {
        if (_shared || _exclusive || _placed) _lock.release(this);
        _shared = _exclusive = _placed = 0;
    }
    QueueLockGuard(const QueueLockGuard&) = delete;
    QueueLockGuard& operator=(const QueueLockGuard&) = delete;

    // True only while the guard holds no grant.
    bool allows(const QueueLock&) const { return !_shared && !_exclusive; }
    bool shared() const { return _shared != 0; }
    bool exclusive() const { return _exclusive != 0; }
    // Holding a place in the queue without a grant yet.
    bool placed() const { return _placed != 0; }
    uint64_t ticket() const { return _ticket; }
    // The lock turns a placed guard into an exclusive grant.
    void grantExclusive() {
        _placed = 0;
        _exclusive = 1;
    }

  private:
    T& _lock;
    uint8_t _shared;
    uint8_t _exclusive;
    uint8_t _placed = 0;
    uint64_t _ticket = 0;
};

class QueueLock {
  public:
    virtual ~QueueLock();
    // Blocks until the grant is given: exclusive when `exclusive` is non-zero, else shared.
    // The second argument is not used.
    virtual QueueLockGuard<QueueLock>* lockGuard(int exclusive, int) = 0;
    // The number of grants currently out.
    virtual int lockCount() const = 0;
    // Takes a grant back, or gives a placed guard's place up (called by the guard's
    // destructor).
    virtual void release(QueueLockGuard<QueueLock>* guard) = 0;
    // A new guard that holds the next place in the queue, made without waiting; the first
    // argument is 1 (exclusive), the second is not used.
    virtual QueueLockGuard<QueueLock>* queueGuard(int exclusive, int mode) = 0;
    // Waits until the placed guard's turn has come and the lock is free, then grants it
    // exclusively. Nothing for a guard that holds no place.
    virtual void acquireExclusive(QueueLockGuard<QueueLock>* guard) = 0;
};

class FiFoReadersWriterLock : public QueueLock {
  public:
    FiFoReadersWriterLock();
    ~FiFoReadersWriterLock() override;
    FiFoReadersWriterLock(const FiFoReadersWriterLock&) = delete;
    FiFoReadersWriterLock& operator=(const FiFoReadersWriterLock&) = delete;

    QueueLockGuard<QueueLock>* lockGuard(int exclusive, int) override;
    int lockCount() const override;
    void release(QueueLockGuard<QueueLock>* guard) override;
    QueueLockGuard<QueueLock>* queueGuard(int exclusive, int mode) override;
    void acquireExclusive(QueueLockGuard<QueueLock>* guard) override;
    // Requests waiting for their grant.
    int waiting() const;

  private:
    // Moves the turn past the places given up; the caller holds _mutex.
    void skipAbandoned();

    mutable std::mutex _mutex;
    std::condition_variable _turn;
    uint64_t _nextTicket = 0;  // handed to the next request
    uint64_t _serving = 0;     // the oldest request not yet granted
    int _readers = 0;
    bool _writer = false;
    std::set<uint64_t> _abandoned;  // places given up before their turn
};
