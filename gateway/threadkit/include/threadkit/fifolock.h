// A readers-writer lock whose grants are served first in, first out: a request is granted
// only after every earlier request has been, so a waiting writer holds back the readers that
// ask after it, and consecutive readers are granted together. A grant is a guard made by the
// lock and given back by deleting it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class QueueLock;

// A grant on a lock of type T: deleting it gives the grant back.
template <class T>
class QueueLockGuard {
  public:
    QueueLockGuard(T& lock, bool shared, bool exclusive) : _lock(lock), _shared(shared), _exclusive(exclusive) {}
    ~QueueLockGuard() {
        if (_shared || _exclusive) _lock.release(this);
        _shared = _exclusive = 0;
    }
    QueueLockGuard(const QueueLockGuard&) = delete;
    QueueLockGuard& operator=(const QueueLockGuard&) = delete;

    // True only while the guard holds no grant.
    bool allows(const QueueLock&) const { return !_shared && !_exclusive; }
    bool shared() const { return _shared != 0; }
    bool exclusive() const { return _exclusive != 0; }

  private:
    T& _lock;
    uint8_t _shared;
    uint8_t _exclusive;
};

class QueueLock {
  public:
    virtual ~QueueLock();
    // Blocks until the grant is given: exclusive when `exclusive` is non-zero, else shared.
    // The second argument is not used.
    virtual QueueLockGuard<QueueLock>* lockGuard(int exclusive, int) = 0;
    // The number of grants currently out.
    virtual int lockCount() const = 0;
    // Takes a grant back (called by the guard's destructor).
    virtual void release(QueueLockGuard<QueueLock>* guard) = 0;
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
    // Requests waiting for their grant.
    int waiting() const;

  private:
    mutable std::mutex _mutex;
    std::condition_variable _turn;
    uint64_t _nextTicket = 0;  // handed to the next request
    uint64_t _serving = 0;     // the oldest request not yet granted
    int _readers = 0;
    bool _writer = false;
};
