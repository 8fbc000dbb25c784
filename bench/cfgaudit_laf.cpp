// The reports of one voice LAF: 1,000 inverse neighbour-list reports of a generated network
// of 1,000 LAFs, each in its data transaction and TransactionQuery on one in-process
// connection (head, neighbour statement, sheet, control section), beside the same head and
// body SELECTs read through libpq alone in the same run. The goal is the reports within 5
// times the plain reads (each in-process request also takes a savepoint).
// And the co-channel usage report of one LAF over a generated network of 10,000 radios
// (2,500 LAFs of four radios on 800 channels; the LAF's channels used some 50 times
// elsewhere), in its transaction, beside the same procedure and results SELECT through
// libpq in the same run. The goal is the report within 3 times the plain run.
//
// Needs a reachable server: DBSID names the database ("postgres" when unset), DBUSER the
// user, PGHOST/PGPORT the server (db/cluster start DIR && eval "$(db/cluster env DIR)");
// the usage network goes into a database cloned from the template.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cfgaudit/lafchannelreports.h"
#include "cfgaudit/lafneighbourreports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "kit/db.h"
#include "clonednetwork.h"
#include "kitdb.h"
#include "qiface/transactionquery.h"
#include "sysutil/nulllog.h"
#include "tracelog/trace.h"
#include "vendortestsupport/querysetbuilder.h"
#include "vendortestsupport/reportrun.h"
#include "vendortestsupport/scenariostandin.h"
#include "vendortestsupport/sqlscenario.h"

namespace {

constexpr int kLafs = 1000;

RWCString env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? RWCString(v) : RWCString(fallback);
}

// The head's seven statements (plain: the network is generated, not stored).
const std::vector<std::pair<std::string, std::string>>& head() {
    static const std::vector<std::pair<std::string, std::string>> q = {
        {"chanassReportHeadTG", "select 3, 'A1', 'T1', 'P1', 'H1', 'R1'"},
        {"chanassReportHeadCell", "select 1, 'PP1', '10', '1', '101', '1'"},
        {"chanassReportHeadAPCell", "select 7, '1.5', 8, '1'"},
        {"chanAssAntLocn", "select 1, '20', '40.25', '122.4194'"},
        {"chanAssCellLocn", "select 1, '10', '-33.5', '-97.25'"},
        {"chanAssRadius", "select 1, '2.5'"},
        {"SWLoadDataTRX2", "select 10, '2004-03-01 06:00:00'"},
    };
    return q;
}

// Neighbour entries of the generated network: 5,000 rows over 1,000 cells.
const char* const kEntries =
    "select * from (select g as instance_id, 10 as ecp, g % 97 as cell, 1 + g % 2 as antenna,"
    " 0 as sg, 1 as nbr_grp, 1 + g % 1000 as ncs, to_hex(g % 8) as nant, g % 3 as nsg,"
    " 0 as nbr_sbgrp, 'y' as mfa, 0 as ho_bias, 0 as lc, 0 as vc, '' as esi_dcs,"
    " '' as esi_ecp, '' as esi_system from generate_series(1, 5000) g) t";

const char* const kFields[] = {"instance_id", "ecp",   "cell",      "antenna", "sg",  "nbr_grp",
                               "ncs",         "nant",  "nsg",       "nbr_sbgrp", "mfa", "ho_bias",
                               "lc",          "vc",    "esi_dcs",   "esi_ecp", "esi_system"};

std::string querySet() {
    std::string xml = "<QUERYSET><QUERY Name=\"LAFInverseNeighborListReport\"/>";
    for (const auto& [name, sql] : head())
        xml += "<QUERY Name=\"" + name + "\" Select=\"" + sql + "\"/>";
    xml += "<QUERY Name=\"SWinvnbr\" Select=\"" + std::string(kEntries) + "\"><FIELDS>";
    for (const char* f : kFields) xml += "<FIELD Name=\"" + std::string(f) + "\"/>";
    return xml + "</FIELDS></QUERY></QUERYSET>";
}

// LAF i (instance 100000 + i): cell i (10000 + i), antenna 1, LAF local id i % 3, ECP 10.
int lafInstance(int i) { return 100000 + i; }

std::string bodyWhere(int i) {
    return " where ncs = " + std::to_string(i) + " and nsg = " + std::to_string(i % 3) +
           " order by 1,2,3,4,5";
}

