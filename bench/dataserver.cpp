// The data server over loopback TCP. Requests per second of a 5 ms query on 8 connections,
// with force-rerun off (one run serves the waiters, later requests come from the cache)
// and on (every request runs); and a 100 MB result of 10,000 pieces sent to a reader that
// discards it (the result made once and then served from the cache), against plain write()
// of the same bytes on a loopback connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "dsbench.h"
#include "dsserved.h"

namespace {

using dsbench::connectTo;
using dsbench::discardFrame;
using dsbench::sendFrame;

constexpr int kPieces = 10000;
constexpr size_t kPieceBytes = 10000;

std::atomic<long> slowRuns{0};

class SlowQuery : public DataQuery {
  public:
    using DataQuery::DataQuery;
    int run(DataServerContext&) override {
        ++slowRuns;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        data().append("done");
        return 1;
    }
};

class BigQuery : public DataQuery {
  public:
    using DataQuery::DataQuery;
    int run(DataServerContext&) override {
        static const RWEString piece(std::string(kPieceBytes, 'x'));
        for (int i = 0; i < kPieces; ++i) data().append(piece);
        return 1;
    }
};

// One server for the program, with the three controllers.
dsbench::ServedDataServer& server() {
    static dsbench::ServedDataServer s(
        "(SLOWC (STRING QueryForceRerun NO)) (BIG (STRING QueryForceRerun NO))"
        " (Cache (STRING CompressSizeThreshold -1) (STRING Size 1000000000))",
        new dsbench::Controller<SlowQuery>("SLOW"), new dsbench::Controller<SlowQuery>("SLOWC"),
        new dsbench::Controller<BigQuery>("BIG"));
    return s;
}

// Eight connections, made once, each sending its requests one after the other.
void requests(benchmark::State& state, const char* type) {
    const int port = server().server->port();
    const std::string request = std::string("<QUERY Type=\"") + type + "\"/>";
    constexpr int kClients = 8, kEach = 20;
    std::vector<int> fds;
    for (int c = 0; c < kClients; ++c) fds.push_back(connectTo(port));
    const long runsBefore = slowRuns.load();
    for (auto _ : state) {
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                for (int i = 0; i < kEach; ++i) {
                    sendFrame(fds[c], request);
                    benchmark::DoNotOptimize(discardFrame(fds[c]));
                }
            });
        for (std::thread& t : clients) t.join();
    }
    for (int fd : fds) ::close(fd);
    state.SetItemsProcessed(state.iterations() * kClients * kEach);
    // How many requests ran the query (the rest were answered from the cache).
    state.counters["runs_per_request"] = static_cast<double>(slowRuns.load() - runsBefore) /
                                         static_cast<double>(state.iterations() * kClients * kEach);
}

void BM_RequestsForceRerunOff(benchmark::State& state) {
    requests(state, "SLOWC");
}
void BM_RequestsForceRerunOn(benchmark::State& state) {
    requests(state, "SLOW");
}

void BM_BigResultThroughTheServer(benchmark::State& state) {
    const int port = server().server->port();
    const int fd = connectTo(port);
    size_t bytes = 0;
    for (auto _ : state) {
        sendFrame(fd, "<QUERY Type=\"BIG\"/>");
        bytes += discardFrame(fd);
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The same bytes in pieces of the same size with plain write() on a loopback connection.
void BM_BigResultPlainWrite(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int reader = connectTo(ntohs(a.sin_port));
    const int writer = ::accept(listener, nullptr, nullptr);
    const std::string piece(kPieceBytes, 'x');
    const size_t total = kPieces * kPieceBytes;
    size_t bytes = 0;
    for (auto _ : state) {
        std::thread sink([&] {
            std::vector<char> buffer(1 << 20);
            size_t left = total;
            while (left > 0) {
                const ssize_t got = ::read(reader, buffer.data(), std::min(left, buffer.size()));
                if (got <= 0) break;
                left -= static_cast<size_t>(got);
            }
        });
        for (int i = 0; i < kPieces; ++i) {
            size_t done = 0;
            while (done < piece.size()) {
                const ssize_t n = ::write(writer, piece.data() + done, piece.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        }
        sink.join();
        bytes += total;
    }
    ::close(writer);
    ::close(reader);
    ::close(listener);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_RequestsForceRerunOff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestsForceRerunOn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigResultThroughTheServer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigResultPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
