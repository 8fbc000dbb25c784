// External-data-source loading: the instance map of a scenario of 100,000 cell instances
// (one select joining the key table and the scenario table per tree level), and a daily
// file of 1,000,000 lines of 5 columns read into a package (one tokenised line and two hash
// probes per line; every line matches), in lines per second. The file benchmark's time
// includes its preparation, which the first benchmark shows alone.
//
// Needs a reachable server where DBUSER may create a database from the template the local
// cluster makes (db/cluster start DIR && eval "$(db/cluster env DIR)"); the benchmark makes
// and drops a database of its own. Without one it is skipped with the reason.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "dbext/dbmanager.h"
#include "edsrepo/edsasciirepository.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "scratchdb.h"
#include "tempfolder.h"

namespace {

constexpr int kInstances = 100000;
constexpr int kLines = 1000000;

// The run's folder, removed at its end.
std::string folder() {
    static const benchdb::TempFolder dir("/tmp/telvora_bench_eds_XXXXXX");
    return dir.path();
}

benchdb::ScratchDatabase* database(benchmark::State& state) {
    const std::string n = std::to_string(kInstances);
    return benchdb::scratchDatabase(
        state, "telvora_bench_eds_",
        "INSERT INTO cvn_context VALUES (1, 'R');"
        "INSERT INTO cvn_entity VALUES (1, 'Root'), (3, 'bsc'), (5, 'cell');"
        "INSERT INTO cvn_entity_context VALUES (1, 5, 3), (1, 3, 1), (1, 1, NULL);"
        "INSERT INTO cvd_table_group VALUES (100, 'bench_cell_key');"
        "INSERT INTO cvd_field_def VALUES (501, 5), (502, 5), (503, 5), (504, 5);"
        "INSERT INTO cvd_dict_name VALUES (501, 0, 'keya'), (502, 0, 'keyb'), (503, 0, 'count'),"
        " (504, 0, 'label');"
        "INSERT INTO cvd_col_def VALUES (501, 100, 'key_a'), (502, 100, 'key_b');"
        "INSERT INTO eds_document VALUES (42, 'Cells', 5, 'A', 'Y', 2);"
        "INSERT INTO eds_column VALUES (42, 4201, 'A', 1, 'N'), (42, 4202, 'B', 2, 'N'),"
        " (42, 4203, 'TS', 3, 'Y'), (42, 4204, 'CNT', 4, 'N'), (42, 4205, 'LBL', 5, 'N');"
        "INSERT INTO eds_primarykey VALUES (4201, 501, 1), (4202, 502, 2);"
        "INSERT INTO cvd_eds_def VALUES (4204, 503), (4205, 504);"
        "INSERT INTO eds_ascii_doc VALUES (42, '" +
            folder() +
            "/cells%Y%M%D', ',');"
            "CREATE TABLE bench_cell_key (instance_id integer, key_a text, key_b integer);"
            "INSERT INTO bench_cell_key SELECT g, 'S' || (g % 100), g FROM generate_series(1, " +
            n +
            ") g;"
            "INSERT INTO rg_scenario SELECT 7, g, 5, 1000000 + g % 100 FROM generate_series(1, " +
            n +
            ") g;"
            "INSERT INTO rg_scenario SELECT 7, 1000000 + g, 3, NULL FROM generate_series(0, 99) g;"
            "INSERT INTO rg_dtscope SELECT 7, timestamp '2007-04-09' + g * interval '1 hour', 100 "
            "+ g"
            " FROM generate_series(0, 23) g;"
            "ANALYZE");
}

// The day's file, written once.
void writeFile() {
    static bool written = false;
    if (written) return;
    FILE* f = std::fopen((folder() + "/cells20070409").c_str(), "w");
    for (int i = 0; i < kLines; ++i) {
        const int g = i % kInstances + 1;
        std::fprintf(f, "S%d,%d,2007-04-09T%02d:00:00,%d,label-%d\n", g % 100, g, i % 24, i,
                     i % 977);
    }
    std::fclose(f);
    written = true;
}

struct Load {
    std::unique_ptr<CvPackage> package;
    std::unique_ptr<CvEDSAsciiRepository> repository;
};

Load repository(benchdb::ScratchDatabase& db) {
    Load l;
    l.package = std::make_unique<CvPackage>("EDS_42", nullptr);
    for (const char* f : {"instance_id", "tstamp_id", "count"})
        l.package->addAttributeColumn(f, INT);
    l.package->addAttributeColumn("label", STRING);
    l.repository = std::make_unique<CvEDSAsciiRepository>(l.package.get(), 0);
    CvNamedValuePairs pairs;
    pairs.add("SID", db.name());
    pairs.add("User", benchdb::env("DBUSER", ""));
    pairs.add("EntityId", "5");
    pairs.add("TaskId", "7");
    pairs.add("IsTimeSeries", "1");
    pairs.add("FrequencyId", "2");
    pairs.add("StartTime", "2007-04-09T00:00:00");
    pairs.add("EndTime", "2007-04-09T23:00:00");
    l.repository->configure(pairs);
    for (const char* f : {"instance_id", "tstamp_id", "count", "label"})
        l.repository->addField(f, CvNamedValuePairs());
    return l;
}

void BM_InstanceMap100kInstances(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    Load l = repository(*db);
    long instances = 0;
    for (auto _ : state) {
        l.repository->prepare();
        instances += static_cast<long>(l.repository->instances().size());
        l.repository->postop();
    }
    if (instances != state.iterations() * kInstances) state.SkipWithError("instances missing");
    state.counters["instances/s"] =
        benchmark::Counter(static_cast<double>(instances), benchmark::Counter::kIsRate);
}

void BM_DailyFile1MLines5Columns(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    writeFile();
    long lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Load l = repository(*db);
        state.ResumeTiming();
        const int n = l.repository->load(nullptr);
        if (n != kLines) state.SkipWithError("lines not matched");
        lines += n;
        state.PauseTiming();
        l.repository->tidy();
        l = Load();
        state.ResumeTiming();
    }
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_InstanceMap100kInstances)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DailyFile1MLines5Columns)->Unit(benchmark::kMillisecond);
