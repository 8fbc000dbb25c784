#include "kit/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kit/exceptions.h"

class RWThreadBody {
  public:
    explicit RWThreadBody(std::function<void()> f) : function(std::move(f)) {}
    ~RWThreadBody() {
        if (thread.joinable()) thread.join();
    }

    std::function<void()> function;
    std::thread thread;
    std::atomic<bool> cancel{false};
    std::atomic<unsigned> id{0};
    std::mutex mutex;
    std::condition_variable ended;
    bool started = false;
    bool done = false;
    bool canceled = false;
    std::exception_ptr failure;
};

namespace {

thread_local RWThreadBody* current = nullptr;
thread_local unsigned currentId = 0;
std::atomic<unsigned> lastId{0};

unsigned nextId() {
    return ++lastId;
}

void run(RWThreadBody* body) {
    current = body;
    currentId = body->id;
    bool canceled = false;
    std::exception_ptr failure;
    try {
        body->function();
    } catch (const RWCancellation&) {
        canceled = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    current = nullptr;
    std::lock_guard<std::mutex> lock(body->mutex);
    body->done = true;
    body->canceled = canceled;
    body->failure = failure;
    body->ended.notify_all();
}

bool waitEnd(RWThreadBody& body, unsigned long millis) {
    std::unique_lock<std::mutex> lock(body.mutex);
    return body.ended.wait_for(lock, std::chrono::milliseconds(millis), [&] { return body.done; });
}

}  // namespace

RWThread RWThreadFunction::make(std::function<void()> function) {
    RWThread t;
    t.body_ = std::make_shared<RWThreadBody>(std::move(function));
    return t;
}

void RWThread::start() {
    if (!body_ || body_->started) throw RWxmsg("RWThread: not startable");
    body_->started = true;
    body_->id = nextId();
    body_->thread = std::thread(run, body_.get());
}

void RWThread::join() {
    if (body_ && body_->thread.joinable()) body_->thread.join();
}

bool RWThread::join(unsigned long millis) {
    if (!body_) return true;
    if (!waitEnd(*body_, millis)) return false;
    join();
    return true;
}

RWCancellationState RWThread::requestCancellation(unsigned long millis) {
    if (!body_) return RW_THR_COMPLETED;
    body_->cancel = true;
    return waitEnd(*body_, millis) ? RW_THR_COMPLETED : RW_THR_TIMEOUT;
}

bool RWThread::canceled() const {
    if (!body_) return false;
    std::lock_guard<std::mutex> lock(body_->mutex);
    return body_->canceled;
}

void RWThread::raise() const {
    if (!body_) return;
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(body_->mutex);
        failure = body_->failure;
    }
    if (failure) std::rethrow_exception(failure);
}

unsigned RWThread::threadId() const {
    return body_ ? body_->id.load() : 0;
}

unsigned rwThreadId() {
    if (currentId == 0) currentId = nextId();
    return currentId;
}

void rwServiceCancellation() {
    if (current && current->cancel.load()) throw RWCancellation();
}
