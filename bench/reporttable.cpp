// Report tables: every report table goes through this collation. A ReportTableDef of 12
// columns (a key and eleven expressions, NUMHOURS among them) over 1,000,000 objects
// (TELVORA_BENCH_REPORT_OBJECTS to change it) in 1, 2, 4 and 8 tasks on the pool
// "CvGateway", against the single-thread PerformTableDef building the same columns. Objects
// per second; the load average is printed beside each figure ("load1"), since the tasks
// need idle cores to gain.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kit/leadingnumber.h"
#include "kitext/rwestring.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/tabledef.h"
#include "reportcore/reporttabledef.h"
#include "reportfn/reportfunctionaccess.h"
#include "reportfn/reportfunctions.h"
#include "sysutil/doublevalue.h"
#include "sysutil/nulllog.h"
#include "threadkit/serverpool.h"
#include "tracelog/trace.h"

namespace {

int objectCount() {
    const char* text = std::getenv("TELVORA_BENCH_REPORT_OBJECTS");
    const int n = text ? rwLeadingInt(text) : 0;
    return n > 0 ? n : 1000000;
}

struct Network {
    CvGateway gateway;
    int objects = objectCount();
    Network() {
        for (const char* p : {"All", "TimeAndElement", "ElementAndTime"}) gateway.addPackage(p);
        CvPackage* cells = gateway.addPackage("cell");
        cells->addAttributeColumn("instance_id", INT);
        cells->addAttributeColumn("calls", INT);
        cells->addAttributeColumn("drops", INT);
        cells->addAttributeColumn("NUMHOURS", DOUBLE);
        CvColumn* id = cells->column("instance_id");
        CvColumn* calls = cells->column("calls");
        CvColumn* drops = cells->column("drops");
        CvColumn* hours = cells->column("NUMHOURS");
        for (int i = 0; i < objects; ++i) {
            CvObjectBody* o = cells->createManagedObject();
            id->setUnknownType(o->rowRef(), std::to_string(i).c_str());
            calls->setUnknownType(o->rowRef(), std::to_string(i % 1000).c_str());
            drops->setUnknownType(o->rowRef(), std::to_string(i % 17).c_str());
            hours->setUnknownType(o->rowRef(), "0.25");
            o->setIdValue(*id);
        }
    }
};

Network& network() {
    static Network* net = new Network;
    return *net;
}

// The engine's side of report functions; the columns here call none of them.
class Access : public NoReportFunctionAccess {
  public:
    int daysInReport() override { return 1; }
};

void addColumns(PerformTableDef& def) {
    const char* const columns[][2] = {
        {"id", "instance_id"},          {"calls", "calls"},
        {"drops", "drops"},             {"rate", "drops * 100.0 / (calls + 1)"},
        {"hours", "NUMHOURS"},          {"perhour", "calls / (NUMHOURS + 1)"},
        {"sum", "calls + drops"},       {"diff", "calls - drops"},
        {"twice", "calls * 2"},         {"big", "calls > 500"},
        {"mod", "instance_id % 7"},     {"share", "drops / (calls + drops + 1.0)"}};
    int key = 1;
    for (const auto& c : columns) {
        def.addColumn(c[0], "cell", c[1], key, 0, 0, 0, 0, 0, nullptr);
        key = 0;
    }
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

template <class Make>
void run(benchmark::State& state, Make make) {
    const int objects = network().objects;
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<PerformTableDef> def = make();
        state.ResumeTiming();
        def->buildTable(nullptr);
        state.PauseTiming();
        rows = def->tableHandle()->table()->rowCount();
        def.reset();  // one table at a time
        state.ResumeTiming();
    }
    if (rows != objects) state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * objects);
    state.counters["load1"] = loadAverage();
}

void SingleThreadReference(benchmark::State& state) {
    NullLogUser log;
    network();
    run(state, [&] {
        auto def = std::make_unique<PerformTableDef>("bench", &network().gateway, log, 0);
        addColumns(*def);
        return def;
    });
}
BENCHMARK(SingleThreadReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Argument: the task count.
void ReportTable(benchmark::State& state) {
    CvExpReportFunctionTable functions;
    CvEnvironment tasks("CV_MAX_TASK_THREADS");
    tasks.putEnv(std::to_string(state.range(0)).c_str());
    // As the data server does: a pool of as many workers as tasks (pools only grow; the
    // collation makes one only when there is none, of the first task count it meets).
    if (state.range(0) > 1)
        CvServerPoolManager::common().allocate(ReportPerformTableDef::poolName,
                                               static_cast<int>(state.range(0)));
    NullLogUser log;
    Access access;
    network();
    run(state, [&]() -> std::unique_ptr<PerformTableDef> {
        auto def = std::make_unique<ReportTableDef>("bench", &network().gateway, log, access,
                                                    nullptr, "cell", nullptr);
        addColumns(*def);
        return def;
    });
    tasks.putEnv(nullptr);
}
BENCHMARK(ReportTable)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(3);

}  // namespace
