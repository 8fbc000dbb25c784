// Rows per second into a fact table of the loader (cvd_cell_15: cell id, time stamp, two
// counts, primary key on id and stamp) through the batched writer TSFill, in insert-then-update
// mode (1) and insert-only mode (3), each on fresh rows into the emptied table, beside COPY of
// the same rows into the same emptied table (psql's \copy from a file, the limit); for
// information also a reload of the same rows in mode 1 (every row an update), on the smaller
// size. Building the perform table is not timed; everything TSFill does (value widths,
// prepares, batches, the commit) is. Counters: the rates and their ratios to COPY.
//
// BM_TableLoad: the whole load of a time-series table beside the fill alone (see there).
// BM_CalendarYearOfHours: the calendar functions over a year of hourly stamps.
//
// Needs a reachable server where DBUSER may create a database from telvora_template (it makes
// and drops one of its own): DBSID names the database to connect to first ("postgres" when
// unset), PGHOST and PGPORT the server, and psql must be on PATH. For the local cluster run
//     db/cluster start DIR && eval "$(db/cluster env DIR)"
// first. Without a server (or psql) the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "benchdb.h"
#include "kit/collections.h"
#include "kit/db.h"
#include "loader/dbconnectionmanager.h"
#include "loader/tsload.h"
#include "loader/tssql.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "perftable/tableinfo.h"
#include "sysutil/loguser.h"

namespace {

using benchdb::RowFile;
using benchdb::runPsql;

using Clock = std::chrono::steady_clock;

RWCString env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? RWCString(v) : RWCString(fallback);
}

// Counts the errors; writes them to standard error.
class QuietLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char* text, const char*) override {
        ++errors;
        std::cerr << text;
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
    int errors = 0;
};

