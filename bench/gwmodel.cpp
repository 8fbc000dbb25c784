// The in-memory store: reading cells as pooled attribute values from several threads,
// making and fast-removing a million objects, and the memory of a million string cells
// that repeat one name (the look-back shares one text).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

#include "gwmodel/package.h"

namespace {

constexpr int kRows = 100000;
constexpr int kMillion = 1000000;

// One package of kRows objects with a DOUBLE and an INT column, shared by the threads.
struct ReadModel {
    CvPackage package{"Cells", nullptr};
    CvColumn* traffic = package.addAttributeColumn("traffic", DOUBLE);
    CvColumn* calls = package.addAttributeColumn("calls", INT);
    ReadModel() {
        for (int n = 0; n < kRows; ++n) {
            CvObjectBody* o = package.createManagedObject();
            traffic->segment(o->rowRef().segment)->setDouble(o->rowRef().row, n * 0.5);
            calls->segment(o->rowRef().segment)->setInt(o->rowRef().row, n);
        }
    }
};

ReadModel& readModel() {
    static ReadModel model;
    return model;
}

void BM_ValueRead(benchmark::State& state) {
    ReadModel& m = readModel();
    const auto& objects = m.package.objects().objects();
    size_t i = static_cast<size_t>(state.thread_index()) * 7919 % objects.size();
    double sum = 0;
    for (auto _ : state) {
        const CvValue v(m.traffic->value(objects[i]->rowRef()));
        sum += v.getDouble();
        const CvValue c(m.calls->value(objects[i]->rowRef()));
        sum += c.getInt();
        if (++i == objects.size()) i = 0;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ValueRead)->Threads(1)->Threads(4)->Threads(11)->UseRealTime();

void BM_CreateObjects(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<CvPackage>("P", nullptr);
        p->addAttributeColumn("Id", STRING);
        p->addAttributeColumn("traffic", DOUBLE);
        state.ResumeTiming();
        for (int n = 0; n < kMillion; ++n) benchmark::DoNotOptimize(p->createManagedObject());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_CreateObjects)->Unit(benchmark::kMillisecond);

void BM_RemoveObjectsFast(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<CvPackage>("P", nullptr);
        p->addAttributeColumn("traffic", DOUBLE);
        for (int n = 0; n < kMillion; ++n) p->createManagedObject();
        CvObjectList all(p->objects());
        state.ResumeTiming();
        p->removeObjectsFast(all);
        state.PauseTiming();
        benchmark::DoNotOptimize(p->freeList().entries());
        all.clear();
        p.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_RemoveObjectsFast)->Unit(benchmark::kMillisecond);

// Heap bytes a STRING column takes for a million rows of one repeated name (its segments
// and texts), reported as counters.
void BM_RepeatedNameMemory(benchmark::State& state) {
    for (auto _ : state) {
        CvPackage p("P", nullptr);
        p.addAttributeColumn("x", INT);
        p.makeRoom(kMillion);
        const size_t before = mallinfo2().uordblks;
        CvColumn* name = p.addAttributeColumn("name", STRING);
        const RWEString text("BSC-07/BTS-0042/SECTOR-ALPHA");
        for (CvObjectBody* o : p.freeList().objects())
            name->segment(o->rowRef().segment)->setString(o->rowRef().row, text);
        const size_t after = mallinfo2().uordblks;
        state.counters["bytes"] = static_cast<double>(after - before);
        state.counters["bytes_per_row"] = static_cast<double>(after - before) / kMillion;
    }
}
BENCHMARK(BM_RepeatedNameMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
