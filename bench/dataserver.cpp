// The data server over loopback TCP. Requests per second of a 5 ms query on 8 connections,
// with force-rerun off (one run serves the waiters, later requests come from the cache)
// and on (every request runs); and a 100 MB result of 10,000 pieces sent to a reader that
// discards it (the result made once and then served from the cache), against plain write()
// of the same bytes on a loopback connection. And a free-text request of 20,000 and 200,000
// SET_VALUE lines (each line a frame), from its first frame to its answer: the time per line
// should stay the same at both sizes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "paramsets/configuration.h"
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

// Answers the value of the request's "Last" setting, made by its last SET_VALUE line.
class SetsQuery : public DataQuery {
  public:
    using DataQuery::DataQuery;
    int run(DataServerContext&) override {
        data().append(configuration().parameterValueAsString("Last"));
        return 1;
    }
};

// The SETS controller, with the rules of its free-text form: "SETS <name>" and its
// SET_VALUE lines.
class SetsController : public dsbench::Controller<SetsQuery> {
  public:
    SetsController() : Controller("SETS") {
        setTranslationRules(
            "(ENTRY SETS QUERY (STRINGS (ATTRIBUTE Name all)) (SUBENTRIES"
            " (ENTRY SET_VALUE SET_VALUE (STRINGS (ATTRIBUTE Name) (ATTRIBUTE Value all)))))");
    }
};

// One server for the program, with its controllers.
dsbench::ServedDataServer& server() {
    static dsbench::ServedDataServer s(
        "(SLOWC (STRING QueryForceRerun NO)) (BIG (STRING QueryForceRerun NO))"
        " (Cache (STRING CompressSizeThreshold -1) (STRING Size 1000000000))"
        " (SETS (STRING QueryNoCache YES)) (DataServer (STRING MaxSetValues 1000000))",
        new dsbench::Controller<SlowQuery>("SLOW"), new dsbench::Controller<SlowQuery>("SLOWC"),
        new dsbench::Controller<BigQuery>("BIG"), new SetsController);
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

// One frame: its type, and its payload into `payload`; -1 when the connection ended.
int readFrame(int fd, std::string& payload) {
    char header[8];
    if (!dsbench::readFully(fd, header, 8)) return -1;
    uint32_t length;
    std::memcpy(&length, header + 4, 4);
    payload.resize(ntohl(length));
    if (!dsbench::readFully(fd, payload.data(), payload.size())) return -1;
    return static_cast<unsigned char>(header[0]);
}

void appendFrame(std::string& out, const std::string& text) {
    const uint32_t length = htonl(static_cast<uint32_t>(text.size()));
    out += '\4';
    out.append(3, '\0');
    out.append(reinterpret_cast<const char*>(&length), 4);
    out += text;
}

// "SETS q", N lines "SET_VALUE V<i> <i>" (the last sets "Last"), "SEND_DATA", written at
// once; the answer comes between two package markers and holds N - 1.
void BM_ManySetValueLines(benchmark::State& state) {
    const long lines = state.range(0);
    std::string request;
    appendFrame(request, "SETS q");
    for (long i = 0; i + 1 < lines; ++i)
        appendFrame(request, "SET_VALUE V" + std::to_string(i) + " " + std::to_string(i));
    appendFrame(request, "SET_VALUE Last " + std::to_string(lines - 1));
    appendFrame(request, "SEND_DATA");
    const std::string expected = std::to_string(lines - 1);
    const int fd = connectTo(server().server->port());
    for (auto _ : state) {
        std::thread writer([&] {
            size_t done = 0;
            while (done < request.size()) {
                const ssize_t n = ::write(fd, request.data() + done, request.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
        });
        std::string payload, answer;
        int type = 0;
        while ((type = readFrame(fd, payload)) >= 0) {
            if (type == 0) {  // an error notice
                answer = payload;
                break;
            }
            if (type == 4) answer = payload;
            if (type == 8 && !answer.empty()) break;
        }
        writer.join();
        if (answer.find(expected) == std::string::npos) {
            state.SkipWithError(("unexpected answer: " + answer.substr(0, 200)).c_str());
            break;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
}

}  // namespace

BENCHMARK(BM_RequestsForceRerunOff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RequestsForceRerunOn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigResultThroughTheServer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigResultPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManySetValueLines)->Arg(20000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
