// Scenario queries. (1) The difference of two 100,000-row results with 1 % of the rows
// changed, beside generating the newer result's DATASET text: the difference costs one
// hash index pass per class, goal at most 1.5 times the text. (2) The re-evaluation after
// one gateway update of 1,000 references on 10 shared queries, beside the 10 evaluations
// alone: goal at most 1.3 times, with exactly 10 evaluations per update (counted).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "domtree/dataset.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwtools/extracterfactory.h"
#include "scenq/scenariomanager.h"
#include "scenq/scenarioquery.h"
#include "threadkit/fifolock.h"

namespace {

constexpr int kRows = 100000;

// A CELL class of kRows rows; every hundredth row's NAME carries `tag`.
std::unique_ptr<DataSetCreator> result(const char* tag) {
    auto set = std::make_unique<DataSetCreator>('|', DataContent::BOTH, true);
    DataSetClass* cls = set->newClass("CELL");
    cls->addId("INT");
    cls->addAttributeDef("NAME", DataSetClass::STRING);
    cls->addAttributeDef("X", DataSetClass::FLOAT);
    for (int i = 0; i < kRows; ++i) {
        cls->startNewRow(RWEString(std::to_string(i).c_str()));
        cls->addData(RWEString(("cell-" + std::to_string(i) + (i % 100 == 0 ? tag : "")).c_str()));
        cls->addData(RWEString(std::to_string((i % 100) * 0.5).c_str()));
    }
    set->setCompleted();
    return set;
}

struct Pair {
    std::unique_ptr<DataSetCreator> older = result("");
    std::unique_ptr<DataSetCreator> newer = result("-changed");
};

Pair& pair() {
    static Pair p;
    return p;
}

void differenceOf100kRows(benchmark::State& state) {
    Pair& p = pair();
    size_t changed = 0;
    for (auto _ : state) {
        ScenarioResultDiff diff(*p.older, *p.newer);
        changed = diff.changedObjectCount();
        benchmark::DoNotOptimize(changed);
    }
    state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(differenceOf100kRows)->Unit(benchmark::kMillisecond);

void datasetTextOf100kRows(benchmark::State& state) {
    Pair& p = pair();
    for (auto _ : state) {
        const RWEString text = p.newer->generateData(-1);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(datasetTextOf100kRows)->Unit(benchmark::kMillisecond);

// ---- re-evaluation

constexpr int kQueries = 10;
constexpr int kRefsPerQuery = 100;
constexpr int kCells = 2000;

int evaluations = 0;

class CountedQuery : public ScenarioQuery {
  public:
    using ScenarioQuery::ScenarioQuery;
    int run(CvGateway& gateway) override {
        ++evaluations;
        return ScenarioQuery::run(gateway);
    }
};

class Factory : public HierarchyExtracterFactory {
  public:
    explicit Factory(CvGateway& gateway)
        : HierarchyExtracterFactory(gateway, 0, 1, 0, "|", nullptr, nullptr) {}
    SmartPtr<HierarchyExtracter> hierarchyExtracter(DataContent::Content content) override {
        return SmartPtr<HierarchyExtracter>(new CountedQuery(content, true));
    }
};

struct Cells {
    CvGateway gateway;
    CvPackage* cell = gateway.addPackage("CELL");
    unsigned long loaded = 3000000000UL;
    Cells() {
        cell->addAttributeColumn("Id", INT);
        cell->addAttributeColumn("NAME", STRING);
        cell->addIndex("byId", "unique", "hashed")->addField("Id");
        cell->makeRoom(kCells);
        for (int i = 0; i < kCells; ++i) {
            CvObjectBody* o = cell->createManagedObject();
            const CvRowRef r = o->rowRef();
            cell->column("Id")->segment(r.segment)->setInt(r.row, i);
            cell->column("NAME")->segment(r.segment)->setString(
                r.row, ("cell-" + std::to_string(i)).c_str());
            o->setIdValue(*cell->column("Id"));
        }
        gateway.buildIndexes();
    }
    // The query of number q: its own filter, shared by its key.
    SmartPtr<ScenarioQuery> query(int q) {
        const std::string request = "<QUERY><CLASS Name=\"CELL\"><FILTER>Id % " +
                                    std::to_string(kQueries) + " == " + std::to_string(q) +
                                    "</FILTER><DATAMEMBER Name=\"Id\">Id</DATAMEMBER>"
                                    "<DATAMEMBER Name=\"NAME\">NAME</DATAMEMBER></CLASS></QUERY>";
        RWEString error;
        std::unique_ptr<CvXMLElement> e(
            CvXMLio::elementFromString(RWEString(request.c_str()), &error));
        Factory factory(gateway);
        SmartPtr<HierarchyExtracter> made = factory.make(*e);
        SmartPtr<ScenarioQuery> out(static_cast<ScenarioQuery*>(made.detach()));
        out->requestKey(RWEString(request.c_str()));
        return out;
    }
    // A load of CELL as an update stamps it (the rows stay, so no notice is sent).
    void stamp() {
        RWTime t(++loaded);
        cell->setLoadTime(&t);
    }
};

void reevaluate1000References(benchmark::State& state) {
    Cells cells;
    FiFoRWMultiLock lock;
    ScenarioQueryManager manager;
    std::vector<SmartPtr<ScenarioQueryRef>> refs;
    for (int q = 0; q < kQueries; ++q)
        for (int r = 0; r < kRefsPerQuery; ++r) {
            char id[32];
            std::snprintf(id, sizeof id, "r%d-%d", q, r);
            refs.push_back(manager.newQueryRef(id, id, cells.query(q)));
            refs.back()->run(cells.gateway, 0);
        }
    if (manager.queryCount() != kQueries) state.SkipWithError("queries not shared");
    int perUpdate = 0;
    for (auto _ : state) {
        cells.stamp();
        evaluations = 0;
        manager.evaluateScenarioQueries(lock, cells.gateway);
        perUpdate = evaluations;
    }
    state.counters["evaluations"] = perUpdate;
    int pending = 0;
    for (auto& r : refs) pending += r->pendingUpdate();
    state.counters["pending"] = pending;
    state.counters["results"] = static_cast<double>(refs[0]->scenarioQuery()->resultCount());
}
BENCHMARK(reevaluate1000References)->Unit(benchmark::kMillisecond);

void tenEvaluationsAlone(benchmark::State& state) {
    Cells cells;
    std::vector<SmartPtr<ScenarioQuery>> queries;
    for (int q = 0; q < kQueries; ++q) queries.push_back(cells.query(q));
    int perUpdate = 0;
    for (auto _ : state) {
        cells.stamp();
        evaluations = 0;
        for (auto& q : queries) q->run(cells.gateway);
        for (auto& q : queries) q->trim();
        perUpdate = evaluations;
    }
    state.counters["evaluations"] = perUpdate;
}
BENCHMARK(tenEvaluationsAlone)->Unit(benchmark::kMillisecond);

}  // namespace
