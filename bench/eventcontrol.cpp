// The input path of the control managers: 100,000 events over 100 names into one manager
// whose update-count threshold is 1,000 (one set insertion per event, then the control
// notifications). Released groups are taken through their stages on a thread of their own.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "eventhub/eventcontrolmanager.h"
#include "eventhub/eventregistrar.h"
#include "gwmodel/events.h"
#include "sysutil/formfile.h"
#include "sysutil/timer.h"

namespace {

// Plays the distributor: every group goes through its stages and is destroyed.
class Finisher : public EventGroupListener {
  public:
    Finisher() : _thread([this] { run(); }) {}
    ~Finisher() override {
        {
            std::lock_guard<std::mutex> lock(_m);
            _stop = true;
        }
        _cv.notify_all();
        _thread.join();
        for (EventGroup* g : _pending) delete g;
    }
    void processEventGroup(EventGroup& group, const RWBitVec&) override {
        std::lock_guard<std::mutex> lock(_m);
        _pending.push_back(&group);
        _cv.notify_all();
    }
    size_t pending() {
        std::lock_guard<std::mutex> lock(_m);
        return _pending.size();
    }

  private:
    void run() {
        for (;;) {
            EventGroup* g;
            {
                std::unique_lock<std::mutex> lock(_m);
                _cv.wait(lock, [&] { return _stop || !_pending.empty(); });
                if (_stop) return;
                g = _pending.front();
                _pending.pop_front();
            }
            if (g->getStatus() == EventGroup::EVENT_GROUP_STATUS_SCAVENGE) {
                delete g;
            } else {
                g->addRef();
                g->release();
            }
        }
    }
    std::mutex _m;
    std::condition_variable _cv;
    std::deque<EventGroup*> _pending;
    bool _stop = false;
    std::thread _thread;
};

void BM_AddEvent(benchmark::State& state) {
    if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
    constexpr int kEvents = 100000;
    constexpr int kNames = 100;
    Finisher finisher;
    FormFileEntry entry;
    entry.readFromString("(PREPROCESS (GROUP .* (CONTROL timeout 60) (CONTROL updateCountThreshold 1000)))");
    std::unique_ptr<EventControlManager> manager(EventControlManager::readEntry(entry, &finisher, nullptr));
    std::vector<CvEvent*> events;
    events.reserve(kEvents);
    for (auto _ : state) {
        state.PauseTiming();
        events.clear();
        for (int i = 0; i < kEvents; ++i)
            events.push_back(CvEvent::buildMessage(RWEString::format("LOAD_%d", i % kNames)));
        state.ResumeTiming();
        for (CvEvent* e : events) manager->addEvent(e);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    // Let the last groups finish before the manager goes.
    while (!manager->canBeDestroyed() || finisher.pending() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
BENCHMARK(BM_AddEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
