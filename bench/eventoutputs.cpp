// Event outputs: one group of 1,000 events handed to 50 connected clients (a selection, a
// copy and a queue write per event and client; events queued per second), and events
// written to one client over loopback by its sending thread (frames per second).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventhub/eventdispatcher.h"
#include "eventhub/eventgroup.h"
#include "eventhub/eventoutput.h"
#include "gwmodel/events.h"
#include "sockipc/socket.h"

namespace {

std::unique_ptr<EventGroup> makeGroup(int events) {
    auto g = std::make_unique<EventGroup>();
    for (int i = 0; i < events; ++i) g->events().append(CvEvent::buildMessage(RWEString("LOAD_CELL" + std::to_string(i))));
    return g;
}

void sendConnectRequest(int fd) {
    const std::string xml = "<CONNECT Hostname=\"bench\" ProcessId=\"1\" Port=\"svc\" IdFilter=\"N\" Filter=\"LOAD_.*\"/>";
    std::string frame{'\x02', '\0', '\0', '\0'};
    const uint32_t n = htonl(static_cast<uint32_t>(xml.size()));
    frame.append(reinterpret_cast<const char*>(&n), 4);
    frame += xml;
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::abort();
}

// Reads and counts whole frames from the client ends until stopped.
class Drain {
  public:
    explicit Drain(std::vector<int> fds) : _fds(std::move(fds)), _buffers(_fds.size()), _thread([this] { run(); }) {}
    ~Drain() {
        _stop = true;
        _thread.join();
    }
    long frames() const { return _frames.load(); }

  private:
    void run() {
        std::vector<pollfd> polls;
        for (int fd : _fds) polls.push_back({fd, POLLIN, 0});
        char buf[65536];
        while (!_stop) {
            if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
            for (size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & POLLIN)) continue;
                const ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
                if (n <= 0) continue;
                std::string& b = _buffers[i];
                b.append(buf, static_cast<size_t>(n));
                size_t at = 0;
                while (b.size() - at >= 8) {
                    uint32_t len;
                    std::memcpy(&len, b.data() + at + 4, 4);
                    len = ntohl(len);
                    if (b.size() - at < 8 + len) break;
                    at += 8 + len;
                    ++_frames;
                }
                b.erase(0, at);
            }
        }
    }

    std::vector<int> _fds;
    std::vector<std::string> _buffers;
    std::atomic<bool> _stop{false};
    std::atomic<long> _frames{0};
    std::thread _thread;
};

void BM_GroupTo50Clients(benchmark::State& state) {
    EventServerDispatcher dispatcher(1000);
    EventOutputProcessor processor("", dispatcher, 30, 0);
    std::vector<EventOutputHandler*> handlers;
    std::vector<int> far;
    for (int i = 0; i < 50; ++i) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
        auto* h = dynamic_cast<EventOutputHandler*>(processor.accept(sv[0]));
        sendConnectRequest(sv[1]);
        h->readable();
        handlers.push_back(h);
        far.push_back(sv[1]);
    }
    Drain drain(far);
    auto group = makeGroup(1000);
    for (auto _ : state) {
        processor.sendUpdatesToClients(*group);
        state.PauseTiming();
        // The sending threads empty their queues before the next round.
        for (EventOutputHandler* h : handlers)
            while (h->queued() > 0) std::this_thread::yield();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 50 * 1000);
    processor.tidy();
    for (int fd : far) ::close(fd);
}
BENCHMARK(BM_GroupTo50Clients)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneClientOverLoopback(benchmark::State& state) {
    ServerSocket listener;
    listener.fd = listener.setup("0", 0);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&local), &size);
    ClientSocket client;
    client.fd = client.setup(std::to_string(ntohs(local.sin_port)).c_str(), "127.0.0.1");
    CV_sockaddr_in peer;
    const int accepted = listener.accept(&peer);

    EventServerDispatcher dispatcher(1000);
    EventOutputProcessor processor("", dispatcher, 30, 0);
    auto* h = dynamic_cast<EventOutputHandler*>(processor.accept(accepted, &peer));
    sendConnectRequest(client.fd);
    h->readable();
    Drain drain({client.fd});
    while (drain.frames() < 1) std::this_thread::yield();  // the connect accept

    auto group = makeGroup(1000);
    long expected = 1;
    for (auto _ : state) {
        h->sendUpdates(*group);
        expected += 1000;
        while (drain.frames() < expected) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    processor.tidy();
}
BENCHMARK(BM_OneClientOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
