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
    unsigned phase;
    size_t index;
    {
        std::lock_guard<std::mutex> lock(sync_->mutex);
        if (sync_->over) newPhaseLocked();
        ++sync_->watched;
        phase = sync_->phase;
        index = results_.size();
        results_.push_back(result);
    }
    // The owner of the completion outlives the operations it watches (it waits for or joins
    // them); one of an earlier phase is not counted.
    std::shared_ptr<Sync> sync = sync_;
    result.onReady([sync, this, phase, index] {
        {
            std::lock_guard<std::mutex> lock(sync->mutex);
            if (sync->phase != phase) return;
            const RWTIOUResult<int>& r = results_[index];
            if (r.failed() && !sync->failure) {
                try {
                    r.redeem();
                } catch (...) {
                    sync->failure = std::current_exception();
                }
            }
            sync->changed.notify_all();
        }
        ended();
        // Last: once every operation is told, a waiter may return and the owner may go.
        std::lock_guard<std::mutex> lock(sync->mutex);
        if (sync->phase == phase) ++sync->ended;
        sync->changed.notify_all();
    });
}

void CvThrCompletion::wait() {
    struct Over {
        Sync& sync;
        ~Over() {
            std::lock_guard<std::mutex> lock(sync.mutex);
            sync.over = true;
        }
    } over{*sync_};
    for (;;) {
        rwServiceCancellation();
        std::unique_lock<std::mutex> lock(sync_->mutex);
        if (sync_->ended >= sync_->watched) {
            if (sync_->failure) std::rethrow_exception(sync_->failure);
            return;
        }
        sync_->changed.wait_for(lock, kCancellationCheck);
    }
}

void CvThrCompletion::endedLocked(std::exception_ptr failure) {
    ++sync_->ended;
    if (failure && !sync_->failure) sync_->failure = failure;
    sync_->changed.notify_all();
}

void CvThrCompletion::endWithFailure(std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    endedLocked(failure);
}

void CvThrCompletion::forgo(int count) {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    for (int i = 0; i < count; ++i) endedLocked(nullptr);
}

void CvThrCompletion::newPhaseLocked() {
    ++sync_->phase;
    sync_->over = false;
    sync_->watched = 0;
    sync_->ended = 0;
    sync_->failure = nullptr;
    results_.clear();
}

void CvThrCompletion::reset() {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    newPhaseLocked();
}

bool CvThrCompletion::failed() const {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    return sync_->failure != nullptr;
}

int CvThrCompletion::threadCount() const {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    return sync_->watched - sync_->ended;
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
