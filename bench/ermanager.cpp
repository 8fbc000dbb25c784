// The enterprise report manager's update cycle over 1,000 open tasks of 100 held jobs
// beside the cycle's task query alone through the manager's doQuery, in the same run: the
// cycle should take at most 1.5 times the query (one query per cycle, none per task).
// Counter "ratio" on the cycle: its time per iteration over the query's.
//
// Needs a reachable server where DBUSER may create a database from telvora_template (it
// makes and drops one of its own); DBSID names the database to connect to first
// ("postgres" when unset), PGHOST and PGPORT the server. Without one it is skipped.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "benchlogin.h"
#include "dbext/dbmanager.h"
#include "dbquery/dbquerycontroller.h"
#include "erplug/ermanager.h"
#include "hubcore/dataserver.h"
#include "hubcore/querycontrollermanager.h"
#include "kit/db.h"
#include "paramsets/configmanager.h"
#include "qiface/xmlquery.h"
#include "sysutil/formfile.h"
#include "tracelog/trace.h"

namespace {

using benchdb::env;
using Clock = std::chrono::steady_clock;

const char kTaskQuery[] =
    "select eat.taskid, tl.jobid, aj.job_time, eat.taskstate, eat.remotetaskid, eat.remotejobid, "
    "eat.remotescheduleid, eat.remoterptgrpid, tl.remoteserverid, eat.remotestatus, "
    "eat.remotemessage, tl.reportid, EA_EXP.get_report_path_by_id(tl.reportid), "
    "first_attempt_time, last_attempt_time, attempt_num from ea_reporttasklist eat, rg_tasklist tl "
    ", active_job aj where eat.taskid = tl.id and tl.jobid = aj.job_id and (eat.taskstate is null "
    "or eat.taskstate not in (4, 5)) order by tl.jobid, eat.taskid";

// A scratch folder with the password script's stand-in on PATH and the job-log folder.
struct Site {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("telvora-bench-ermanager-" + std::to_string(getpid()));
    Site() {
        std::filesystem::create_directories(dir / "rg" / "log");
        const std::string script = (dir / "crypt_util.ksh").string();
        std::ofstream(script) << "#!/bin/sh\necho \"${DBPASSWD:-unused}\"\n";
        ::chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (dir.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        ::setenv("ZANDOR_HOME", dir.c_str(), 1);
        CvEnvironment("PM_HOME").putEnv(dir.string().c_str());
        CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    }
    ~Site() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// A database of the benchmark's own, seeded with 100 jobs of 10 open tasks each.
struct Database {
    RWCString name = RWCString(("telvora_erbench_" + std::to_string(getpid())).c_str());
    RWDBConnection admin;
    bool ok = false;
    RWCString error;
    Database() {
        admin = RWDBManager::database("PG", env("DBSID", "postgres"), env("DBUSER", ""), env("DBPASSWD", ""), "").connection();
        RWDBResult r = admin.executeSql("CREATE DATABASE " + admin.quoteIdentifier(name) + " TEMPLATE telvora_template");
        ok = r.isValid();
        if (!ok) {
            error = r.status().message();
            return;
        }
        RWDBConnection c = RWDBManager::database("PG", name, env("DBUSER", ""), env("DBPASSWD", ""), "").connection();
        const char* seed[] = {
            "INSERT INTO ea_remote_server VALUES (5, 'host5', '9001', 'system', 1, 30, 60, 3)",
            "INSERT INTO PM_Folder (Id, Name) VALUES (1, 'Reports')",
            "INSERT INTO PM_Report (Id, Name, folderId) VALUES (100, 'R', 1)",
            "INSERT INTO active_job (job_id, job_time, job_type) SELECT j, '2026-12-01 10:00:00', 7 "
            "FROM generate_series(1, 100) j",
            "INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) SELECT t, (t - 1) / 10 + 1, 5, 100 "
            "FROM generate_series(1, 1000) t",
            "INSERT INTO ea_reporttasklist (taskid, taskstate, attempt_num) SELECT t, 1, 0 "
            "FROM generate_series(1, 1000) t",
        };
        for (const char* sql : seed) {
            RWDBResult s = c.executeSql(sql);
            if (!s.isValid()) {
                ok = false;
                error = s.status().message();
                return;
            }
        }
    }
    ~Database() {
        RWEDBManager::tidy();
        admin.executeSql("DROP DATABASE IF EXISTS " + admin.quoteIdentifier(name) + " WITH (FORCE)");
    }
};

struct Served {
    ConfigurationManager parameters;
    std::unique_ptr<DataServer> server;
    explicit Served(const RWCString& database) {
        FormFileEntry sets;
        sets.readFromString("(CONFIGURATIONS (DEFAULT bench) (CONFIGURATION bench (VALUES (Trace (STRING All 0)))))");
        parameters.readEntry(sets, 1, 1);
        parameters.currentConfiguration("bench", 1);
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        FormFileEntry configuration;
        const std::string entry = "(CONFIG (DB (DATABASE " + std::string(database.data()) + ") (USER " +
                                  env("DBUSER", "").data() + ") (PASSWORD \"******\")))";
        configuration.readFromString(entry.c_str());
        addDatabaseControllers(configuration, manager);
        manager.initialise();
        server = std::make_unique<DataServer>();
        manager.setDataServer(*server);
    }
    ~Served() {
        server.reset();
        QueryControllerManager::destroyInstance();
    }
};

void BM_UpdateCycleBesideTaskQuery(benchmark::State& state) {
    Site site;
    Database database;
    if (!database.ok) {
        state.SkipWithError(("no scratch database: " + database.error).data());
        return;
    }
    Served served(database.name);
    ERManager manager(*served.server, 4, 7, 5);
    manager.update(1);  // takes the 100 jobs in
    if (manager.jobs().size() != 100) {
        state.SkipWithError("the jobs were not taken in");
        return;
    }
    const RWEString query = ERManager::sqlQuery(kTaskQuery);
    double cycles = 0, queries = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        manager.update(0);
        auto t1 = Clock::now();
        SmartPtr<DSQueryResult> rows = manager.doQuery(query);
        benchmark::DoNotOptimize(rows.get());
        auto t2 = Clock::now();
        cycles += std::chrono::duration<double>(t1 - t0).count();
        queries += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cycle_ms"] = 1000.0 * cycles / n;
    state.counters["query_ms"] = 1000.0 * queries / n;
    state.counters["ratio"] = queries > 0 ? cycles / queries : 0;
}
BENCHMARK(BM_UpdateCycleBesideTaskQuery)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
