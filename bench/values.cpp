// The value hot path: bodies from a pool against new/delete, handle copies (one count
// change each, also across threads), and integer and double operators on handles.
#include <benchmark/benchmark.h>

#include <memory>

#include "doublefactory.h"
#include "formula/literals.h"
#include "formula/valuepool.h"

namespace {

class BlockPools : public CvValuePoolFactory {
  public:
    CvValuePool* createPool() override { return new CvBlockValuePool(new DoubleFactory, 512); }
};

void PooledAllocation(benchmark::State& state) {
    CvBlockValuePool pool(new DoubleFactory, 512);
    for (auto _ : state) {
        CvValue v(pool.allocate(DOUBLE));
        v.doubleVal(1.5);
        benchmark::DoNotOptimize(v.body());
    }
}
BENCHMARK(PooledAllocation);

void NewDeleteAllocation(benchmark::State& state) {
    for (auto _ : state) {
        CvValue v(new CvExpDoubleAttr(1.5));
        benchmark::DoNotOptimize(v.body());
    }
}
BENCHMARK(NewDeleteAllocation);

// Many values alive at once, as when a data model hands out a block of rows.
void PooledAllocationBatch(benchmark::State& state) {
    CvBlockValuePool pool(new DoubleFactory, 512);
    std::vector<CvValue> held(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (CvValue& v : held) v = CvValue(pool.allocate(DOUBLE));
        for (CvValue& v : held) v = CvValue();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(PooledAllocationBatch)->Arg(1000);

void NewDeleteAllocationBatch(benchmark::State& state) {
    std::vector<CvValue> held(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (CvValue& v : held) v = CvValue(new CvExpDoubleAttr(0.0));
        for (CvValue& v : held) v = CvValue();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(NewDeleteAllocationBatch)->Arg(1000);

void ThreadedPoolAllocation(benchmark::State& state) {
    static BlockPools factory;
    static CvThreadedValuePool* pool = new CvThreadedValuePool(&factory, 11);
    for (auto _ : state) {
        CvValue v(pool->allocate(DOUBLE));
        benchmark::DoNotOptimize(v.body());
    }
}
BENCHMARK(ThreadedPoolAllocation)->Threads(1)->Threads(4);

void HandleCopy(benchmark::State& state) {
    const CvValue a(new CvExpIntAttr(1));
    for (auto _ : state) {
        CvValue b = a;
        benchmark::DoNotOptimize(b.body());
    }
}
BENCHMARK(HandleCopy);

// Every thread copies handles on one shared body.
void HandleCopySharedBody(benchmark::State& state) {
    static const CvValue shared(new CvExpIntAttr(1));
    for (auto _ : state) {
        CvValue b = shared;
        benchmark::DoNotOptimize(b.body());
    }
}
BENCHMARK(HandleCopySharedBody)->Threads(1)->Threads(4);

void IntAdd(benchmark::State& state) {
    const CvValue a(new CvExpIntAttr(1234)), b(new CvExpIntAttr(5678));
    for (auto _ : state) benchmark::DoNotOptimize(a.ADD(b).body());
}
BENCHMARK(IntAdd);

void IntDivide(benchmark::State& state) {
    const CvValue a(new CvExpIntAttr(1234)), b(new CvExpIntAttr(7));
    for (auto _ : state) benchmark::DoNotOptimize(a.DIV(b).body());
}
BENCHMARK(IntDivide);

// Comparisons answer a shared truth body: no allocation.
void IntLessThan(benchmark::State& state) {
    const CvValue a(new CvExpIntAttr(1234)), b(new CvExpIntAttr(5678));
    for (auto _ : state) benchmark::DoNotOptimize(a.LT(b).body());
}
BENCHMARK(IntLessThan);

void DoubleMultiply(benchmark::State& state) {
    const CvValue a(new CvExpDoubleAttr(12.5)), b(new CvExpDoubleAttr(0.25));
    for (auto _ : state) benchmark::DoNotOptimize(a.MUL(b).body());
}
BENCHMARK(DoubleMultiply);

void DoubleEqual(benchmark::State& state) {
    const CvValue a(new CvExpDoubleAttr(1.0)), b(new CvExpDoubleAttr(1.000005));
    for (auto _ : state) benchmark::DoNotOptimize(a.EQ(b).body());
}
BENCHMARK(DoubleEqual);

}  // namespace