// A database of the benchmark's own with the project's schema, dropped at the end.
class ScratchDatabase {
  public:
    ScratchDatabase() : _name("telvora_factbench_" + std::to_string(getpid())) {
        RWDBDatabase admin = RWDBManager::database("PG", env("DBSID", "postgres"),
                                                   env("DBUSER", ""), env("DBPASSWD", ""), "");
        _admin = admin.connection();
        RWDBResult r = _admin.executeSql("CREATE DATABASE " + _admin.quoteIdentifier(_name) +
                                         " TEMPLATE telvora_template");
        _ok = r.isValid();
        if (!_ok) _error = r.status().message();
    }
    ~ScratchDatabase() {
        _admin.executeSql("DROP DATABASE IF EXISTS " + _admin.quoteIdentifier(_name) +
                          " WITH (FORCE)");
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;
    bool ok() const { return _ok; }
    const RWCString& error() const { return _error; }
    RWDBConnection connect() const {
        return RWDBManager::database("PG", _name, env("DBUSER", ""), env("DBPASSWD", ""), "")
            .connection();
    }
    const RWCString& name() const { return _name; }

  private:
    RWCString _name;
    RWDBConnection _admin;
    bool _ok = false;
    RWCString _error;
};

// The password script's stand-in, for the masked password of the table information.
void putScriptsOnPath() {
    const std::string path = std::string(TELVORA_SOURCE_DIR) + "/scripts:" + env("PATH", "").str();
    setenv("PATH", path.c_str(), 1);
}

// Row r: cell r % 5000 at a quarter hour of its own from 2024-01-01 on.
void rowTexts(int r, char* cell, char* stamp, char* iso, char* calls, char* drops) {
    const int cellNo = r % 5000;
    const long minutes = static_cast<long>(r / 5000) * 15;
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mday = 1;
    const std::time_t t = timegm(&tm) + minutes * 60;
    gmtime_r(&t, &tm);
    std::snprintf(cell, 32, "cell-%05d", cellNo);
    std::strftime(stamp, 32, "%m/%d/%y %H:%M", &tm);
    std::strftime(iso, 32, "%Y-%m-%d %H:%M:00", &tm);
    std::snprintf(calls, 16, "%d", r % 977);
    std::snprintf(drops, 16, "%d", r % 13);
}

PerformTableHandle buildTable(int rows, const std::string& copyFile) {
    PerformTableHandle table(new PerformTable("cell_15", 1));
    const struct {
        const char* name;
        int dbKey;
        int ts;
    } columns[] = {{"cell_id", 1, 0}, {"tstamp", 0, 1}, {"calls", 0, 0}, {"drops", 0, 0}};
    for (const auto& c : columns)
        table->addColumn(new PerformColumn(table.table(), c.name, 0, 1, c.ts, 0, c.dbKey, 0,
                                           nullptr, nullptr, static_cast<AttributeType>(0)));
    std::ofstream out(copyFile);
    char cell[32], stamp[32], iso[32], calls[16], drops[16];
    for (int r = 0; r < rows; ++r) {
        rowTexts(r, cell, stamp, iso, calls, drops);
        RWOrdered keys;
        keys.insert(new RWCollectableString((std::string(cell) + stamp).c_str()));
        RWOrderedIterator it(keys);
        auto* row = new PerformTableRow(table, it, 4);
        keys.clearAndDestroy();
        row->setColumnValue(0, cell);
        row->setColumnValue(1, stamp);
        row->setColumnValue(2, calls);
        row->setColumnValue(3, drops);
        table->addRow(row);
        out << cell << '\t' << iso << '\t' << calls << '\t' << drops << '\n';
    }
    return table;
}

// One load through TSFill; false after an error.
bool load(PerformTableHandle& table, DatabaseTableInfo& info, const std::vector<PerformTableRow*>& rows,
          QuietLog& log, Clock::duration& spent) {
    table->tableInfo(&info);
    const auto t0 = Clock::now();
    ErrorResponse r = DBConnectionManager::instance().tryConnection(info, nullptr);
    {
        TSFill fill(table, info, log);
        for (PerformTableRow* row : rows) r += fill.addRow(row);
        r += fill.flushRows();
        r += fill.performCommit();
    }
    spent += Clock::now() - t0;
    table->tableInfo(nullptr);
    return !r.errorRecorded() && log.errors == 0;
}

void BM_FactWriter(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const char* password = std::getenv("DBPASSWD");
    if (password && *password) setenv("PGPASSWORD", password, 0);
    putScriptsOnPath();
    if (runPsql({"--version"}) != 0) {
        state.SkipWithError("psql is not on PATH");
        return;
    }
    ScratchDatabase scratch;
    if (!scratch.ok()) {
        state.SkipWithError(("cannot make a database: " + scratch.error()).data());
        return;
    }
    RWDBConnection conn = scratch.connect();
    conn.executeSql(
        "CREATE TABLE cvd_cell_15 (cell_id varchar(30), tstamp timestamp(0), calls integer,"
        " drops integer, PRIMARY KEY (cell_id, tstamp))");
    RowFile file;
    PerformTableHandle table = buildTable(rows, file.path());
    std::vector<PerformTableRow*> ordered;
    {
        RWOrdered handles;
        table->fetchAllRowHandles(handles);
        for (size_t k = 0; k < handles.entries(); ++k)
            ordered.push_back(static_cast<PerformRowHandle*>(handles[k])->row());
        handles.clearAndDestroy();
    }
    const std::vector<std::string> psqlArgs = {
        "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", scratch.name().str(), "-c",
        "\\copy cvd_cell_15 FROM '" + file.path() + "'"};
    DatabaseTableInfo mode1(scratch.name().data(), env("DBUSER", "").data(), "******", "cell_15",
                            "", "", "", "cvd_cell_15", "", InsertUpdate, 1);
    DatabaseTableInfo mode3(scratch.name().data(), env("DBUSER", "").data(), "******", "cell_15",
                            "", "", "", "cvd_cell_15", "", InsertOnly, 1);
    QuietLog log;
    Clock::duration viaMode1{}, viaMode3{}, viaReload{}, viaCopy{};
    const bool reload = rows <= 100000;
    std::streambuf* stdoutBuffer = std::cout.rdbuf(nullptr);  // "Using table: " lines
    for (auto _ : state) {
        conn.executeSql("TRUNCATE cvd_cell_15");
        if (!load(table, mode1, ordered, log, viaMode1)) break;
        if (reload && !load(table, mode1, ordered, log, viaReload)) break;
        conn.executeSql("TRUNCATE cvd_cell_15");
        if (!load(table, mode3, ordered, log, viaMode3)) break;
        conn.executeSql("TRUNCATE cvd_cell_15");
        const auto t0 = Clock::now();
        const int status = runPsql(psqlArgs);
        viaCopy += Clock::now() - t0;
        if (status != 0) {
            log.errors++;
            break;
        }
    }
    std::cout.rdbuf(stdoutBuffer);
    DBConnectionManager::instance().dropAllConnections();
    if (log.errors) {
        state.SkipWithError("a load failed");
        return;
    }
    const double n = static_cast<double>(rows) * static_cast<double>(state.iterations());
    auto rate = [n](Clock::duration d) { return n / std::chrono::duration<double>(d).count(); };
    state.counters["mode1_rows_per_s"] = rate(viaMode1);
    state.counters["mode3_rows_per_s"] = rate(viaMode3);
    state.counters["copy_rows_per_s"] = rate(viaCopy);
    state.counters["mode1_to_copy"] = rate(viaMode1) / rate(viaCopy);
    state.counters["mode3_to_copy"] = rate(viaMode3) / rate(viaCopy);
    if (reload) {
        state.counters["reload_mode1_rows_per_s"] = rate(viaReload);
        state.counters["reload_mode1_to_copy"] = rate(viaReload) / rate(viaCopy);
    }
}
BENCHMARK(BM_FactWriter)->Arg(100000)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FactWriter)->Arg(1000000)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

