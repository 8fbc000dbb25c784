// The channel list report end to end over a generated network of 100,000 channels (1,000
// cells of 100 channels, each on its radio): the scenario table, the procedure, the query,
// the answer and the sheet through HarnexChannelListReport, beside the same procedure and
// SELECT read through libpq alone in the same run (the goal: the report within 4 times).
//
// Needs the local cluster (db/cluster start DIR && eval "$(db/cluster env DIR)"): the
// network goes into a database cloned from its template, dropped at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cfgaudit/proctablereports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "clonednetwork.h"
#include "kitdb.h"
#include "kit/db.h"
#include "qiface/transactionquery.h"
#include "sysutil/nulllog.h"
#include "testing/database.h"
#include "tracelog/trace.h"
#include "vendortestsupport/querysetbuilder.h"
#include "vendortestsupport/reportrun.h"
#include "vendortestsupport/sqlscenario.h"

namespace {

constexpr long kChannels = 100000;
const char* const kScenarioCells =
    "INSERT INTO hrx_cfg_scenario_tmp (entity_id, instance_id) SELECT 3, c FROM"
    " generate_series(1, 1000) c";

// The scenario's 1,000 cells; names from memory, as the report program answers them from
// its name map.
class BenchScenario : public tvtest::SqlScenario {
  public:
    using tvtest::SqlScenario::SqlScenario;
    RWEString instanceName(int id) override {
        std::string name = std::to_string(id);
        name.insert(name.begin(), 'I');
        return RWEString(name.c_str());
    }
    void populateTempScenarioTable(RWEString, RWEString) override { rows(kScenarioCells); }
};

// 1,000 cells of 100 channels, each on its radio.
benchnet::ClonedNetwork& network() {
    static benchnet::ClonedNetwork n({
        "DELETE FROM hrx_cfg_channel", "DELETE FROM hrx_cfg_radio",
        "INSERT INTO hrx_cfg_channel SELECT 1, 1, c, c, g % 3, 0, c * 10 + g % 3,"
        " g, 'f', 's', 'e', 'c', 't', 'm', 'mc', 'l', (g - 1) % 100 + 1, c, 'a', 'tr',"
        " 'tp', 'g1', 'm1', 'd1', 'a1', 'l1', 'c1', 'g2', 'm2', 'd2', 'a2', 'l2', 'c2',"
        " 'g3', 'm3', 'd3', 'a3', 'l3', 'c3', 'k9', 'tdma' FROM (SELECT g, (g - 1) / 100"
        " + 1 AS c FROM generate_series(1, 100000) g) x",
        "INSERT INTO hrx_cfg_radio SELECT 1, 1, c, c, c * 10, v, 'tdma', 'e', v % 3,"
        " v % 2, v FROM generate_series(1, 1000) c, generate_series(1, 100) v",
        "ANALYZE hrx_cfg_channel", "ANALYZE hrx_cfg_radio"});
    return n;
}

void BM_ChannelListReport(benchmark::State& state) {
    benchnet::ClonedNetwork& n = network();
    if (!n.ready(state)) return;
    const benchnet::SpoolFolder spool("/tmp/telvora_bench_chanlist_XXXXXX", state);
    if (!spool.ok()) return;
    {
        NullLogUser log;
        LocalXMLQueryConnection server(n.def, "");
        BenchScenario scenario(server);
        scenario.rows("SELECT rg_common.initialize()");
        auto set = benchnet::deployedQuerySet();
        ReportDataManager dm(1, spool.path(), scenario, &server);
        dm.setQuerySet(set.get());
        tvtest::TaskNames names;
        auto info = tvtest::taskInfo(names);
        for (auto _ : state) {
            HarnexChannelListReport report("ChannelListByChannelReport", server, dm, log, 1);
            TransactionQuery transaction(server, 0);
            report.configure(*info);
            report.generate();
            transaction.commit();
            if (report.NumIndRows != kChannels) state.SkipWithError("not every channel was written");
            dm.unlinkAllFiles();
        }
    }
    RWEDBManager::tidy();
    state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_ChannelListReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same scenario table, procedure and SELECT through the kit's reader over libpq.
void BM_LibpqChannelList(benchmark::State& state) {
    benchnet::ClonedNetwork& n = network();
    if (!n.ready(state)) return;
    const std::string select = benchnet::deployedSelect("ChannelListByChannel");
    {
        const RWDBDatabase db = RWEDBManager::rawDB(n.def);
        RWDBConnection conn = db.connection();
        conn.executeSql("SELECT rg_common.initialize()");
        for (auto _ : state) {
            long values = 0;
            conn.executeSql("BEGIN");
            conn.executeSql(kScenarioCells);
            conn.executeSql("SELECT hrx_cfg_reports.cr_cl_channellist()");
            values += benchdb::readAll(conn.executeSql(select.c_str()));
            conn.executeSql("COMMIT");
            if (values != kChannels * 43) state.SkipWithError("not every channel was read");
            benchmark::DoNotOptimize(values);
        }
    }
    RWEDBManager::tidy();
    state.SetItemsProcessed(state.iterations() * kChannels);
}
BENCHMARK(BM_LibpqChannelList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
