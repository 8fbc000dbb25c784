// The bulk paths of the extended collections: sorting collectables with the introsort,
// filling a sorted vector item by item against one block insert, and collecting text in
// a chunked data buffer.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "kitext/collectables.h"
#include "kitext/databuffer.h"
#include "kitext/ordered.h"

namespace {
std::vector<std::unique_ptr<RWECollectableDouble>> randomDoubles(size_t n) {
    std::mt19937 rng(42);
    std::vector<std::unique_ptr<RWECollectableDouble>> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(std::make_unique<RWECollectableDouble>(static_cast<double>(rng())));
    return out;
}

void QuickSortDoubles(benchmark::State& state) {
    const auto owned = randomDoubles(static_cast<size_t>(state.range(0)));
    std::vector<RWCollectable*> items;
    for (const auto& d : owned) items.push_back(d.get());
    for (auto _ : state) {
        std::vector<RWCollectable*> a = items;
        RWEQuickSort::sort(a.data(), static_cast<int>(a.size()));
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(QuickSortDoubles)->Arg(1000)->Arg(100000);

void SortedInsertOneByOne(benchmark::State& state) {
    const auto owned = randomDoubles(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        RWESortedVector v(64, MultiplyingIncrementer::global());
        for (const auto& d : owned) v.insert(d.get());
        benchmark::DoNotOptimize(v.entries());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SortedInsertOneByOne)->Arg(1000)->Arg(20000);

void SortedBlockInsert(benchmark::State& state) {
    const auto owned = randomDoubles(static_cast<size_t>(state.range(0)));
    RWOrdered source;
    for (const auto& d : owned) source.append(d.get());
    for (auto _ : state) {
        RWESortedVector v(64, MultiplyingIncrementer::global());
        RWOrderedIterator it(source);
        v.blockInsert(it, RWESVquickSort, static_cast<int>(source.entries()));
        benchmark::DoNotOptimize(v.entries());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SortedBlockInsert)->Arg(1000)->Arg(20000);

void DataBufferSmallPieces(benchmark::State& state) {
    const char field[] = "cell 1234\t";
    for (auto _ : state) {
        DataBuffer b(4096);
        for (int i = 0; i < 100000; ++i) b.append(field, sizeof field - 1);
        benchmark::DoNotOptimize(b.toString().length());
    }
    state.SetBytesProcessed(state.iterations() * 100000 * (sizeof field - 1));
}
BENCHMARK(DataBufferSmallPieces);
}  // namespace
