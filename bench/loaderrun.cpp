// The loader program end to end: a k9strip file of 100,000 (and one of 1,000,000) CELL lines
// (one object each, the sample's control gateway and data-gateway file) loaded into the
// emptied sample tables (cvd_cell_15 with its map and history) by `loader` run as the
// commander runs it, beside the least the server must do for the same rows:
//   BM_CopyThreeTables  COPY of the fact rows, the map rows and the history rows into the
//                       same emptied, indexed tables in one transaction (psql's \copy);
//   BM_LoaderProgram    the loader on the same file into the emptied tables;
//   BM_ReloadReference  the tables already hold the file's rows: the rows COPY-filled into a
//                       temporary table, one UPDATE of the fact rows and one of
//                       loader_history FROM it, in one transaction;
//   BM_LoaderReload     the loader loading the same file a second time (the same start);
//   BM_CopyRows         COPY into the fact table alone, for information.
// The files COPY reads are made beforehand (not timed); each iteration's start (emptying or
// filling the tables) is not timed either. Counters, the same on every case: rows per
// second and loader_to_limit, the rate over that of the case's reference (run just before
// it; 1 on the reference, 0 without one), which the loader cases print as a line too.
// The benchmark's own lines go to standard error, so that standard output stays the
// reporter's. The loader runs with TELVORATRACE set; its timing lines
// (start-up, configuration, parse, build and load, the whole run) of the last iteration are
// printed at the end.
//
// Needs a reachable server where DBUSER may create a database from telvora_template
// (db/cluster start DIR && eval "$(db/cluster env DIR)"), and psql on PATH; skipped otherwise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "benchdb.h"

namespace {

namespace fs = std::filesystem;

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// The sample set up in a folder and a database of the benchmark's own.
class LoaderBench {
  public:
    explicit LoaderBench(int rows)
        : _db("telvora_loaderbench_" + std::to_string(getpid()) + "_" + std::to_string(rows)) {
        char pattern[] = "/tmp/telvora_loaderbench_XXXXXX";
        if (!mkdtemp(pattern)) return;
        _dir = pattern;
        const std::string sample = SAMPLE_DIR;
        if (benchdb::runPsql({"-X", "-q", "-d", "postgres", "-c",
                              "CREATE DATABASE " + _db + " TEMPLATE telvora_template"}) != 0)
            return;
        if (benchdb::runPsql({"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", _db, "-f", sample + "/site.sql"}) != 0)
            return;
        fs::copy(sample + "/control", _dir + "/control");
        std::ifstream in(sample + "/control/DatabaseTable.dat");
        std::stringstream control;
        control << in.rdbuf();
        std::string text = control.str();
        const size_t at = text.find("\ttelvora_run\ttelvora\t");
        if (at != std::string::npos) text.replace(at, 21, "\t" + _db + "\t" + envOr("DBUSER", "telvora") + "\t");
        std::ofstream(_dir + "/control/DatabaseTable.dat") << text;
        // The measurement file and the same rows as COPY reads them.
        // The measurement file and the same rows as COPY reads them: fact, map and history
        // rows as the loader writes them for new objects.
        std::ofstream k9(input());
        std::ofstream copy(copyFile());
        std::ofstream map(_dir + "/map.tsv");
        std::ofstream history(_dir + "/history.tsv");
        k9 << "Vell|k9strip|2.1|5|1|3|03/05/04|10:00 to 10:15|\n";
        for (int i = 1; i <= rows; ++i) {
            k9 << "CELL|" << i << '|' << (i % 997) << '|' << (i % 13) << "|\n";
            copy << i << "\t2004-03-05 10:00:00\t" << (i % 997) << '\t' << (i % 13) << '\n';
            map << i << "\tcvc_15min\n";
            history << "CELL15_TS\t" << i << "\t2004-03-05 10:00:00\n";
        }
        std::ofstream three(_dir + "/three.sql");
        three << "\\copy cvd_cell_15 FROM '" << copyFile() << "'\n"
              << "\\copy cvd_cell_map FROM '" << _dir << "/map.tsv'\n"
              << "\\copy loader_history FROM '" << _dir << "/history.tsv'\n";
        std::ofstream reload(_dir + "/reload.sql");
        reload << "CREATE TEMPORARY TABLE reload_rows (cell_id varchar(30), tstamp timestamp(0),"
                  " calls integer, drops integer) ON COMMIT DROP;\n"
               << "\\copy reload_rows FROM '" << copyFile() << "'\n"
               << "UPDATE cvd_cell_15 f SET calls = r.calls, drops = r.drops FROM reload_rows r"
                  " WHERE f.cell_id = r.cell_id AND f.tstamp = r.tstamp;\n"
               << "UPDATE loader_history h SET last_load = r.tstamp FROM reload_rows r"
                  " WHERE h.timeseries_name = 'CELL15_TS' AND h.pk_name = r.cell_id;\n";
        _ok = k9.good() && copy.good() && map.good() && history.good() && three.good() && reload.good();
    }
    ~LoaderBench() {
        benchdb::runPsql({"-X", "-q", "-d", "postgres", "-c", "DROP DATABASE IF EXISTS " + _db + " WITH (FORCE)"});
        if (!_dir.empty()) fs::remove_all(_dir);
    }

    bool ok() const { return _ok; }
    std::string input() const { return _dir + "/MSC1.20040305101500.k9strip"; }
    std::string copyFile() const { return _dir + "/rows.tsv"; }

