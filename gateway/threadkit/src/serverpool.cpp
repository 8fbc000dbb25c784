#include "threadkit/serverpool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/thread.h"
#include "kitext/exception.h"

namespace {

// The workers of a pool take their next runnable either from the pool's queue (enqueue) or
// from the pool's source, a functor that waits for work itself. Workers of a source pool
// are kit threads, so that stop() reaches a worker waiting inside the functor through its
// cancellation checks.
class Pool {
  public:
    explicit Pool(std::string name) : _name(std::move(name)) {}
    Pool(std::string name, std::function<RWRunnable()> source, int threads)
        : _name(std::move(name)), _source(std::move(source)), _wanted(threads < 1 ? 1 : threads) {}

    void grow(int threads) {
        std::lock_guard<std::mutex> lock(_mutex);
        while (static_cast<int>(_workers.size()) < threads)
            _workers.emplace_back([this] { work(); });
    }
    // Starts the workers of a source pool once.
    void start() {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_source || _started) return;
        _started = true;
        for (int i = 0; i < _wanted; ++i) {
            RWThread t = RWThreadFunction::make([this] { work(); });
            t.start();
            _kitWorkers.push_back(t);
        }
    }
    void enqueue(const RWRunnable& runnable) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_source)
            throw CvException(
                RWEString(("Server pool " + _name + " takes no queued work").c_str()));
        runnable.schedule();
        _queue.push_back(runnable);
        _ready.notify_one();
    }
    int threads() {
        std::lock_guard<std::mutex> lock(_mutex);
        return static_cast<int>(_source ? _wanted : _workers.size());
    }
    // Asks the workers to end: queue workers after the work they run, source workers at
    // their next cancellation check (also inside the functor).
    void stop() {
        std::vector<RWThread> kit;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _closing = true;
            _ready.notify_all();
            kit = _kitWorkers;
        }
        for (RWThread& t : kit) t.requestCancellation(0);
    }
    // Waits for the source workers' end, at most `millis` (0: without limit).
    bool join(unsigned long millis) {
        std::vector<RWThread> kit;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            kit = _kitWorkers;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        for (RWThread& t : kit) {
            if (millis == 0) {
                t.join();
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            const auto left =
                now < until
                    ? std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()
                    : 0;
            if (!t.join(static_cast<unsigned long>(left > 0 ? left : 1))) return false;
        }
        return true;
    }
    void close() {
        std::deque<RWRunnable> unrun;
        std::vector<std::thread> workers;
        stop();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            unrun.swap(_queue);
            workers.swap(_workers);
        }
        const auto failure = std::make_exception_ptr(
            CvException(RWEString(("Server pool " + _name + " was destroyed").c_str())));
        for (const RWRunnable& r : unrun) r.abandon(failure);
        for (std::thread& t : workers) t.join();
        join(0);
    }

  private:
    // The next runnable; an empty one ends the worker.
    RWRunnable next() {
        if (_source) {
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    if (_closing) return RWRunnable();
                }
                rwServiceCancellation();
                RWRunnable r = _source();
                if (r.isValid()) return r;
            }
        }
        std::unique_lock<std::mutex> lock(_mutex);
        _ready.wait(lock, [&] { return _closing || !_queue.empty(); });
        if (_queue.empty()) return RWRunnable();
        RWRunnable r = _queue.front();
        _queue.pop_front();
        return r;
    }
    void work() {
        for (;;) {
            RWRunnable r = next();
            if (!r.isValid()) return;
            r.run();
        }
    }

    std::string _name;
    std::function<RWRunnable()> _source;
    int _wanted = 0;
    bool _started = false;
    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<RWRunnable> _queue;
    std::vector<std::thread> _workers;
    std::vector<RWThread> _kitWorkers;
    bool _closing = false;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Pool>> pools;
};

// Never destroyed: worker threads may still run while the process ends.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

std::shared_ptr<Pool> find(const RWEString& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto at = r.pools.find(name.data());
    return at == r.pools.end() ? nullptr : at->second;
}

}  // namespace

CvServerPoolManager CvServerPoolManager::common() {
    return CvServerPoolManager();
}

void CvServerPoolManager::allocate(const RWEString& poolName, int threads) {
    std::shared_ptr<Pool> pool;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        std::shared_ptr<Pool>& slot = r.pools[poolName.data()];
        if (!slot) slot = std::make_shared<Pool>(poolName.data());
        pool = slot;
    }
    pool->grow(threads < 1 ? 1 : threads);
}

void CvServerPoolManager::enqueue(const RWEString& poolName, const RWRunnable& runnable) {
    std::shared_ptr<Pool> pool = find(poolName);
    if (!pool) throw CvException("No server pool named " + poolName);
    pool->enqueue(runnable);
}

void CvServerPoolManager::destroy(const RWEString& poolName) {
    std::shared_ptr<Pool> pool;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto at = r.pools.find(poolName.data());
        if (at == r.pools.end()) return;
        pool = at->second;
        r.pools.erase(at);
    }
    pool->close();
}

void CvServerPoolManager::destroyAll() {
    std::vector<std::string> names;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& p : r.pools) names.push_back(p.first);
    }
    for (const std::string& n : names) destroy(n.c_str());
}

int CvServerPoolManager::threads(const RWEString& poolName) const {
    std::shared_ptr<Pool> pool = find(poolName);
    return pool ? pool->threads() : 0;
}

void CvServerPoolManager::allocate(const RWEString& poolName, int threads,
                                   std::function<RWRunnable()> source) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::shared_ptr<Pool>& slot = r.pools[poolName.data()];
    if (slot) throw CvException("Server pool " + poolName + " exists already");
    slot = std::make_shared<Pool>(poolName.data(), std::move(source), threads);
}

void CvServerPoolManager::start(const RWEString& poolName) {
    std::shared_ptr<Pool> pool = find(poolName);
    if (!pool) throw CvException("No server pool named " + poolName);
    pool->start();
}

void CvServerPoolManager::stop(const RWEString& poolName) {
    if (std::shared_ptr<Pool> pool = find(poolName)) pool->stop();
}

bool CvServerPoolManager::join(const RWEString& poolName, unsigned long millis) {
    std::shared_ptr<Pool> pool = find(poolName);
    return pool ? pool->join(millis) : true;
}

// ---- CvRequestServerPool

struct CvRequestServerPool::State {
    RWEString name;
    ~State() { CvServerPoolManager::common().destroy(name); }
};

CvRequestServerPool CvRequestServerPool::make(int n, std::function<RWRunnable()> functor) {
    static std::atomic<int> next{0};
    CvRequestServerPool pool;
    pool.state_ = std::make_shared<State>();
    pool.state_->name = RWEString(("CvRequestServerPool-" + std::to_string(++next)).c_str());
    CvServerPoolManager::common().allocate(pool.state_->name, n, std::move(functor));
    return pool;
}

RWEString CvRequestServerPool::name() const {
    return state_ ? state_->name : RWEString();
}

void CvRequestServerPool::start() {
    if (state_) CvServerPoolManager::common().start(state_->name);
}

void CvRequestServerPool::stop() {
    if (state_) CvServerPoolManager::common().stop(state_->name);
}

bool CvRequestServerPool::join(unsigned long millis) {
    return state_ ? CvServerPoolManager::common().join(state_->name, millis) : true;
}
