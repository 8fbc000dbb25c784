// The reports of one voice LAF: 1,000 inverse neighbour-list reports of a generated network
// of 1,000 LAFs, each in its data transaction and TransactionQuery on one in-process
// connection (head, neighbour statement, sheet, control section), beside the same head and
// body SELECTs read through libpq alone in the same run. The goal is the reports within 5
// times the plain reads (each in-process request also takes a savepoint).
//
// Needs a reachable server: DBSID names the database ("postgres" when unset), DBUSER the
// user, PGHOST/PGPORT the server (db/cluster start DIR && eval "$(db/cluster env DIR)").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cfgaudit/lafneighbourreports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "kit/db.h"
#include "kitdb.h"
#include "qiface/transactionquery.h"
#include "sysutil/nulllog.h"
#include "tracelog/trace.h"
#include "vendortestsupport/querysetbuilder.h"
#include "vendortestsupport/reportrun.h"
#include "vendortestsupport/scenariostandin.h"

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
    Setup() : spool("/tmp/telvora_bench_cfgaudit_laf_XXXXXX") {
        if (!mkdtemp(spool.data())) spool.clear();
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
        std::error_code ignored;
        if (!spool.empty()) std::filesystem::remove_all(spool, ignored);
    }
    std::string spool;
    NullLogUser log;
    tvtest::ScenarioStandIn scenario;
    std::unique_ptr<LocalXMLQueryConnection> server;
    std::unique_ptr<CvXMLElement> set;
    std::unique_ptr<ReportDataManager> dm;
    std::unique_ptr<HarnexReportInfo> info;
};

void BM_InverseReports(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        s.dm = std::make_unique<ReportDataManager>(1, s.spool.c_str(), s.scenario, s.server.get());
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

}  // namespace