    bool empty() {
        return benchdb::runPsql({"-X", "-q", "-d", _db, "-c",
                                 "TRUNCATE cvd_cell_15, cvd_cell_map, loader_history"}) == 0;
    }
    bool copy() {
        return benchdb::runPsql({"-X", "-q", "-d", _db, "-c", "\\copy cvd_cell_15 FROM '" + copyFile() + "'"}) == 0;
    }
    // One of the scripts above as one transaction.
    bool script(const char* name) {
        return benchdb::runPsql({"-X", "-q", "-1", "-v", "ON_ERROR_STOP=1", "-d", _db, "-f", _dir + "/" + name}) == 0;
    }
    bool copyThree() { return script("three.sql"); }
    bool reloadReference() { return script("reload.sql"); }
    // The tables as the first load of the file leaves them.
    bool filled() { return empty() && copyThree(); }
    // Runs the loader as the commander does; its exit status (-1 when it did not exit).
    int load() {
        const std::string path = std::string(SOURCE_DIR) + "/scripts:" + envOr("PATH", "/usr/bin:/bin");
        std::vector<std::string> args{"", "-def", _dir + "/control/control.def", "-loaderId", "k9",
                                      "-tableLoadId", "k9", "-dg", std::string(SAMPLE_DIR) + "/k9.dg",
                                      "-argumentId", "A1", "-filename", input(), "-l", _dir + "/loader.log"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env{"PATH=" + path, "TELVORATRACE=1"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "PATH=", 5) != 0 && std::strncmp(*e, "TELVORATRACE=", 13) != 0) env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (_dir + "/loader.out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, _dir.c_str());
        pid_t pid = 0;
        // TELVORA_BENCH_LOADER runs another build of the program (an earlier one, say).
        const std::string program = envOr("TELVORA_BENCH_LOADER", LOADER_PROGRAM);
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The "## ..." timing lines of the last run.
    std::string timingLines() const {
        std::string out;
        for (const char* name : {"/loader.log", "/loader.out"}) {
            std::ifstream in(_dir + name);
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("## ", 0) == 0 || line.rfind("# history: ", 0) == 0) out += line + "\n";
        }
        return out;
    }

  private:
    std::string _db;
    std::string _dir;
    bool _ok = false;
};

// One set-up per file size, kept for the whole run.
LoaderBench& bench(int rows) {
    static std::map<int, std::unique_ptr<LoaderBench>> benches;
    std::unique_ptr<LoaderBench>& b = benches[rows];
    if (!b) b = std::make_unique<LoaderBench>(rows);
    return *b;
}

// The rows per second of each reference, by case ("new" or "reload") and file size.
std::map<std::pair<std::string, int>, double>& references() {
    static std::map<std::pair<std::string, int>, double> rates;
    return rates;
}

// Brings the tables to the case's start before each (untimed: emptied, or filled with the
// file's rows when `reload`) and runs one load of the file's rows (timed). The rate of the
// timed loads: kept as the case's reference, or (for the loader) set beside its ratio to it.
enum class Role { Reference, Loader, Other };
template <class Load>
void timedLoads(benchmark::State& state, bool reload, Role role, Load load) {
    const int rows = static_cast<int>(state.range(0));
    LoaderBench& b = bench(rows);
    if (!b.ok()) {
        state.SkipWithError("no database (or psql) for the benchmark");
        return;
    }
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        state.PauseTiming();
        if (!(reload ? b.filled() : b.empty())) {
            state.SkipWithError("the tables could not be prepared");
            return;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const std::string error = load(b);
        spent += std::chrono::steady_clock::now() - start;
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
    const double rate = static_cast<double>(rows) * static_cast<double>(state.iterations()) /
                        std::chrono::duration<double>(spent).count();
    const std::pair<std::string, int> key{reload ? "reload" : "new", rows};
    if (role == Role::Reference) references()[key] = rate;
    // Every case sets the same counters (a reporter may insist on it): the rate over the
    // case's reference, 1 for the reference itself, 0 when there is none.
    const auto reference = references().find(key);
    const double ratio = reference == references().end() ? 0.0 : rate / reference->second;
    state.counters["loader_to_limit"] = ratio;
    if (role != Role::Loader || reference == references().end()) return;
    std::cerr << "loader_to_limit " << key.first << " " << rows << ": " << ratio << " (loader " << rate
              << " rows/s, reference " << reference->second << " rows/s)" << std::endl;
}

std::string loaderRun(LoaderBench& b) {
    const int status = b.load();
    return status == 0 ? std::string() : "loader exit status " + std::to_string(status);
}

void BM_CopyThreeTables(benchmark::State& state) {
    timedLoads(state, false, Role::Reference,
               [](LoaderBench& b) { return b.copyThree() ? std::string() : std::string("COPY failed"); });
}

void BM_LoaderProgram(benchmark::State& state) {
    timedLoads(state, false, Role::Loader, loaderRun);
    std::cerr << bench(static_cast<int>(state.range(0))).timingLines();
}

void BM_ReloadReference(benchmark::State& state) {
    timedLoads(state, true, Role::Reference,
               [](LoaderBench& b) { return b.reloadReference() ? std::string() : std::string("replace failed"); });
}

void BM_LoaderReload(benchmark::State& state) {
    timedLoads(state, true, Role::Loader, loaderRun);
    std::cerr << bench(static_cast<int>(state.range(0))).timingLines();
}

void BM_CopyRows(benchmark::State& state) {
    timedLoads(state, false, Role::Other,
               [](LoaderBench& b) { return b.copy() ? std::string() : std::string("COPY failed"); });
}

// Each loader case right after its reference, so that the ratio compares like with like.
BENCHMARK(BM_CopyThreeTables)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoaderProgram)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReloadReference)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoaderReload)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyRows)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyThreeTables)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LoaderProgram)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReloadReference)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LoaderReload)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CopyRows)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
