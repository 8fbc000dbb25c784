// The configuration reports' row writer: 100,000 rows of 43 fields from the in-process
// query server into a sheet by outputQuery, beside the same answer walked by DSQueryResult
// and joined with tabs into a file (the plain walk; the goal is outputQuery within 1.3
// times it), and the same SELECT read through libpq alone, for information.
//
// Needs a reachable server: DBSID names the database ("postgres" when unset), DBUSER the
// user, PGHOST/PGPORT the server (db/cluster start DIR && eval "$(db/cluster env DIR)").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "clonednetwork.h"
#include "cfgaudit/scenarioreport.h"
#include "cfgauditbase/reportdatamanager.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "kit/db.h"
#include "kitdb.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "sysutil/loguser.h"
#include "sysutil/nulllog.h"
#include "tracelog/trace.h"
#include "vendortestsupport/querysetbuilder.h"
#include "vendortestsupport/scenariostandin.h"

namespace {

constexpr int kFields = 43;

RWCString env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? RWCString(v) : RWCString(fallback);
}

std::string select(long rows) {
    std::string sql = "select g";
    for (int i = 1; i < kFields; ++i)
        sql += i % 3 == 0 ? ", 'v' || (g + " + std::to_string(i) + ")" : ", g + " + std::to_string(i);
    return sql + " from generate_series(1, " + std::to_string(rows) + ") g";
}

std::string querySet(long rows) {
    std::string xml = "<QUERYSET><QUERY Name=\"Rows\" Select=\"" + select(rows) + "\"><FIELDS>";
    for (int i = 0; i < kFields; ++i)
        xml += "<FIELD Name=\"f" + std::to_string(i) + "\"" + (i == 5 ? " Quote=\"'\"" : "") + "/>";
    return xml + "</FIELDS></QUERY></QUERYSET>";
}

class RowReport : public HarnexScenarioReport {
  public:
    using HarnexScenarioReport::HarnexScenarioReport;
    void buildReport() override {}
};

struct Setup {
    Setup(benchmark::State& state, long rows) : spool("/tmp/telvora_bench_cfgaudit_XXXXXX", state) {
        CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
        DbConnectionDef def;
        def.sid(env("DBSID", "postgres"));
        def.username(env("DBUSER", ""));
        server = std::make_unique<LocalXMLQueryConnection>(def, "");
        set = tvtest::querySetFromText(querySet(rows));
        dm = std::make_unique<ReportDataManager>(1, spool.path(), scenario, server.get());
        dm->setQuerySet(set.get());
        report = std::make_unique<RowReport>("Rows", *server, *dm, log);
    }
    ~Setup() {
        report.reset();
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
    std::unique_ptr<RowReport> report;
};

void BM_OutputQuery(benchmark::State& state) {
    Setup s(state, state.range(0));
    for (auto _ : state) {
        const int handle = s.dm->openDataStream("Rows");
        s.report->setCurrentStream(&s.dm->stream(handle));
        benchmark::DoNotOptimize(s.report->outputQuery(s.dm->query("Rows"), *s.report->currentStream()));
        s.dm->unlinkAllFiles();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OutputQuery)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same request and answer, walked and joined with tabs, one write per line.
void BM_PlainWalk(benchmark::State& state) {
    Setup s(state, state.range(0));
    const std::string path = std::string(s.spool.path()) + "/plain";
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary);
        const SmartPtr<CvXMLElement> answer(s.report->runXmlQuery(s.dm->query("Rows")));
        const DSQueryResult result(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                                   RWEStringCollection::noStrip);
        std::string line;
        for (int i = 0; i < result.entries(); ++i) {
            const RWEStringCollection& row = result.row(i);
            line.clear();
            for (int j = 0; j < row.entries(); ++j) {
                if (j) line += '\t';
                line += row[j].data();
            }
            line += '\n';
            out << line;
            out.flush();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainWalk)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The SELECT alone through the kit's reader over libpq, for information.
void BM_LibpqSelect(benchmark::State& state) {
    RWCString why;
    RWDBConnection conn = benchdb::rawConnection(why);
    if (!why.isNull()) {
        state.SkipWithError(why.data());
        return;
    }
    const RWCString sql = select(state.range(0)).c_str();
    for (auto _ : state) benchmark::DoNotOptimize(benchdb::readAll(conn.executeSql(sql)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LibpqSelect)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
