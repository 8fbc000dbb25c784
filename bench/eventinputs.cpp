// Lines per second from a named pipe to the event-group queue, in one process: a writer
// thread keeps writing distinct event names into the input monitor's pipe; the monitor's
// worker reads them, makes events, finds each one's control manager (through the per-name
// cache) and adds it; the released groups go through the queue and the distributor to a
// listener that counts their events.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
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
    ::signal(SIGPIPE, SIG_IGN);  // the writer outlives the reader at the end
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

        std::atomic<bool> writing{true};
        std::thread writer([&] {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
            std::string chunk;
            long n = 0;
            while (writing.load()) {
                chunk.clear();
                for (int i = 0; i < 200; ++i) chunk.append("LOAD_").append(std::to_string(n++)).append("\n");
                if (::write(fd, chunk.data(), chunk.size()) < 0) break;
            }
            ::close(fd);
        });
        const long batch = 10000;
        long total = 0;
        for (auto _ : state) {
            const long target = listener.seen.load() + batch;
            while (listener.seen.load() < target) std::this_thread::yield();
            total += batch;
        }
        writing = false;
        monitor.terminate();  // the reader goes; the writer's next write fails
        writer.join();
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
