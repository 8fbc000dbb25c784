#include "kit/thread.h"

#include "kit/runnable.h"
#include "kit/cancelshield.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "kit/exceptions.h"

struct RWRunnableTrap::State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<RWThread> threads;
};

class RWThreadBody : public std::enable_shared_from_this<RWThreadBody> {
  public:
    explicit RWThreadBody(std::function<void()> f) : function(std::move(f)) {}
    ~RWThreadBody() {
        if (!thread.joinable()) return;
        // The last handle may go on the thread itself (a trap that held it): it cannot wait
        // for itself.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }

    // Moves to `next` and hands the thread to every armed trap whose mask holds it.
    void enter(RWExecutionState next) {
        std::vector<std::shared_ptr<RWRunnableTrap::State>> fire;
        {
            std::lock_guard<std::mutex> lock(mutex);
            state = next;
            for (auto it = traps.begin(); it != traps.end();) {
                if (it->second & next) {
                    fire.push_back(it->first);
                    it = traps.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& trap : fire) push(trap);
    }
    void push(const std::shared_ptr<RWRunnableTrap::State>& trap) {
        RWThread handle;
        handle.body_ = shared_from_this();
        std::lock_guard<std::mutex> lock(trap->mutex);
        trap->threads.push_back(std::move(handle));
        trap->arrived.notify_all();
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
    RWExecutionState state = RW_THR_INITIAL;
    std::vector<std::pair<std::shared_ptr<RWRunnableTrap::State>, unsigned>> traps;
};

namespace {

// The cancellation flag of the work the calling thread runs: a kit thread's or a runnable's.
thread_local std::atomic<bool>* currentCancel = nullptr;
thread_local RWThreadBody* currentBody = nullptr;
thread_local unsigned currentId = 0;
std::atomic<unsigned> lastId{0};

unsigned nextId() {
    return ++lastId;
}

// The wakers registered per cancellation flag.
struct Wakers {
    std::mutex mutex;
    std::vector<std::pair<const void*, std::function<void()>*>> list;
};
Wakers& wakers() {
    static auto* w = new Wakers;  // never destroyed: threads may outlive static teardown
    return *w;
}

// Set while this thread calls wakers (their list locked): a shield raised from a waker
// calls its own wakers without locking again.
thread_local bool callingWakers = false;

void callWakers(const std::atomic<bool>& flag) {
    Wakers& w = wakers();
    for (auto& entry : w.list)
        if (entry.first == &flag) (*entry.second)();
}

// Sets the flag and calls the wakers of its waits.
void cancel(std::atomic<bool>& flag) {
    flag = true;
    if (callingWakers) {
        callWakers(flag);
        return;
    }
    std::lock_guard<std::mutex> lock(wakers().mutex);
    callingWakers = true;
    callWakers(flag);
    callingWakers = false;
}

void run(RWThreadBody* body) {
    currentCancel = &body->cancel;
    currentBody = body;
    currentId = body->id;
    bool canceled = false;
    std::exception_ptr failure;
    body->enter(RW_THR_RUNNING);
    try {
        body->function();
    } catch (const RWCancellation&) {
        canceled = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    currentCancel = nullptr;
    currentBody = nullptr;
    {
        std::lock_guard<std::mutex> lock(body->mutex);
        body->canceled = canceled;
        body->failure = failure;
    }
    body->enter(RW_THR_ENDED);
    std::lock_guard<std::mutex> lock(body->mutex);
    body->done = true;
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
    body_->enter(RW_THR_STARTING);
    body_->thread = std::thread(run, body_.get());
}

RWExecutionState RWThread::getExecutionState() const {
    if (!body_) return RW_THR_INITIAL;
    std::lock_guard<std::mutex> lock(body_->mutex);
    return body_->state;
}

RWRunnableTrap RWRunnableTrap::make() {
    RWRunnableTrap trap;
    trap.state_ = std::make_shared<State>();
    return trap;
}

void RWRunnableTrap::setTrap(RWThread thread, unsigned mask) {
    if (!thread.body_ || !state_) throw RWxmsg("RWRunnableTrap: empty thread or trap");
    bool now = false;
    {
        std::lock_guard<std::mutex> lock(thread.body_->mutex);
        if (thread.body_->state & mask)
            now = true;
        else
            thread.body_->traps.emplace_back(state_, mask);
    }
    if (now) thread.body_->push(state_);
}

RWThread RWRunnableTrap::getNext() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->arrived.wait(lock, [&] { return !state_->threads.empty(); });
    RWThread out = std::move(state_->threads.front());
    state_->threads.pop_front();
    return out;
}

bool RWRunnableTrap::getNext(RWThread& out, unsigned long millis) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->arrived.wait_for(lock, std::chrono::milliseconds(millis),
                                  [&] { return !state_->threads.empty(); }))
        return false;
    out = std::move(state_->threads.front());
    state_->threads.pop_front();
    return true;
}

bool RWRunnableTrap::isEmpty() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->threads.empty();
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
    cancel(body_->cancel);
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
    if (currentCancel && currentCancel->load()) throw RWCancellation();
}

bool rwCancellationRequested() {
    return currentCancel && currentCancel->load();
}

RWThread rwRunnable() {
    RWThread t;
    if (currentBody) t.body_ = currentBody->shared_from_this();
    return t;
}

void rwSleep(unsigned long millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

RWCancellationWaker::RWCancellationWaker(std::function<void()> wake)
    : flag_(currentCancel), wake_(std::move(wake)) {
    if (!flag_) return;
    Wakers& w = wakers();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.list.emplace_back(flag_, &wake_);
}

RWCancellationWaker::~RWCancellationWaker() {
    if (!flag_) return;
    Wakers& w = wakers();
    std::lock_guard<std::mutex> lock(w.mutex);
    for (auto it = w.list.begin(); it != w.list.end(); ++it)
        if (it->second == &wake_) {
            w.list.erase(it);
            break;
        }
}

RWCancellationShield::RWCancellationShield(std::function<bool()> requested)
    : flag_(std::make_shared<std::atomic<bool>>(false)), outer_(currentCancel), requested_(std::move(requested)) {
    if (!outer_) return;
    // Registered on the work's own flag before the thread's cancellation points move over.
    waker_ = std::make_unique<RWCancellationWaker>([this] {
        if (requested_()) ::cancel(*flag_);
    });
    currentCancel = flag_.get();
    if (outer_->load() && requested_()) ::cancel(*flag_);
}

RWCancellationShield::~RWCancellationShield() {
    if (!outer_) return;
    currentCancel = outer_;
    waker_.reset();
}

void RWCancellationShield::cancel(const Flag& flag) {
    if (flag) ::cancel(*flag);
}

// ---------------------------------------------------------------- runnables

class RWRunnableBody {
  public:
    std::function<void()> work;
    std::function<void(std::exception_ptr)> abandoned;
    std::atomic<bool> cancel{false};
    std::atomic<unsigned> id{0};
    std::mutex mutex;
    std::condition_variable ended;
    bool scheduled = false;  // handed to a pool: it will run
    bool started = false;
    bool done = false;
    RWCompletionState state = RW_THR_PENDING;
};

void RWRunnable::schedule() const {
    if (!body_) return;
    std::lock_guard<std::mutex> lock(body_->mutex);
    body_->scheduled = true;
}

RWRunnable RWRunnableFunction::make(std::function<void()> work) { return make(std::move(work), nullptr); }

RWRunnable RWRunnableFunction::make(std::function<void()> work, std::function<void(std::exception_ptr)> abandoned) {
    auto body = std::make_shared<RWRunnableBody>();
    body->work = std::move(work);
    body->abandoned = std::move(abandoned);
    return RWRunnable(body);
}

void RWRunnable::run() const {
    if (!body_) return;
    {
        std::lock_guard<std::mutex> lock(body_->mutex);
        if (body_->started) return;
        body_->started = true;
    }
    body_->id = rwThreadId();
    if (body_->cancel.load()) {
        // Cancelled before it began: it ends without running.
        if (body_->abandoned) body_->abandoned(std::make_exception_ptr(RWCancellation()));
        std::lock_guard<std::mutex> lock(body_->mutex);
        body_->done = true;
        body_->state = RW_THR_CANCELED;
        body_->ended.notify_all();
        return;
    }
    std::atomic<bool>* outer = currentCancel;
    currentCancel = &body_->cancel;
    RWCompletionState state = RW_THR_NORMAL;
    try {
        body_->work();
    } catch (const RWCancellation&) {
        state = RW_THR_CANCELED;
    } catch (...) {
        state = RW_THR_FAILED;
    }
    currentCancel = outer;
    std::lock_guard<std::mutex> lock(body_->mutex);
    body_->done = true;
    body_->state = state;
    body_->ended.notify_all();
}

void RWRunnable::abandon(std::exception_ptr failure) const {
    if (!body_) return;
    {
        std::lock_guard<std::mutex> lock(body_->mutex);
        if (body_->started) return;
        body_->started = true;
        body_->done = true;
        body_->state = RW_THR_FAILED;
        body_->ended.notify_all();
    }
    if (body_->abandoned) body_->abandoned(failure);
}

unsigned RWRunnable::threadId() const { return body_ ? body_->id.load() : 0; }

RWCancellationState RWRunnable::requestCancellation(unsigned long millis) const {
    if (!body_) return RW_THR_COMPLETED;
    cancel(body_->cancel);
    return join(millis) ? RW_THR_COMPLETED : RW_THR_TIMEOUT;
}

void RWRunnable::join() const {
    if (!body_) return;
    std::unique_lock<std::mutex> lock(body_->mutex);
    body_->ended.wait(lock, [&] { return body_->done || (!body_->started && !body_->scheduled); });
}

bool RWRunnable::join(unsigned long millis) const {
    if (!body_) return true;
    std::unique_lock<std::mutex> lock(body_->mutex);
    return body_->ended.wait_for(lock, std::chrono::milliseconds(millis),
                                 [&] { return body_->done || (!body_->started && !body_->scheduled); });
}

RWCompletionState RWRunnable::getCompletionState() const {
    if (!body_) return RW_THR_PENDING;
    std::lock_guard<std::mutex> lock(body_->mutex);
    return body_->state;
}