struct Setup {
    explicit Setup(benchmark::State& state) : spool("/tmp/telvora_bench_cfgaudit_laf_XXXXXX", state) {
        CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
        DbConnectionDef def;
        def.sid(env("DBSID", "postgres"));
        def.username(env("DBUSER", ""));
        server = std::make_unique<LocalXMLQueryConnection>(def, "");
        set = tvtest::querySetFromText(querySet());
        for (int i = 1; i <= kLafs; ++i) {
            const int laf = lafInstance(i);
            const int cell = 10000 + i;
            scenario.entityInstance(laf, "VoiceLAF", std::to_string(laf), "5");
            scenario.entityInstance(laf, "Cell", std::to_string(cell), "3");
            scenario.entityInstance(laf, "Antenna", std::to_string(laf + 500000), "4");
            scenario.entityInstance(laf, "ECP", "110", "2");
            scenario.answers["instanceLocalId(" + std::to_string(laf) + ")"] = std::to_string(i % 3);
            scenario.answers["instanceLocalId(" + std::to_string(cell) + ")"] = std::to_string(i);
            scenario.answers["instanceLocalId(" + std::to_string(laf + 500000) + ")"] = "1";
        }
        scenario.answers["instanceLocalId(110)"] = "10";
        scenario.answers["instanceLabel(7)"] = "L7";
        scenario.answers["instanceName(7)"] = "Cell 7";
        scenario.answers["instanceName(8)"] = "Ant 8";
        info = tvtest::taskInfo(tvtest::TaskNames{});
    }
    ~Setup() {
        dm.reset();
        server.reset();
        RWEDBManager::tidy();
    }
    benchnet::SpoolFolder spool;
    NullLogUser log;
    tvtest::ScenarioStandIn scenario;
    std::unique_ptr<LocalXMLQueryConnection> server;
    std::unique_ptr<CvXMLElement> set;
    std::unique_ptr<ReportDataManager> dm;
    std::unique_ptr<HarnexReportInfo> info;
};

void BM_InverseReports(benchmark::State& state) {
    Setup s(state);
    for (auto _ : state) {
        s.dm = std::make_unique<ReportDataManager>(1, s.spool.path(), s.scenario, s.server.get());
        s.dm->setQuerySet(s.set.get());
        for (int i = 1; i <= kLafs; ++i) {
            s.info->setActiveInstance(lafInstance(i), 2);
            s.dm->transactionStart();
            {
                TransactionQuery transaction(*s.server, 0);
                HarnexLAFInverseNeighbourListReport report("LAFInverseNeighborListReport",
                                                           *s.server, *s.dm, s.log);
                report.configure(*s.info);
                report.generate();
                transaction.commit();
            }
            s.dm->transactionStop();
        }
        s.dm->unlinkAllFiles();
    }
    state.SetItemsProcessed(state.iterations() * kLafs);
}
BENCHMARK(BM_InverseReports)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same head and body SELECTs per LAF through the kit's reader over libpq.
void BM_LibpqSelects(benchmark::State& state) {
    RWCString why;
    RWDBConnection conn = benchdb::rawConnection(why);
    if (!why.isNull()) {
        state.SkipWithError(why.data());
        return;
    }
    auto read = [&](const std::string& sql) { return benchdb::readAll(conn.executeSql(sql.c_str())); };
    for (auto _ : state) {
        long values = 0;
        for (int i = 1; i <= kLafs; ++i) {
            for (const auto& [name, sql] : head())
                if (name != "chanAssAntLocn" && name != "chanAssRadius") values += read(sql);
            values += read(kEntries + bodyWhere(i));
        }
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * kLafs);
}
BENCHMARK(BM_LibpqSelects)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- co-channel usage of one LAF ---------------------------------------------------------

constexpr int kRadios = 10000;
// LAF l (instance l) of System 1, ECP 1 + l % 3, cell l, antenna 1, SG l % 3, with four
// radios on channels spread over 1..800; plan 1 has 20 sets of 40 channels each.
const char* const kNetwork[] = {
    "DELETE FROM hrx_cfg_laf_radio", "DELETE FROM hrx_cfg_ctm_info",
    "DELETE FROM hrx_cfg_chanset_chan", "DELETE FROM hrx_cfg_chanset",
    "DELETE FROM hrx_cfg_chanset_plan",
    "INSERT INTO hrx_cfg_laf_radio SELECT l, 1, 1 + l % 3, l, 1, l % 3, 1 + v / 3, v,"
    " 1 + (l * 7 + v * 211) % 800, v, 10 + v, 1 + v % 2, CASE WHEN v % 2 = 0 THEN 'amps'"
    " ELSE 'tdma' END, CASE WHEN v % 2 = 0 THEN 'a' ELSE 'd' END, 'e', v FROM"
    " generate_series(1, 2500) l, generate_series(1, 4) v",
    "INSERT INTO hrx_cfg_ctm_info SELECT system_id, ecp, cell, vrg, vrno, 0, 0, 'y' FROM"
    " hrx_cfg_laf_radio",
    "INSERT INTO hrx_cfg_chanset_plan VALUES (1, 'Plan 1')",
    "INSERT INTO hrx_cfg_chanset SELECT 1, s, 'S' || s, '800' FROM generate_series(1, 20) s",
    "INSERT INTO hrx_cfg_chanset_chan SELECT 1, 1 + (c - 1) % 20, c FROM"
    " generate_series(1, 800) c",
    "ANALYZE hrx_cfg_laf_radio", "ANALYZE hrx_cfg_ctm_info", "ANALYZE hrx_cfg_chanset_chan"};
