// Locks and counters under the kit's names, over the standard library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

template <class M>
class RWTLockGuard {
  public:
    explicit RWTLockGuard(M& m) : m_(m) { m_.acquire(); }
    ~RWTLockGuard() { m_.release(); }
    RWTLockGuard(const RWTLockGuard&) = delete;
    RWTLockGuard& operator=(const RWTLockGuard&) = delete;

  private:
    M& m_;
};

template <class M>
class RWTUnlockGuard {
  public:
    explicit RWTUnlockGuard(M& m) : m_(m) { m_.release(); }
    ~RWTUnlockGuard() { m_.acquire(); }
    RWTUnlockGuard(const RWTUnlockGuard&) = delete;
    RWTUnlockGuard& operator=(const RWTUnlockGuard&) = delete;

  private:
    M& m_;
};

// A non-recursive mutex that knows which thread holds it, so that code which must
// not wait on itself (the assertion handler under the output lock) can tell.
class RWMutexLock {
  public:
    using LockGuard = RWTLockGuard<RWMutexLock>;
    using UnlockGuard = RWTUnlockGuard<RWMutexLock>;

    RWMutexLock() = default;
    RWMutexLock(const RWMutexLock&) = delete;
    RWMutexLock& operator=(const RWMutexLock&) = delete;

    void acquire() {
        m_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool tryAcquire() {
        if (!m_.try_lock()) return false;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void release() {
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        m_.unlock();
    }
    // True when the calling thread holds the lock.
    bool isAcquired() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    std::mutex& mutex() { return m_; }

    // std::BasicLockable, for std::unique_lock and condition variables.
    void lock() { acquire(); }
    void unlock() { release(); }
    bool try_lock() { return tryAcquire(); }

  private:
    std::mutex m_;
    std::atomic<std::thread::id> owner_{};
};

// A recursive lock over a non-recursive mutex type.
template <class M>
class RWTRecursiveLock {
  public:
    using LockGuard = RWTLockGuard<RWTRecursiveLock>;
    using UnlockGuard = RWTUnlockGuard<RWTRecursiveLock>;

    void acquire() {
        const auto self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++count_;
            return;
        }
        m_.acquire();
        owner_.store(self, std::memory_order_relaxed);
        count_ = 1;
    }
    bool tryAcquire() {
        const auto self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++count_;
            return true;
        }
        if (!m_.tryAcquire()) return false;
        owner_.store(self, std::memory_order_relaxed);
        count_ = 1;
        return true;
    }
    void release() {
        if (--count_ == 0) {
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            m_.release();
        }
    }
    bool isAcquired() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    void lock() { acquire(); }
    void unlock() { release(); }

  private:
    M m_;
    std::atomic<std::thread::id> owner_{};
    unsigned count_ = 0;
};

// A base class that carries its own lock.
template <class M>
class RWTMonitor {
  public:
    using LockGuard = RWTLockGuard<M>;
    using UnlockGuard = RWTUnlockGuard<M>;

  protected:
    RWTMonitor() = default;
    ~RWTMonitor() = default;
    RWTMonitor(const RWTMonitor&) {}  // each object has a lock of its own
    RWTMonitor& operator=(const RWTMonitor&) { return *this; }
    M& monitor() const { return mutex_; }

  private:
    mutable M mutex_;
};

class RWAtomicReferenceCount {
  public:
    explicit RWAtomicReferenceCount(unsigned initial = 0) : n_(initial) {}
    unsigned addReference() { return n_.fetch_add(1, std::memory_order_relaxed) + 1; }
    unsigned removeReference() { return n_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    unsigned references() const { return n_.load(std::memory_order_acquire); }
    operator unsigned() const { return references(); }  // NOLINT

  private:
    std::atomic<unsigned> n_;
};

// Many readers or one writer. A waiting writer holds back new readers, so that a steady
// stream of readers cannot starve it. Not recursive.
class RWReadersWriterLock {
  public:
    RWReadersWriterLock() = default;
    RWReadersWriterLock(const RWReadersWriterLock&) = delete;
    RWReadersWriterLock& operator=(const RWReadersWriterLock&) = delete;

    void acquireRead() {
        std::unique_lock<std::mutex> lock(m_);
        changed_.wait(lock, [&] { return !writing_ && waitingWriters_ == 0; });
        ++readers_;
    }
    void acquireWrite() {
        std::unique_lock<std::mutex> lock(m_);
        ++waitingWriters_;
        changed_.wait(lock, [&] { return !writing_ && readers_ == 0; });
        --waitingWriters_;
        writing_ = true;
    }
    bool tryAcquireRead() {
        std::lock_guard<std::mutex> lock(m_);
        if (writing_ || waitingWriters_ != 0) return false;
        ++readers_;
        return true;
    }
    bool tryAcquireWrite() {
        std::lock_guard<std::mutex> lock(m_);
        if (writing_ || readers_ != 0) return false;
        writing_ = true;
        return true;
    }
    // Gives up the caller's hold, read or write.
    void release() {
        std::lock_guard<std::mutex> lock(m_);
        if (writing_)
            writing_ = false;
        else if (readers_ > 0)
            --readers_;
        changed_.notify_all();
    }

    class ReadLockGuard {
      public:
        explicit ReadLockGuard(RWReadersWriterLock& l) : l_(l) { l_.acquireRead(); }
        ~ReadLockGuard() { l_.release(); }
        ReadLockGuard(const ReadLockGuard&) = delete;
        ReadLockGuard& operator=(const ReadLockGuard&) = delete;

      private:
        RWReadersWriterLock& l_;
    };
    class WriteLockGuard {
      public:
        explicit WriteLockGuard(RWReadersWriterLock& l) : l_(l) { l_.acquireWrite(); }
        ~WriteLockGuard() { l_.release(); }
        WriteLockGuard(const WriteLockGuard&) = delete;
        WriteLockGuard& operator=(const WriteLockGuard&) = delete;

      private:
        RWReadersWriterLock& l_;
    };

  private:
    std::mutex m_;
    std::condition_variable changed_;
    unsigned readers_ = 0;
    unsigned waitingWriters_ = 0;
    bool writing_ = false;
};

// A counting semaphore. With the cancellation hook, an acquire that waits on a kit thread
// (or a runnable) ends with RWCancellation as soon as that work's cancellation is asked,
// without taking a count; without it the waits are not cancellation points.
class RWSemaphore {
  public:
    enum Hook { NoCancellationHook, CancellationHook };
    explicit RWSemaphore(unsigned count = 0, Hook hook = NoCancellationHook)
        : count_(count), hook_(hook) {}
    RWSemaphore(const RWSemaphore&) = delete;
    RWSemaphore& operator=(const RWSemaphore&) = delete;

    // Waits for a count and takes it.
    void acquire();
    // Takes a count when one is there; false otherwise.
    bool tryAcquire();
    // Waits at most `millis` for a count: false when none came.
    bool acquire(unsigned long millis);
    // Gives one count back, waking one waiter.
    void release();
    // The counts not taken.
    unsigned count() const;

  private:
    // Waits until a count is there or the deadline passes (none: no deadline).
    bool take(const std::chrono::steady_clock::time_point* deadline);

    mutable std::mutex m_;
    std::condition_variable cv_;
    unsigned count_;
    Hook hook_;
};
