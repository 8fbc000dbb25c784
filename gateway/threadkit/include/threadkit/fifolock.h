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
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kitext/rwestring.h"

class QueueLock;

// A grant on a lock of type T: deleting it gives the grant back.
template <class T>
class QueueLockGuard {
  public:
    QueueLockGuard(T& lock, bool shared, bool exclusive)
        : _lock(lock), _shared(shared), _exclusive(exclusive) {}
    // A guard that holds a place in the lock's queue, not yet a grant.
    QueueLockGuard(T& lock, uint64_t ticket)
        : _lock(lock), _shared(0), _exclusive(0), _placed(1), _ticket(ticket) {}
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

// A readers-writer lock over named resources (the gateway's packages). A request names a
// set of resources and asks to read or to write them; it is granted its whole set at once,
// never one name after another, so callers with overlapping sets in any order cannot
// deadlock. Requests are served first in, first out: one is granted only when it conflicts
// with no grant out and with no request that asked before it (two requests conflict when
// their sets overlap and one of them writes). Requests over separate resources, and readers
// of the same ones, are granted side by side.
//
// The QueueLock operations stand for a request over every resource (the ones of
// setResources and any other name a request used). A guard gives its grant back when it is
// deleted, on any thread.
class FiFoRWMultiLock : public QueueLock {
  public:
    FiFoRWMultiLock();
    ~FiFoRWMultiLock() override;
    FiFoRWMultiLock(const FiFoRWMultiLock&) = delete;
    FiFoRWMultiLock& operator=(const FiFoRWMultiLock&) = delete;

    // The names of the resources known to the lock.
    void setResources(const std::vector<RWEString>& names);
    std::vector<RWEString> resources() const;

    // Over all resources: exclusive when `exclusive` is non-zero, else shared.
    QueueLockGuard<QueueLock>* lockGuard(int exclusive, int) override;
    // Over the named resources (order and repeats do not matter): for writing when
    // `exclusive` is non-zero, else for reading. The mode is passed through unused. An
    // empty list is granted at once.
    QueueLockGuard<QueueLock>* lockGuard(const std::vector<RWEString>& names, int exclusive,
                                         int mode);
    int lockCount() const override;
    void release(QueueLockGuard<QueueLock>* guard) override;
    // A placed request for writing all resources, granted by acquireExclusive.
    QueueLockGuard<QueueLock>* queueGuard(int exclusive, int mode) override;
    void acquireExclusive(QueueLockGuard<QueueLock>* guard) override;
    // Requests waiting for their grant (placed guards included).
    int waiting() const;

  private:
    struct Request {
        std::set<std::string> names;
        bool all = false;
        bool write = false;
        bool granted = false;
    };
    static bool conflict(const Request& a, const Request& b);
    // Whether the request of `ticket` may be granted now; the caller holds _mutex.
    bool grantable(uint64_t ticket) const;
    // Queues a request and waits for its grant.
    QueueLockGuard<QueueLock>* acquire(Request request, bool exclusive);

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    uint64_t _nextTicket = 0;
    std::map<uint64_t, Request> _requests;              // waiting and granted, by ticket
    std::unordered_map<const void*, uint64_t> _grants;  // guard -> ticket
    std::set<std::string> _resources;
};
