#include "kit/sync.h"

#include <memory>
#include <optional>

#include "kit/exceptions.h"
#include "kit/thread.h"

bool RWSemaphore::take(const std::chrono::steady_clock::time_point* deadline) {
    // The waker takes the semaphore's mutex before it notifies, so a request made after
    // the waiter tested the flag under that mutex is never missed.
    std::optional<RWCancellationWaker> waker;
    if (hook_ == CancellationHook) {
        waker.emplace([this] {
            std::lock_guard<std::mutex> lock(m_);
            cv_.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(m_);
    const bool hooked = hook_ == CancellationHook;
    auto ready = [&] { return count_ > 0 || (hooked && rwCancellationRequested()); };
    if (deadline) {
        if (!cv_.wait_until(lock, *deadline, ready)) return false;
    } else {
        cv_.wait(lock, ready);
    }
    if (count_ == 0) {
        lock.unlock();
        throw RWCancellation();
    }
    --count_;
    return true;
}

void RWSemaphore::acquire() {
    take(nullptr);
}

bool RWSemaphore::acquire(unsigned long millis) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    return take(&deadline);
}

bool RWSemaphore::tryAcquire() {
    std::lock_guard<std::mutex> lock(m_);
    if (count_ == 0) return false;
    --count_;
    return true;
}

void RWSemaphore::release() {
    std::lock_guard<std::mutex> lock(m_);
    ++count_;
    cv_.notify_one();
}

unsigned RWSemaphore::count() const {
    std::lock_guard<std::mutex> lock(m_);
    return count_;
}