constexpr int kUsageLaf = 1;

benchnet::ClonedNetwork& usageNetwork() {
    static benchnet::ClonedNetwork n({std::begin(kNetwork), std::end(kNetwork)});
    return n;
}

// The usage report's set: its own definition, the plain head, the plan check and the
// deployed results query.
std::string usageQuerySet(const std::string& results) {
    std::string xml = "<QUERYSET><QUERY Name=\"LAFCoChannelUsageReport\"/>";
    for (const auto& [name, sql] : head())
        xml += "<QUERY Name=\"" + name + "\" Select=\"" + sql + "\"/>";
    xml += "<QUERY Name=\"ChannelSetBands\" Select=\"select plan_id from hrx_cfg_chanset_plan\"/>";
    return xml + "<QUERY Name=\"CR_X_CHAN_results\" Select=\"" + results + "\"/></QUERYSET>";
}

void BM_CoChannelUsageReport(benchmark::State& state) {
    benchnet::ClonedNetwork& n = usageNetwork();
    if (!n.ready(state)) return;
    const std::string results = benchnet::deployedSelect("CR_X_CHAN_results");
    const benchnet::SpoolFolder spool("/tmp/telvora_bench_chanuse_XXXXXX", state);
    if (!spool.ok()) return;
    long rows = 0;
    {
        NullLogUser log;
        LocalXMLQueryConnection server(n.def, "");
        tvtest::ScenarioStandIn scenario;
        scenario.entityInstance(kUsageLaf, "VoiceLAF", "1", "5");
        scenario.entityInstance(kUsageLaf, "Cell", "11", "3");
        scenario.entityInstance(kUsageLaf, "Antenna", "12", "4");
        scenario.entityInstance(kUsageLaf, "ECP", "13", "2");
        scenario.entityInstance(kUsageLaf, "System", "14", "1");
        for (const char* id : {"1", "11", "12", "13", "14"})
            scenario.answers[std::string("instanceLocalId(") + id + ")"] = "1";
        scenario.answers["instanceLabel(7)"] = "L7";
        scenario.answers["instanceName(7)"] = "Cell 7";
        scenario.answers["instanceName(8)"] = "Ant 8";
        // The session's temporary tables, as the report program's session has them.
        tvtest::SqlScenario(server).rows("SELECT rg_common.initialize()");
        const auto set = tvtest::querySetFromText(usageQuerySet(results));
        ReportDataManager dm(1, spool.path(), scenario, &server);
        dm.setQuerySet(set.get());
        auto info = tvtest::taskInfo(tvtest::TaskNames{});
        info->chanSetPlanId = 1;
        for (auto _ : state) {
            info->setActiveInstance(kUsageLaf, 2);
            dm.transactionStart();
            {
                TransactionQuery transaction(server, 0);
                HarnexLAFChannelUsageReport report("LAFCoChannelUsageReport", server, dm, log,
                                                   HarnexLAFChannelUsageReport::CoChannelUsage);
                report.configure(*info);
                report.generate();
                transaction.commit();
                rows = report.NumIndRows;
            }
            dm.transactionStop();
            dm.unlinkAllFiles();
        }
    }
    RWEDBManager::tidy();
    if (rows == 0) state.SkipWithError("the report wrote no block");
    state.counters["lines"] = static_cast<double>(rows);
    state.SetItemsProcessed(state.iterations() * kRadios);
}
BENCHMARK(BM_CoChannelUsageReport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same procedure and results SELECT through the kit's reader over libpq.
void BM_LibpqCoChannelUsage(benchmark::State& state) {
    benchnet::ClonedNetwork& n = usageNetwork();
    if (!n.ready(state)) return;
    const std::string results = benchnet::deployedSelect("CR_X_CHAN_results");
    {
        const RWDBDatabase db = RWEDBManager::rawDB(n.def);
        RWDBConnection conn = db.connection();
        conn.executeSql("SELECT rg_common.initialize()");
        const std::string call = "SELECT hrx_cfg_reports.cr_co_chan(" +
                                 std::to_string(kUsageLaf) + ", 0, 0, 1)";
        for (auto _ : state) {
            conn.executeSql("BEGIN");
            conn.executeSql(call.c_str());
            const long values = benchdb::readAll(conn.executeSql(results.c_str()));
            conn.executeSql("COMMIT");
            if (values == 0) state.SkipWithError("no usage row");
            benchmark::DoNotOptimize(values);
        }
    }
    RWEDBManager::tidy();
    state.SetItemsProcessed(state.iterations() * kRadios);
}
BENCHMARK(BM_LibpqCoChannelUsage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
