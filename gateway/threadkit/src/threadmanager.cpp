#include "threadkit/threadmanager.h"

#include <algorithm>

CvThreadManager::CvThreadManager(const RWEString& name) : _name(name) {}

CvThreadManager::~CvThreadManager() {
    cancelThreads(true);
}

void CvThreadManager::reapUnsafe() {
    auto ended = std::stable_partition(_threads.begin(), _threads.end(), [](const RWThread& t) {
        return t.getExecutionState() != RW_THR_ENDED;
    });
    // The function has returned; joining only waits for the system thread to go.
    for (auto it = ended; it != _threads.end(); ++it) it->join();
    _threads.erase(ended, _threads.end());
}

void CvThreadManager::addThread(RWThread& thread) {
    std::lock_guard<std::mutex> lock(_mutex);
    reapUnsafe();
    _threads.push_back(thread);
}

int CvThreadManager::getThreadCount() {
    std::lock_guard<std::mutex> lock(_mutex);
    reapUnsafe();
    return static_cast<int>(_threads.size());
}

void CvThreadManager::cleanupThreads() {
    std::lock_guard<std::mutex> lock(_mutex);
    reapUnsafe();
}

void CvThreadManager::cancelThreads(bool wait) {
    std::vector<RWThread> threads;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        reapUnsafe();
        threads = _threads;
    }
    for (auto& t : threads) t.requestCancellation(0);
    if (!wait) return;
    // Joined outside the lock: a thread that ends may still be handed over meanwhile.
    for (auto& t : threads) t.join();
    std::lock_guard<std::mutex> lock(_mutex);
    reapUnsafe();
}
