#include "threadkit/serverpool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kitext/exception.h"

namespace {

class Pool {
  public:
    explicit Pool(std::string name) : _name(std::move(name)) {}

    void grow(int threads) {
        std::lock_guard<std::mutex> lock(_mutex);
        while (static_cast<int>(_workers.size()) < threads) _workers.emplace_back([this] { work(); });
    }
    void enqueue(const RWRunnable& runnable) {
        std::lock_guard<std::mutex> lock(_mutex);
        runnable.schedule();
        _queue.push_back(runnable);
        _ready.notify_one();
    }
    int threads() {
        std::lock_guard<std::mutex> lock(_mutex);
        return static_cast<int>(_workers.size());
    }
    void close() {
        std::deque<RWRunnable> unrun;
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _closing = true;
            unrun.swap(_queue);
            workers.swap(_workers);
            _ready.notify_all();
        }
        const auto failure =
            std::make_exception_ptr(CvException(RWEString(("Server pool " + _name + " was destroyed").c_str())));
        for (const RWRunnable& r : unrun) r.abandon(failure);
        for (std::thread& t : workers) t.join();
    }

  private:
    void work() {
        for (;;) {
            RWRunnable next;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _ready.wait(lock, [&] { return _closing || !_queue.empty(); });
                if (_queue.empty()) return;
                next = _queue.front();
                _queue.pop_front();
            }
            next.run();
        }
    }

    std::string _name;
    std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<RWRunnable> _queue;
    std::vector<std::thread> _workers;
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

CvServerPoolManager CvServerPoolManager::common() { return CvServerPoolManager(); }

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
