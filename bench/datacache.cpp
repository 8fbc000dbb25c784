// The result cache at 10,000 items: getData hits and misses, touch, and a tidy that
// evicts a tenth of the items, measured per evicted item at 1,000 and 10,000 items (the
// two should cost about the same per item); compress of 1 MB in 100 pieces at level 3
// against one zlib call over the same bytes. Then cached answers through a data server on
// loopback, one connection asking one request again and again, with 0 and 20,000 other
// results in the cache (a hit should cost the same at both), against a plain framed server
// that answers every frame with the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dsbench.h"
#include "dsserved.h"
#include "hubcore/dataquery.h"
#include "hubcore/datacache.h"
#include "hubcore/dataserver.h"
#include "kitext/zlib.h"

namespace {

constexpr int kItems = 10000;

std::string key(int i) {
    std::string id = "query-";
    id += std::to_string(i);
    return id;
}

std::unique_ptr<DataCache> filled(int items) {
    auto cache = std::make_unique<DataCache>();
    cache->sizeLimit(1ULL << 40);
    for (int i = 0; i < items; ++i) {
        CacheData d = cache->newData(key(i), 0, RWTime(0UL));
        d.append(std::string(100, 'x'));
        d.completedAt(RWTime(1000UL));
        d.status(CacheData::Complete);
    }
    return cache;
}

void BM_GetDataHit(benchmark::State& state) {
    auto cache = filled(kItems);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache->getData(key(i), 0, RWTime(0UL)));
        i = (i + 7919) % kItems;
    }
}
BENCHMARK(BM_GetDataHit);

void BM_GetDataMiss(benchmark::State& state) {
    auto cache = filled(kItems);
    for (auto _ : state) {
        state.PauseTiming();
        CacheData none;
        state.ResumeTiming();
        none = cache->getData("absent", 0, RWTime(0UL));
        state.PauseTiming();
        cache->remove(none);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GetDataMiss);

void BM_Touch(benchmark::State& state) {
    auto cache = filled(kItems);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache->touch(key(i)));
        i = (i + 7919) % kItems;
    }
}
BENCHMARK(BM_Touch);

// A tidy that evicts a tenth of the items; the counter is the time per evicted item.
void BM_TidyEvictingATenth(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    const int evicted = items / 10;
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = filled(items);
        cache->sizeLimit(static_cast<uint64_t>(items - evicted) * 100);
        state.ResumeTiming();
        cache->touch("none");
        state.PauseTiming();
        if (cache->getNumberOfEntries() != items - evicted) state.SkipWithError("wrong eviction");
        cache.reset();
        state.ResumeTiming();
    }
    state.counters["per_item"] = benchmark::Counter(static_cast<double>(state.iterations()) * evicted,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TidyEvictingATenth)->Arg(1000)->Arg(10000);

std::string megabyte() {
    std::string text;
    int i = 0;
    while (text.size() < 1000000) text += "<OBJECT Id=\"" + std::to_string(i++) + "\">cell value</OBJECT>\n";
    text.resize(1000000);
    return text;
}

void BM_CompressHundredPieces(benchmark::State& state) {
    const std::string text = megabyte();
    for (auto _ : state) {
        state.PauseTiming();
        CacheData d("big", CacheData::Executing, 0, nullptr);
        for (int p = 0; p < 100; ++p) d.append(text.substr(static_cast<size_t>(p) * 10000, 10000));
        state.ResumeTiming();
        benchmark::DoNotOptimize(d.compress(4000, 0.5f, 3));
    }
}
BENCHMARK(BM_CompressHundredPieces)->Unit(benchmark::kMillisecond);

void BM_CompressOneZlibCall(benchmark::State& state) {
    const std::string text = megabyte();
    std::string out(compressBound(text.size()), '\0');
    for (auto _ : state) {
        uLongf length = out.size();
        benchmark::DoNotOptimize(compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                                           reinterpret_cast<const Bytef*>(text.data()), text.size(), 3));
    }
}
BENCHMARK(BM_CompressOneZlibCall)->Unit(benchmark::kMillisecond);

// ---- cached answers through the server

// A result of about a hundred bytes.
class AnswerQuery : public DataQuery {
  public:
    using DataQuery::DataQuery;
    int run(DataServerContext&) override {
        data().append(std::string(100, 'a'));
        return 1;
    }
};

dsbench::ServedDataServer& served() {
    static dsbench::ServedDataServer s(
        "(HIT (STRING QueryForceRerun NO)) (Cache (STRING CompressSizeThreshold -1) (STRING Size 1000000000))",
        new dsbench::Controller<AnswerQuery>("HIT"));
    return s;
}

// The same request again and again on one connection, with `state.range(0)` other results
// of 100 bytes in the cache.
void BM_ServedHitByCacheSize(benchmark::State& state) {
    DataCache& cache = served().server->dataCache();
    std::vector<CacheData> others;
    for (int i = 0; i < state.range(0); ++i) {
        CacheData d = cache.newData(key(i), 0, RWTime(0UL));
        d.append(std::string(100, 'x'));
        d.completedAt(RWTime(1000UL));
        d.status(CacheData::Complete);
        others.push_back(d);
    }
    const int fd = dsbench::connectTo(served().server->port());
    const std::string request = "<QUERY Type=\"HIT\"/>";
    dsbench::sendFrame(fd, request);  // the run; every later request is a hit
    dsbench::discardFrame(fd);
    for (auto _ : state) {
        dsbench::sendFrame(fd, request);
        benchmark::DoNotOptimize(dsbench::discardFrame(fd));
    }
    ::close(fd);
    for (const CacheData& d : others) cache.remove(d);
    state.counters["cached"] = static_cast<double>(cache.getNumberOfEntries());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServedHitByCacheSize)->Arg(0)->Arg(20000)->UseRealTime();

// A server that reads each frame whole and answers with one frame of the bytes the data
// server answers the request above with.
void BM_PlainFramedServer(benchmark::State& state) {
    const int probe = dsbench::connectTo(served().server->port());
    dsbench::sendFrame(probe, "<QUERY Type=\"HIT\"/>");
    const size_t answerBytes = dsbench::discardFrame(probe);
    ::close(probe);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int client = dsbench::connectTo(ntohs(a.sin_port));
    const int peer = ::accept(listener, nullptr, nullptr);
    std::thread answering([peer, answerBytes] {
        const std::string answer(answerBytes, 'a');
        for (;;) {
            char header[8];
            if (!dsbench::readFully(peer, header, 8)) return;
            uint32_t length;
            std::memcpy(&length, header + 4, 4);
            std::string payload(ntohl(length), '\0');
            if (!dsbench::readFully(peer, payload.data(), payload.size())) return;
            dsbench::sendFrame(peer, answer);
        }
    });
    for (auto _ : state) {
        dsbench::sendFrame(client, "<QUERY Type=\"HIT\"/>");
        benchmark::DoNotOptimize(dsbench::discardFrame(client));
    }
    ::close(client);
    answering.join();
    ::close(peer);
    ::close(listener);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFramedServer)->UseRealTime();

}  // namespace
