// One thread of the process trims the allocator's arenas when asked, with a pause between
// trims: a trim walks every arena under its lock and takes some 100 ms after a large
// request, so that trimming after each large request on the request's own thread held its
// connection and slowed the others' allocations. Until the trim, the budget counts what
// a connection thread's arena keeps: at most the most one request of the thread held since
// the last trim, which the thread's next request reuses.
#include "memorytrim.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <malloc.h>

namespace hubcore {

namespace {

// The least time from the end of one trim to the start of the next, unless a request waits.
constexpr std::chrono::seconds trimSpacing{2};
// The longest a request refused by the budget waits for a trim to give back what is kept.
constexpr std::chrono::milliseconds trimWait{5000};

class Trimmer {
  public:
    Trimmer() : _thread([this] { run(); }) {}

    uint64_t keep(uint64_t granted, void (*giveBack)(uint64_t)) {
        uint64_t more = 0;
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            // What was kept before the running trim began is that trim's to give back.
            if (_mine.generation != _generation) _mine = Kept{0, _generation};
            if (granted > _mine.bytes) {
                more = granted - _mine.bytes;
                _mine.bytes = granted;
                _kept += more;
            }
            _giveBack = giveBack;
            if (_due) return more;
            _due = true;
        }
        _wake.notify_one();
        return more;
    }

    // Whether the calling thread's arena may keep memory that the budget counts.
    static bool keepsHere() { return _mine.bytes > 0; }

    bool takeFirst(uint64_t bytes, const std::function<bool(uint64_t)>& takeRest) {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Kept since the last trim began, or before the running one began (which then has
        // that much less to give back).
        const bool now = _mine.generation == _generation;
        const bool covered = _trimming && _mine.generation + 1 == _generation;
        if (!now && !covered) {
            // Given back by a trim that has ended.
            _mine.bytes = 0;
            return takeRest(bytes);
        }
        const uint64_t reused =
            now ? std::min(bytes, _mine.bytes) : std::min({bytes, _mine.bytes, _covering});
        if (!takeRest(bytes - reused)) return false;
        _mine.bytes -= reused;
        (now ? _kept : _covering) -= reused;
        return true;
    }

    // Waits, at most `bound`, for a trim that begins after the call (at once, whatever the
    // pause) when the budget counts memory kept for one; true at once when one has ended
    // since `endedBefore`; false when it counts none or the trim did not end in time.
    bool await(uint64_t endedBefore, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(_mutex);
        // One ended since the caller was refused: what it gave back is there to take.
        if (_endedCount > endedBefore) return true;
        if (_kept == 0 && _covering == 0) return false;
        const uint64_t wanted = _started + 1;
        _due = true;
        _urgent = true;
        _wake.notify_one();
        return _ended.wait_for(lock, bound, [&] { return _endedCount >= wanted; });
    }

    bool soon() {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            if (_kept == 0) return _covering > 0;
            if (_due && _urgent) return true;
            _due = true;
            _urgent = true;
        }
        _wake.notify_one();
        return true;
    }

    uint64_t ended() {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _endedCount;
    }

  private:
    // What the calling thread's arena keeps, counted since the trim of `generation` began.
    struct Kept {
        uint64_t bytes = 0;
        uint64_t generation = 0;
    };

    void run() {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _due; });
            // Asks while the pause lasts are served by this one trim.
            const auto next = _lastEnd + trimSpacing;
            while (!_urgent && std::chrono::steady_clock::now() < next)
                _wake.wait_until(lock, next);
            _due = false;
            _urgent = false;
            ++_started;
            // What is kept from now on waits for the next trim.
            _covering = _kept;
            _kept = 0;
            ++_generation;
            _trimming = true;
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
            if (_covering > 0 && _giveBack) _giveBack(_covering);
            _covering = 0;
            _trimming = false;
            _lastEnd = std::chrono::steady_clock::now();
            ++_endedCount;
            _ended.notify_all();
        }
    }

    static thread_local Kept _mine;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _ended;
    bool _due = false;
    bool _urgent = false;  // a request waits: no pause
    uint64_t _started = 0;
    uint64_t _endedCount = 0;
    uint64_t _kept = 0;      // counted for the threads' arenas since the last trim began
    uint64_t _covering = 0;  // what the running trim gives back
    bool _trimming = false;
    uint64_t _generation = 1;
    void (*_giveBack)(uint64_t) = nullptr;
    std::chrono::steady_clock::time_point _lastEnd = std::chrono::steady_clock::now() - trimSpacing;
    std::thread _thread;
};

thread_local Trimmer::Kept Trimmer::_mine;

// Made at the first use and never destroyed: connection threads may still end requests
// while the process exits, and the thread then waits for an ask that does not come.
Trimmer& trimmer() {
    static Trimmer* const one = new Trimmer;
    return *one;
}

}  // namespace

uint64_t keepUntilTrim(uint64_t granted, void (*giveBack)(uint64_t)) {
    return trimmer().keep(granted, giveBack);
}

bool takeKeptFirst(uint64_t bytes, const std::function<bool(uint64_t)>& takeRest) {
    // The trimmer's thread is made with the first request, not in the middle of a later one.
    Trimmer& one = trimmer();
    return Trimmer::keepsHere() ? one.takeFirst(bytes, takeRest) : takeRest(bytes);
}

uint64_t trimsEnded() {
    return trimmer().ended();
}

bool trimSoon() {
    return trimmer().soon();
}

bool awaitTrim(uint64_t endedBefore) {
    return trimmer().await(endedBefore, trimWait);
}

}  // namespace hubcore
