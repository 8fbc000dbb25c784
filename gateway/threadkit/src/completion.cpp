#include "threadkit/completion.h"

#include <chrono>

CvThrCompletion::~CvThrCompletion() = default;

void CvThrCompletion::notify(const RWEString&, bool) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++notified_;
    changed_.notify_all();
}

int CvThrCompletion::notified() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notified_;
}

bool CvThrCompletion::wait(int count, unsigned long millis) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto reached = [&] { return notified_ >= count; };
    if (millis == 0) {
        changed_.wait(lock, reached);
        return true;
    }
    return changed_.wait_for(lock, std::chrono::milliseconds(millis), reached);
}

CvThrCompletionNotifyGuard::~CvThrCompletionNotifyGuard() {
    if (!completion_) return;
    try {
        completion_->notify(label_, flag_);
    } catch (...) {
        // The end of the work is reported at most once and never fails it.
    }
}
