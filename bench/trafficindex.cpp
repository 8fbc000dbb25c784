// The matrix index build that every report load runs: 100,000 "Matrix" rows keyed by
// time-stamp ids (reserve, append unsorted, sort once, purge), in keys per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "trafficgrid/trafficgrid.h"
#include "trafficstore/trafficpackage.h"

namespace {

constexpr int kRows = 100000;

class Manager : public MatrixGatewayManager {
  public:
    Manager() {
        for (int id = 0; id < kRows; ++id) table.add(id);
    }
    void compareTstamp(CvCompareTstamp*) override {}
    void timeTable(CvTimeTable*) override {}
    int trafficMatrixIsEqual(CvTstampId* a, CvTstampId* b) const override {
        return order.compare(a, b) == 0;
    }
    int trafficMatrixCompareTo(CvTstampId* a, CvTstampId* b) const override {
        return order.compare(a, b);
    }
    CvTstampId* findTstampId(int id) override { return table.get(id); }

    CvTimeTable table;
    CvCompareTstamp order;
};

void MatrixIndexBuild(benchmark::State& state) {
    Manager manager;
    CvGateway gateway(SmartPtr<CvPackageFactory>(new CvTrafficPackageFactory(&manager)));
    CvPackage* matrix = gateway.addPackage("Matrix");
    CvColumn* id = matrix->addAttributeColumn("tstamp_id", INT);
    std::vector<int> ids(kRows);
    std::iota(ids.begin(), ids.end(), 0);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(42));
    for (int n : ids) {
        CvObjectBody* o = matrix->createManagedObject();
        id->segment(o->rowRef().segment)->setInt(o->rowRef().row, n);
    }
    CvPackageIndex* index = matrix->addIndex("Id", "unique", "sorted");
    index->addField("tstamp_id");
    CvObjectList objects;
    matrix->getFilterables(objects);
    for (auto _ : state) benchmark::DoNotOptimize(index->build(objects));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(MatrixIndexBuild)->Unit(benchmark::kMillisecond);

}  // namespace
