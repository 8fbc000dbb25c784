// Lines per second from a named pipe to the event-group queue, in one process: bursts of
// distinct event names written into the input monitor's pipe; the monitor's
// worker reads them, makes events, finds each one's control manager (through the per-name
// cache) and adds it; the released groups go through the queue and the distributor to a
// listener that counts their events.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "eventhub/eventdistributor.h"
#include "eventhub/eventinputmonitor.h"
#include "eventhub/eventregistrar.h"
#include "eventhub/eventserverhooks.h"
#include "sysutil/formfile.h"
#include "sysutil/timer.h"

namespace {

class CountingListener : public EventGroupListener {
  public:
    void processEventGroup(EventGroup& group, const RWBitVec&) override {
        seen.fetch_add(static_cast<long>(group.events().entries()));
    }
    std::atomic<long> seen{0};
};

void BM_PipeLinesToTheQueue(benchmark::State& state) {
    char folder[] = "/tmp/bench_eventinputs.XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string pipe = std::string(folder) + "/in.pipe";
    ::mkfifo(pipe.c_str(), 0600);
    if (!TimerServer::theTimerServer()) ThreadedTimerServer::make(1);
    EventServerHooks::setTerminateHandler([] {});

    EventGroupQueue queue;
    EventServerParams params;
    params.setTimeout(0);
    CountingListener listener;
    listener.registerEvent(RWEString(".*"));
    EventRegistrar& registrar = EventRegistrar::getInstance();
    registrar.registerEventListener(&listener, EventGroup::EVENT_GROUP_STATUS_IN_PROCESS);
    {
        EventDistributor distributor(queue, params, registrar);
        EventInputMonitor monitor(queue, params, registrar);
        FormFileEntry entry;
        entry.readFromString(("(DATASERVER (EVENTS (INPUTS (PIPE " + pipe + "))))").c_str());
        monitor.readEntry(entry);
        distributor.initialise();
        monitor.initialise();

        // Bursts from this thread: the pipe input reads while data waits, so a writer that
        // never pauses would keep the worker in one read.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        const long batch = 50000;
        long n = 0;
        long total = 0;
        std::string burst;
        for (auto _ : state) {
            state.PauseTiming();
            burst.clear();
            for (long i = 0; i < batch; ++i) burst.append("LOAD_").append(std::to_string(n++)).append("\n");
            const long target = listener.seen.load() + batch;
            state.ResumeTiming();
            for (size_t at = 0; at < burst.size();) {
                const ssize_t w = ::write(fd, burst.data() + at, burst.size() - at);
                if (w <= 0) break;
                at += static_cast<size_t>(w);
            }
            while (listener.seen.load() < target) std::this_thread::yield();
            total += batch;
        }
        ::close(fd);
        monitor.terminate();
        distributor.terminate();
        state.SetItemsProcessed(total);
        EventGroup* g = nullptr;
        while (queue.tryRead(g)) delete g;
    }
    registrar.unregisterEventListener(&listener, EventGroup::EVENT_GROUP_STATUS_IN_PROCESS);
    EventServerHooks::setTerminateHandler(nullptr);
    ::unlink(pipe.c_str());
    ::rmdir(folder);
}
BENCHMARK(BM_PipeLinesToTheQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
