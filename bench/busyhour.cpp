// Busy-hour determination: samples ranked into daily intervals (10 million samples over
// 50,000 instances), the roll-up of that manager into a monthly one, and the bulk load of
// 1,000,000 busy hours into rg_busyhour_tmp (needs the cluster of db/cluster: DBSID names a
// database to connect to first; a scratch database is cloned from telvora_template).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "benchlogin.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dictmodel/contextmanager.h"
#include "kit/db.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/timeaggregation.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "tracelog/trace.h"
#include "trafficstore/bhinstancemanager.h"

namespace {

constexpr int kInstances = 50000;
constexpr long kSamples = 10000000;

BusyHourDeterminerDef definition() { return BusyHourDeterminerDef("BH", "6", "7", "f", "x", 0, 3, 0); }

std::vector<RWEString> instanceIds() {
    std::vector<RWEString> ids;
    ids.reserve(kInstances);
    for (int i = 0; i < kInstances; ++i) ids.emplace_back(100000 + i, RWEString::formatInt);
    return ids;
}

// Samples in report order: hour by hour, every instance in each hour.
void fill(BHInstanceManager& m, const std::vector<RWEString>& ids, long samples) {
    const RWTime start(RWDate(1, 3, 2024), 0);
    const CvTimeAggregation day(TimeAggDay);
    for (long s = 0; s < samples;) {
        const RWTime hour = start + 3600L * (s / kInstances);
        const RWTime period = day.truncate(hour);
        for (int i = 0; i < kInstances && s < samples; ++i, ++s) {
            const double v = static_cast<double>((s * 2654435761L) % 1000);
            m.accumulate(BHData(ids[static_cast<size_t>(i)], ids[static_cast<size_t>(i)], period, hour, v, v));
        }
    }
}

void BM_AccumulateDaily(benchmark::State& state) {
    const auto ids = instanceIds();
    for (auto _ : state) {
        BHInstanceManager m(PRContextManagerHandle(), definition(), CvTimeAggregation(TimeAggDay), "");
        fill(m, ids, kSamples);
        benchmark::DoNotOptimize(m.instances());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_AccumulateDaily)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RollUpIntoMonthly(benchmark::State& state) {
    const auto ids = instanceIds();
    BHInstanceManager daily(PRContextManagerHandle(), definition(), CvTimeAggregation(TimeAggDay), "");
    fill(daily, ids, kSamples);
    for (auto _ : state) {
        BHInstanceManager monthly(PRContextManagerHandle(), definition(), CvTimeAggregation(TimeAggMonth), "");
        monthly.accumulate(&daily);
        benchmark::DoNotOptimize(monthly.instances());
    }
}
BENCHMARK(BM_RollUpIntoMonthly)->Unit(benchmark::kMillisecond)->Iterations(1);

using benchdb::env;
using benchdb::login;

void BM_DoBulkInsert1MBusyHours(benchmark::State& state) {
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    const RWCString name("telvora_bench_bh_" + std::to_string(getpid()));
    try {
        RWDBConnection admin = RWEDBManager::unmanagedDB(login(env("DBSID", "postgres"))).connection();
        admin.executeSql("CREATE DATABASE " + admin.quoteIdentifier(name) + " TEMPLATE telvora_template");
        {
            // 333,334 instances of one day, three busy hours each.
            BHInstanceManager m(PRContextManagerHandle(), definition(), CvTimeAggregation(TimeAggDay), "");
            const RWTime day(RWDate(1, 3, 2024), 0);
            for (int i = 0; i < 333334; ++i) {
                const RWEString id(i + 1, RWEString::formatInt);
                for (int h = 0; h < 3; ++h) m.accumulate(BHData(id, id, day, day + 3600L * h, h + 1.0, 1.0));
            }
            RWDBConnection conn = RWEDBManager::unmanagedDB(login(name)).connection();
            for (auto _ : state) {
                conn.executeSql("SELECT rg_common.initialize()");
                conn.executeSql("TRUNCATE rg_busyhour_tmp");
                m.doBulkInsert(conn, nullptr, 0);
            }
            state.SetItemsProcessed(state.iterations() * 1000002L);
        }
        admin.executeSql("DROP DATABASE IF EXISTS " + admin.quoteIdentifier(name) + " WITH (FORCE)");
    } catch (const CvException& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_DoBulkInsert1MBusyHours)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
