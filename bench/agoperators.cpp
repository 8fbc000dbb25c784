// The aggregation operators' per-row path: a sum and a count column (GROUPBY "cell",
// VALUE "v"; the sum also by the INT cell "cellno") over one block of 1,000,000 objects in
// 1,000 groups, against the bare
// evaluation of the same compiled GROUPBY and VALUE expressions over the same objects in
// the same run. Reports the heap allocations per row of a block aggregated once the
// pools have grown ("allocs_per_row", counted by a counting operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "aggcore/agblock.h"
#include "aggcore/agpackage.h"
#include "aggcore/agutils.h"
#include "aggengine/agcolumns.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/expression.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Every heap allocation is counted; out of line so that the compiler keeps the pairs.
__attribute__((noinline)) void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int objectCount = 1000000;
constexpr int groupCount = 1000;

struct Data {
    CvGateway* gateway = new CvGateway;
    CvPackage* data = new CvPackage("CELL", gateway, nullptr);
    CvAgBlockResult block;
    CvGateway results;
    RWTime time{RWTime(3280000000UL)};
    CvAgPackage* result = new CvAgPackage("OUT", &results, time);
    CvAgColDefFactory factory;

    Data() {
        gateway->addPackage(data);
        CvColumn* cell = data->addAttributeColumn("cell", STRING);
        CvColumn* v = data->addAttributeColumn("v", INT);
        CvColumn* number = data->addAttributeColumn("cellno", INT);
        data->makeRoom(objectCount);
        char text[16];
        for (int i = 0; i < objectCount; ++i) {
            CvObjectBody* o = data->createManagedObject();
            std::snprintf(text, sizeof text, "G%04d", (i % groupCount) * 7919 % groupCount);
            cell->setUnknownType(o->rowRef(), text);
            number->setUnknownType(o->rowRef(), RWEString((i % groupCount) * 7919 % groupCount));
            v->setUnknownType(o->rowRef(), RWEString(i % 100));
        }
        block = CvAgBlockResult(new CvAgBlockResultBody(nullptr, CvGatewayHandle(gateway)));
        results.addPackage(result);
        result->addAttributeColumn("Key", STRING);
        result->addAttributeColumn("TSTAMP", TIME);
        registerAggregationColumns(factory);
    }

    std::unique_ptr<CvAgColDef> column(const char* xml) {
        std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(xml));
        std::unique_ptr<CvAgColDef> col(factory.create(e->getAttributeNode("AggregationType")->value()));
        col->configure(e.get());
        std::unique_ptr<CvAgActionDef> action(col->createAction());
        action->configure(e->getNamedElement("ACTION"));
        col->addAction(action.release());
        col->columnMap()->defaultColumnName(col->name());
        col->validateExpressions(data);
        col->buildResultColumns(result);
        return col;
    }
};

Data& data() {
    static Data* d = new Data;  // shared by the benchmarks, kept to the end
    return *d;
}

void BM_BareGroupByAndValue(benchmark::State& state) {
    Data& d = data();
    CvExpState expState;
    SmartPtr<CvExpression> groupBy = CvAgUtils::getExpression(d.data, "cell", expState, 1);
    SmartPtr<CvExpression> value = CvAgUtils::getExpression(d.data, "v", expState, 1);
    CvObjectList all;
    d.data->getFilterables(all);
    long nonNull = 0;
    for (auto _ : state) {
        for (CvObjectBody* o : all.objects()) {
            Filterable row(o);
            const CvValue g = groupBy->evaluate(&row, &expState);
            const CvValue v = value->evaluate(&row, &expState);
            nonNull += !g.isNull() + !v.isNull();
        }
    }
    benchmark::DoNotOptimize(nonNull);
    state.SetItemsProcessed(state.iterations() * objectCount);
}
BENCHMARK(BM_BareGroupByAndValue)->Unit(benchmark::kMillisecond)->Iterations(5);

void aggregateColumn(benchmark::State& state, const char* xml) {
    Data& d = data();
    std::unique_ptr<CvAgColDef> col = d.column(xml);
    col->aggregate(d.data, d.result, d.block);  // the pools grow here
    long allocated = 0;
    for (auto _ : state) {
        const long before = allocations.load(std::memory_order_relaxed);
        col->aggregate(d.data, d.result, d.block);
        allocated += allocations.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations() * objectCount);
    state.counters["allocs_per_row"] =
        static_cast<double>(allocated) / static_cast<double>(state.iterations() * objectCount);
}

void BM_SumColumn(benchmark::State& state) {
    aggregateColumn(state,
                    R"(<COLUMN AggregationType="SUM" Name="S"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)");
}
BENCHMARK(BM_SumColumn)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same sum grouped by a plain INT cell (as a fact table's cell id).
void BM_SumColumnIntGroup(benchmark::State& state) {
    aggregateColumn(state,
                    R"(<COLUMN AggregationType="SUM" Name="S"><ACTION><GROUPBY>cellno</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)");
}
BENCHMARK(BM_SumColumnIntGroup)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CountColumn(benchmark::State& state) {
    aggregateColumn(state,
                    R"(<COLUMN AggregationType="COUNT" Name="N"><ACTION><GROUPBY>cell</GROUPBY></ACTION></COLUMN>)");
}
BENCHMARK(BM_CountColumn)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
