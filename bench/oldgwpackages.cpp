// The loader's object store: 1,000,000 objects made from data lines in batches of 1,000,
// each batch ended by endOfDictionaryBuild (ids in scattered order, so every batch is
// merged into the sorted list); and a full read of a 1,000,000-line data file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "oldgateway/attdictionary.h"
#include "oldgateway/attributefactory.h"

namespace {

constexpr int kObjects = 1000000;
constexpr int kBatch = 1000;

std::unique_ptr<AttributeFactory> makePackage(std::ostream& errors) {
    RWETokenizer tokens{RWCString("p { STRING Id STRING s INT a }")};
    return std::make_unique<AttributeFactory>(tokens, errors);
}

// The i-th line, ids scattered over the whole range.
std::string line(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "C%07d\tcell\t%d", static_cast<int>((i * 7919LL) % kObjects), i);
    return buf;
}

void BM_ObjectsInBatches(benchmark::State& state) {
    std::ostringstream errors;
    for (auto _ : state) {
        auto p = makePackage(errors);
        for (int i = 0; i < kObjects; ++i) {
            RWEString text(line(i).c_str());
            const DictionaryRef o(p->create(*p, text));
            p->insert(o.get());
            if ((i + 1) % kBatch == 0) p->endOfDictionaryBuild();
        }
        benchmark::DoNotOptimize(p->nFilterables());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_ObjectsInBatches)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullReadOfDataFile(benchmark::State& state) {
    char path[] = "/tmp/oldgwbenchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    {
        std::ofstream out(path);
        for (int i = 0; i < kObjects; ++i) out << line(i) << '\n';
    }
    std::ostringstream errors;
    for (auto _ : state) {
        auto p = makePackage(errors);
        p->readDataFile(path);
        benchmark::DoNotOptimize(p->nFilterables());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    std::remove(path);
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_FullReadOfDataFile)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
