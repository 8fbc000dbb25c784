// Producer-consumer queues of values (RWTPCValQueue) and of pointers (RWTPCPtrQueue):
// writers append, readers take from the front in order. Unbounded unless a capacity is
// given (a full queue holds writers back). After close() every read and write throws
// RWTHRClosedException; the pointer queue never owns the items. tryRead never waits.
// Waiting reads and writes are cancellation points of the calling kit thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "kit/exceptions.h"
#include "kit/thread.h"

template <class T>
class RWTPCValQueue {
  public:
    // 0: no limit.
    explicit RWTPCValQueue(size_t capacity = 0) : capacity_(capacity) {}
    RWTPCValQueue(const RWTPCValQueue&) = delete;
    RWTPCValQueue& operator=(const RWTPCValQueue&) = delete;

    void write(T item) {
        std::unique_lock<std::mutex> lock(m_);
        waitFor(lock, [&] { return !open_ || capacity_ == 0 || items_.size() < capacity_; });
        if (!open_) throw RWTHRClosedException();
        items_.push_back(std::move(item));
        changed_.notify_all();
    }
    // Waits for an item.
    T read() {
        std::unique_lock<std::mutex> lock(m_);
        waitFor(lock, [&] { return !open_ || !items_.empty(); });
        return take();
    }
    // Waits at most `millis` for an item: false (out untouched) when none came.
    bool read(T& out, unsigned long millis) {
        std::unique_lock<std::mutex> lock(m_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        if (!waitFor(lock, [&] { return !open_ || !items_.empty(); }, &until)) return false;
        out = take();
        return true;
    }
    // Never waits: false when the queue is empty.
    bool tryRead(T& out) {
        std::lock_guard<std::mutex> lock(m_);
        if (open_ && items_.empty()) return false;
        out = take();
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = false;
        changed_.notify_all();
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
    }
    bool isOpen() const {
        std::lock_guard<std::mutex> lock(m_);
        return open_;
    }
    size_t entries() const {
        std::lock_guard<std::mutex> lock(m_);
        return items_.size();
    }
    size_t capacity() const { return capacity_; }

  private:
    // Cancellation is only a flag, so a waiter looks at it between short waits.
    static constexpr std::chrono::milliseconds slice{20};

    template <class Ready>
    bool waitFor(std::unique_lock<std::mutex>& lock, Ready ready,
                 const std::chrono::steady_clock::time_point* until = nullptr) {
        while (!ready()) {
            auto next = std::chrono::steady_clock::now() + slice;
            if (until) {
                if (std::chrono::steady_clock::now() >= *until) return false;
                if (*until < next) next = *until;
            }
            changed_.wait_until(lock, next);
            if (!ready()) {
                lock.unlock();
                try {
                    rwServiceCancellation();
                } catch (...) {
                    lock.lock();
                    throw;
                }
                lock.lock();
            }
        }
        return true;
    }
    T take() {
        if (!open_) throw RWTHRClosedException();
        T item = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return item;
    }

    const size_t capacity_;
    mutable std::mutex m_;
    std::condition_variable changed_;
    std::deque<T> items_;
    bool open_ = true;
};

template <class T>
class RWTPCPtrQueue : public RWTPCValQueue<T*> {
  public:
    // 0: no limit.
    explicit RWTPCPtrQueue(size_t capacity = 0) : RWTPCValQueue<T*>(capacity) {}
};
