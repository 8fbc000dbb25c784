#include "threadkit/completion.h"

#include <chrono>

#include "kit/thread.h"

namespace {
// How often a waiting thread looks for a cancellation request while nothing ends.
constexpr auto kCancellationCheck = std::chrono::milliseconds(50);
}  // namespace

CvThrCompletion::~CvThrCompletion() = default;
CvThrCompletionClient::~CvThrCompletionClient() = default;

void CvThrCompletion::notify(const RWEString&, bool) {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    ++notified_;
    sync_->changed.notify_all();
}

int CvThrCompletion::notified() const {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    return notified_;
}

bool CvThrCompletion::wait(int count, unsigned long millis) {
    std::unique_lock<std::mutex> lock(sync_->mutex);
    const auto reached = [&] { return notified_ >= count; };
    if (millis == 0) {
        sync_->changed.wait(lock, reached);
        return true;
    }
    return sync_->changed.wait_for(lock, std::chrono::milliseconds(millis), reached);
}

void CvThrCompletion::watch(RWTIOUResult<int>& result) {
    {
        std::lock_guard<std::mutex> lock(sync_->mutex);
        ++watched_;
        results_.push_back(result);
    }
    // A failure ends the wait even before the operation's end is counted. The owner of the
    // completion outlives the operations it watches (it joins them).
    std::shared_ptr<Sync> sync = sync_;
    result.onReady([sync, this] {
        {
            std::lock_guard<std::mutex> lock(sync->mutex);
            sync->changed.notify_all();
        }
        ended();
        // Last: once every operation is told, a waiter may return and the owner may go.
        std::lock_guard<std::mutex> lock(sync->mutex);
        ++sync->told;
        sync->changed.notify_all();
    });
}

std::exception_ptr CvThrCompletion::failureLocked() const {
    for (const RWTIOUResult<int>& r : results_)
        if (r.failed()) {
            try {
                r.redeem();
            } catch (...) {
                return std::current_exception();
            }
        }
    return failures_.empty() ? nullptr : failures_.front();
}

void CvThrCompletion::wait() {
    for (;;) {
        rwServiceCancellation();
        std::unique_lock<std::mutex> lock(sync_->mutex);
        if (std::exception_ptr failure = failureLocked()) std::rethrow_exception(failure);
        if (notified_ >= watched_ && sync_->told >= watched_) {
            results_.clear();
            return;
        }
        sync_->changed.wait_for(lock, kCancellationCheck);
    }
}

void CvThrCompletion::endWithFailure(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    ++notified_;
    failures_.push_back(failure);
    sync_->changed.notify_all();
}

bool CvThrCompletion::failed() const {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    return failureLocked() != nullptr;
}

int CvThrCompletion::threadCount() const {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    return watched_ - notified_;
}

void CvThrCompletion::ended() {}

void CvThrCompletionNotify::ended() { client_.done(); }

CvThrCompletionNotifyGuard::~CvThrCompletionNotifyGuard() {
    if (!completion_) return;
    try {
        completion_->notify(label_, flag_);
    } catch (...) {
        // The end of the work is reported at most once and never fails it.
    }
}
