// The result cache at 10,000 items: getData hits and misses, touch, and a tidy that
// evicts a tenth of the items, measured per evicted item at 1,000 and 10,000 items (the
// two should cost about the same per item); compress of 1 MB in 100 pieces at level 3
// against one zlib call over the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "hubcore/datacache.h"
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

}  // namespace
