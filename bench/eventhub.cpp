// Event selection and distribution: groups of 1,000 events through the match makers of 10
// listeners (one whole-name match per event per matcher), and groups per second through the
// distributor's thread with a listener that returns at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventhub/eventdistributor.h"
#include "eventhub/eventregistrar.h"
#include "gwmodel/events.h"

namespace {

class NullListener : public EventGroupListener {
  public:
    void processEventGroup(EventGroup&, const RWBitVec&) override {}
};

std::unique_ptr<EventGroup> makeGroup(int events) {
    auto g = std::make_unique<EventGroup>();
    for (int i = 0; i < events; ++i)
        g->events().append(CvEvent::buildMessage(RWEString("LOAD_" + std::to_string(i % 50) + "_CELL" +
                                                           std::to_string(i))));
    return g;
}

void BM_SelectionFor10Listeners(benchmark::State& state) {
    auto group = makeGroup(1000);
    std::vector<std::unique_ptr<NullListener>> listeners;
    for (int i = 0; i < 10; ++i) {
        listeners.push_back(std::make_unique<NullListener>());
        listeners.back()->registerEvent(RWEString("LOAD_" + std::to_string(i) + "_.*"));
        listeners.back()->registerEvent(RWEString("CELL[0-9]+"));
    }
    size_t selected = 0;
    for (auto _ : state) {
        for (auto& l : listeners) selected += l->getEventSelection(*group).count();
    }
    benchmark::DoNotOptimize(selected);
    state.SetItemsProcessed(state.iterations() * 1000 * 10);
}
BENCHMARK(BM_SelectionFor10Listeners)->Unit(benchmark::kMicrosecond);

// Puts each group back on the queue until it is scavenged; counts the destroyed ones.
std::atomic<long> scavenged{0};

class CountingGroup : public EventGroup {
  public:
    ~CountingGroup() override { ++scavenged; }
};

class Requeue : public EventGroupChangeSubscriber {
  public:
    explicit Requeue(EventGroupQueue& q) : _q(q) {}
    void eventGroupProcessingDone(EventGroup& g, EventGroup::EventGroupStatus) override { _q.write(&g); }

  private:
    EventGroupQueue& _q;
};

void BM_GroupsThroughTheDistributor(benchmark::State& state) {
    EventGroupQueue queue;
    EventServerParams params;
    Requeue requeue(queue);
    NullListener listener;
    listener.registerEvent(RWEString(".*"));
    EventRegistrar::getInstance().registerEventListener(&listener, EventGroup::EVENT_GROUP_STATUS_IN_PROCESS);
    EventDistributor distributor(queue, params, EventRegistrar::getInstance());
    distributor.initialise();
    const long batch = 100;
    long total = 0;
    for (auto _ : state) {
        const long target = scavenged.load() + batch;
        for (long i = 0; i < batch; ++i) {
            auto* g = new CountingGroup();
            g->events().append(CvEvent::buildMessage("EVENT"));
            g->setChangeSubscriber(&requeue);
            queue.write(g);
        }
        while (scavenged.load() < target) std::this_thread::yield();
        total += batch;
    }
    distributor.terminate();
    EventRegistrar::getInstance().unregisterEventListener(&listener, EventGroup::EVENT_GROUP_STATUS_IN_PROCESS);
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_GroupsThroughTheDistributor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