// The whole load of a time-series table (performTableLoad: map look-up, back-fill query,
// fill, history upsert, one commit), beside the fill alone (TSFill and its commit) of the
// same rows into the emptied fact table. With the second argument 1 the rows' objects are all
// known and were loaded one calendar stamp before (so no map or back-fill rows are written);
// with 0 every object is new (emptied map and history: a map row and a history row for each).
// Beside them the least the server must do for the same rows in one transaction (psql, from
// files made beforehand): for new objects COPY of the fact, map and history rows into the
// three indexed tables; for known ones COPY of the fact rows and one UPDATE of loader_history
// FROM the history rows COPY-filled into a temporary table. Counters: the three rates, the
// load's ratio to the fill and to that limit (load_to_limit).
void BM_TableLoad(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const bool known = state.range(1) != 0;
    putScriptsOnPath();
    ScratchDatabase scratch;
    if (!scratch.ok()) {
        state.SkipWithError(("cannot make a database: " + scratch.error()).data());
        return;
    }
    RWDBConnection conn = scratch.connect();
    for (const char* sql :
         {"CREATE TABLE cvd_cell_15 (cell_id varchar(30), tstamp timestamp(0), calls integer,"
          " drops integer, PRIMARY KEY (cell_id, tstamp))",
          "CREATE TABLE cvd_cell_map (cell_id varchar(30) PRIMARY KEY, calname varchar(30))",
          "CREATE TABLE temp_cals OF cvts.calendar (name WITH OPTIONS CONSTRAINT calkey PRIMARY KEY)",
          "INSERT INTO temp_cals (caltype, name, frequency, pattern, anchor) VALUES"
          " (0, 'cvc_15min', 1, '{1,0,0,0,0,0,0,0,0,0,0,0,0,0,0}', '2024-01-01 00:00')"})
        conn.executeSql(sql);
    const std::string count = std::to_string(rows - 1);
    if (known)
        conn.executeSql(("INSERT INTO cvd_cell_map SELECT 'obj-' || g, 'cvc_15min' FROM"
                         " generate_series(0, " + count + ") g").c_str());
    PerformTableHandle table(new PerformTable("cell_15", 1));
    const struct {
        const char* name;
        int dbKey;
        int ts;
        int id;
    } columns[] = {{"cell_id", 1, 0, 1}, {"tstamp", 0, 1, 0}, {"calls", 0, 0, 0}, {"drops", 0, 0, 0}};
    for (const auto& c : columns)
        table->addColumn(new PerformColumn(table.table(), c.name, 0, 1, c.ts, c.id, c.dbKey, 0,
                                           nullptr, nullptr, static_cast<AttributeType>(0)));
    std::vector<PerformTableRow*> ordered;
    for (int r = 0; r < rows; ++r) {
        const std::string id = "obj-" + std::to_string(r);
        RWOrdered keys;
        keys.insert(new RWCollectableString(id.c_str()));
        RWOrderedIterator it(keys);
        auto* row = new PerformTableRow(table, it, 4);
        keys.clearAndDestroy();
        row->setColumnValue(0, id.c_str());
        row->setColumnValue(1, "01/01/24 00:15");
        row->setColumnValue(2, std::to_string(r % 977).c_str());
        row->setColumnValue(3, std::to_string(r % 13).c_str());
        table->addRow(row);
        ordered.push_back(row);
    }
    DatabaseTableInfo info(scratch.name().data(), env("DBUSER", "").data(), "******", "CELL15_TS",
                           "cvc_15min", "cvd_cell_map", "", "cvd_cell_15", "temp_cals",
                           InsertUpdate, 1);
    RowFile factRows, mapRows, historyRows, script;
    {
        std::ofstream fact(factRows.path()), map(mapRows.path()), history(historyRows.path());
        for (int r = 0; r < rows; ++r) {
            fact << "obj-" << r << "\t2024-01-01 00:15:00\t" << r % 977 << '\t' << r % 13 << '\n';
            map << "obj-" << r << "\tcvc_15min\n";
            history << "CELL15_TS\tobj-" << r << "\t2024-01-01 00:15:00\n";
        }
        std::ofstream sql(script.path());
        sql << "\\copy cvd_cell_15 FROM '" << factRows.path() << "'\n";
        if (known)
            sql << "CREATE TEMPORARY TABLE history_rows (LIKE loader_history) ON COMMIT DROP;\n"
                << "\\copy history_rows FROM '" << historyRows.path() << "'\n"
                << "UPDATE loader_history h SET last_load = r.last_load FROM history_rows r"
                   " WHERE h.timeseries_name = r.timeseries_name AND h.pk_name = r.pk_name;\n";
        else
            sql << "\\copy cvd_cell_map FROM '" << mapRows.path() << "'\n"
                << "\\copy loader_history FROM '" << historyRows.path() << "'\n";
    }
    const auto start = [&] {
        if (known) {
            conn.executeSql("TRUNCATE cvd_cell_15, loader_history");
            conn.executeSql(("INSERT INTO loader_history SELECT 'CELL15_TS', 'obj-' || g,"
                             " '2024-01-01 00:00' FROM generate_series(0, " + count + ") g").c_str());
        } else {
            conn.executeSql("TRUNCATE cvd_cell_15, cvd_cell_map, loader_history");
        }
    };
    QuietLog log;
    Clock::duration viaLoad{}, viaFill{}, viaLimit{};
    std::streambuf* stdoutBuffer = std::cout.rdbuf(nullptr);  // "Using table: " lines
    for (auto _ : state) {
        start();
        const auto l0 = Clock::now();
        const int status = runPsql({"-X", "-q", "-1", "-v", "ON_ERROR_STOP=1", "-d", scratch.name().str(), "-f",
                                    script.path()});
        viaLimit += Clock::now() - l0;
        if (status != 0) {
            log.errors++;
            break;
        }
        start();
        const auto t0 = Clock::now();
        const ErrorResponse r = performTableLoad(table, info, log, "");
        viaLoad += Clock::now() - t0;
        if (r.errorRecorded()) log.errors++;
        conn.executeSql("TRUNCATE cvd_cell_15");
        if (log.errors || !load(table, info, ordered, log, viaFill)) break;
    }
    std::cout.rdbuf(stdoutBuffer);
    RWDBReader check = conn.executeSql("SELECT count(*) FROM loader_history WHERE last_load ="
                                       " '2024-01-01 00:15'").table().reader();
    RWCString updated;
    if (check()) check >> updated;
    DBConnectionManager::instance().dropAllConnections();
    if (log.errors || updated != RWCString(std::to_string(rows).c_str())) {
        state.SkipWithError("a load failed");
        return;
    }
    const double n = static_cast<double>(rows) * static_cast<double>(state.iterations());
    auto rate = [n](Clock::duration d) { return n / std::chrono::duration<double>(d).count(); };
    state.counters["load_rows_per_s"] = rate(viaLoad);
    state.counters["fill_rows_per_s"] = rate(viaFill);
    state.counters["load_to_fill"] = rate(viaLoad) / rate(viaFill);
    state.counters["limit_rows_per_s"] = rate(viaLimit);
    state.counters["load_to_limit"] = rate(viaLoad) / rate(viaLimit);
}
BENCHMARK(BM_TableLoad)
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The calendar functions the back-fill calls: the stamps of a year of an hourly calendar
// (8,784 in 2024), counted and listed, one SQL call each per iteration.
void BM_CalendarYearOfHours(benchmark::State& state) {
    ScratchDatabase scratch;
    if (!scratch.ok()) {
        state.SkipWithError(("cannot make a database: " + scratch.error()).data());
        return;
    }
    RWDBConnection conn = scratch.connect();
    conn.executeSql("CREATE TABLE temp_cals OF cvts.calendar (name WITH OPTIONS CONSTRAINT calkey PRIMARY KEY)");
    conn.executeSql("INSERT INTO temp_cals (caltype, name, frequency, pattern, anchor) VALUES"
                    " (0, 'cvc_hour', 2, '{1}', '2004-01-01 00:00')");
    const bool list = state.range(0) != 0;
    const char* sql = list ? "SELECT count(*) FROM temp_cals c, cvts.timestamps_between(c,"
                             " '2024-01-01 00:00', '2024-12-31 23:00')"
                           : "SELECT cvts.num_timestamps_between(c, '2024-01-01 00:00',"
                             " '2024-12-31 23:00') FROM temp_cals c";
    RWCString stamps;
    for (auto _ : state) {
        RWDBReader reader = conn.executeSql(sql).table().reader();
        if (reader()) reader >> stamps;
    }
    DBConnectionManager::instance().dropAllConnections();
    if (stamps != RWCString("8784")) {
        std::string why = "unexpected stamp count: ";
        why += stamps.data();
        state.SkipWithError(why.c_str());
        return;
    }
    state.SetLabel(list ? "timestamps_between" : "num_timestamps_between");
}
BENCHMARK(BM_CalendarYearOfHours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
