// Package updaters: merging a batch of a million objects, 1% of them changed, into a
// package of a million keyed objects (the batch is made and the index rebuilt untimed).
#include <benchmark/benchmark.h>

#include "gwmodel/package.h"
#include "gwmodel/updaters.h"

namespace {

constexpr int kMillion = 1000000;

struct Keyed {
    CvPackage p{"P", nullptr};
    CvColumn* id = p.addAttributeColumn("Id", INT);
    CvColumn* value = p.addAttributeColumn("Value", INT);
    Keyed() { p.addIndex("byId", "unique", "hashed")->addField("Id"); }

    CvObjectList batch(int round) {
        CvObjectList list(kMillion);
        for (int n = 0; n < kMillion; ++n) {
            CvObjectBody* o = p.createObject();
            const CvRowRef r = o->rowRef();
            id->segment(r.segment)->setInt(r.row, n);
            value->segment(r.segment)->setInt(r.row, n % 100 == 0 ? round : 0);
            list.append(o);
        }
        return list;
    }
};

void mergeMillion(benchmark::State& state) {
    Keyed k;
    CvMergeUpdater merge;
    CvObjectList first = k.batch(0);
    merge.update(k.p, first);
    k.p.buildIndexes();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CvObjectList next = k.batch(++round);
        state.ResumeTiming();
        merge.update(k.p, next);
        state.PauseTiming();
        next.clear();
        k.p.buildIndexes();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(mergeMillion)->Unit(benchmark::kMillisecond);

}  // namespace
