// A database request through the data server against the same request in process: a
// 10,000-row SQL request's rows per second and a one-row request's round trip, through a
// logged-in DSConnection to a data server on loopback in this process (its DB.MAIN
// controller made from a configuration entry), and through XMLFromQuery on a connection of
// this process. The server's rate should be at least half the in-process one, its one-row
// round trip at most four times as long.
//
// A 200,000-row DB.MAIN answer read by a plain frame reader, against the same SELECT through
// psql (unaligned, tab-separated, to /dev/null; the cluster's psql program) in the same run: the server's time to the
// answer's last byte should be at most twice psql's; the counters give psql's time, the
// ratio, the time to the answer's first byte, and the fastest run of each. The server runs in
// this process: the process's peak and current resident size after the runs (VmHWM, VmRSS)
// are the server's, beside the size the process had before it.
//
// Needs a reachable server: DBSID names the database ("postgres" when unset), DBUSER the
// user, PGHOST/PGPORT the server (scripts/bench starts a private cluster). Without one every
// benchmark is skipped with the reason.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchlogin.h"
#include "dsbench.h"
#include "dbext/dbmanager.h"
#include "dbext/xmlfromquery.h"
#include "dbquery/dbquerycontroller.h"
#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "kit/db.h"
#include "paramsets/configmanager.h"
#include "sysutil/formfile.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace {

RWCString query(long rows) {
    return RWEString::format(
        "SELECT g AS id, g * 0.5 AS amount, 'cell ' || g AS name,"
        " timestamp '2024-01-01' + g * interval '15 minutes' AS at"
        " FROM generate_series(1, %ld) g",
        rows);
}

// The log-in's password script: a stand-in on PATH that answers DBPASSWD.
struct Site {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("telvora-bench-dbrequests-" + std::to_string(getpid()));
    Site() {
        std::filesystem::create_directories(dir);
        const std::string script = (dir / "crypt_util.ksh").string();
        std::ofstream(script) << "#!/bin/sh\necho \"${DBPASSWD:-unused}\"\n";
        ::chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (dir.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        CvEnvironment("PM_HOME").putEnv(dir.string().c_str());
        CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    }
    ~Site() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

class LoginQuery : public DataQuery {
  public:
    explicit LoginQuery(const RWEString& type) : DataQuery(type) {}
    int run(DataServerContext&) override {
        data().append("<DONE SessionId=\"1\"/>");
        return 1;
    }
};

class LoginController : public QueryController {
  public:
    LoginController() : QueryController("USER") {}
    DataQuery* newQuery() override { return new LoginQuery(_type); }
};

class QuietLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
};

// The server with DB.MAIN on the benchmark's database, and one logged-in client.
struct Served {
    Site site;
    ConfigurationManager parameters;
    QuietLog log;
    std::unique_ptr<DataServer> server;
    std::thread serving;
    std::unique_ptr<DSConnection> client;

    Served() {
        FormFileEntry sets;
        sets.readFromString("(CONFIGURATIONS (DEFAULT bench) (CONFIGURATION bench (VALUES (Trace (STRING All 0)))))");
        parameters.readEntry(sets, 1, 1);
        parameters.currentConfiguration("bench", 1);
        QueryControllerManager& manager = QueryControllerManager::getInstance();
        manager.newController(new LoginController);
        FormFileEntry configuration;
        const std::string entry = "(CONFIG (DB.MAIN (DATABASE " + std::string(benchdb::env("DBSID", "postgres").data()) +
                                  ") (USER " + benchdb::env("DBUSER", "").data() + ") (PASSWORD \"******\")))";
        configuration.readFromString(entry.c_str());
        addDatabaseControllers(configuration, manager);
        manager.initialise();
        server = std::make_unique<DataServer>("0", 0, 0);
        manager.setDataServer(*server);
        serving = std::thread([this] { server->serveConnections(); });
        client = std::make_unique<DSConnection>((std::to_string(server->port()) + "@127.0.0.1").c_str(), 60000, log, 1);
    }
    ~Served() {
        client.reset();
        server->terminate();
        if (serving.joinable()) serving.join();
        server.reset();
        QueryControllerManager::destroyInstance();
    }
};

bool reachable(benchmark::State& state) {
    const RWDBDatabase db = RWEDBManager::rawDB(benchdb::login(benchdb::env("DBSID", "postgres")));
    if (db.isValid()) return true;
    state.SkipWithError(("no database server: " + db.status().message()).data());
    return false;
}

void BM_RequestInProcess(benchmark::State& state) {
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    if (!reachable(state)) return;
    RWDBConnection conn = RWEDBManager::rawDB(benchdb::login(benchdb::env("DBSID", "postgres"))).connection();
    const RWCString sql = query(state.range(0));
    for (auto _ : state) {
        XMLFromQuery executor(conn, "bench");
        CvXMLElement request(nullptr, "SQL");
        request.setAttribute("Query", sql, 0);
        std::unique_ptr<CvXMLElement> answer(executor.fetchXML(&request));
        benchmark::DoNotOptimize(answer.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RequestInProcess)->Arg(1)->Arg(10000)->UseRealTime();

void BM_RequestThroughServer(benchmark::State& state) {
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    if (!reachable(state)) return;
    Served served;
    const RWEString request = "<QUERY Type=\"DB.MAIN\"><SQL><![CDATA[" + query(state.range(0)) + "]]></SQL></QUERY>";
    for (auto _ : state) {
        const RWEString answer = served.client->runQueryString(request);
        if (answer.contains("Status=\"Error\"")) {
            state.SkipWithError(answer.data());
            break;
        }
        benchmark::DoNotOptimize(answer.length());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RequestThroughServer)->Arg(1)->Arg(10000)->UseRealTime();

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The cluster's own psql (as db/cluster finds it), not the wrapper script on PATH, whose
// start-up would count against psql.
std::string psqlProgram() {
    return std::string(benchdb::env("TELVORA_PG_BINDIR", "/usr/lib/postgresql/15/bin").data()) + "/psql";
}

// psql over the same database, its rows to /dev/null; the run's seconds, or -1.
double psqlSeconds(const RWCString& sql) {
    const std::string database = benchdb::env("DBSID", "postgres").data();
    const std::string text = sql.data();
    std::vector<std::string> words = {"psql", "-X", "-q", "-A", "-t", "-F", "\t", "-d", database, "-c", text};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, psqlProgram().c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = secondsSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// A field of /proc/self/status in MiB ("VmHWM", "VmRSS"); 0 when absent.
double statusMb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
    return 0;
}

// Reads one frame's header and then its payload; the payload's length, and the time from
// `start` to the header in `firstByte`.
size_t readAnswer(int fd, Clock::time_point start, double& firstByte) {
    char header[8];
    if (!dsbench::readFully(fd, header, 8)) return 0;
    firstByte = secondsSince(start);
    uint32_t length;
    std::memcpy(&length, header + 4, 4);
    length = ntohl(length);
    static std::vector<char> sink(1 << 20);
    size_t left = length;
    while (left > 0) {
        const ssize_t got = ::read(fd, sink.data(), std::min(left, sink.size()));
        if (got <= 0) return 0;
        left -= static_cast<size_t>(got);
    }
    return length;
}

void BM_MainAnswerAgainstPsql(benchmark::State& state) {
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    if (!reachable(state)) return;
    const double before = statusMb("VmRSS");
    Served served;
    const RWCString sql = query(state.range(0));
    const int fd = dsbench::connectTo(served.server->port());
    dsbench::sendFrame(fd, "<QUERY Type=\"USER\"><LOGIN Name=\"bench\"/></QUERY>");
    dsbench::discardFrame(fd);
    const std::string request = "<QUERY Type=\"DB.MAIN\"><SQL><![CDATA[" + std::string(sql.data()) + "]]></SQL></QUERY>";
    double psql = 0, firstByte = 0, server = 0, bestPsql = 1e9, bestServer = 1e9;
    size_t bytes = 0;
    for (auto _ : state) {
        const double p = psqlSeconds(sql);
        if (p < 0) {
            state.SkipWithError("psql failed");
            break;
        }
        psql += p;
        bestPsql = std::min(bestPsql, p);
        const Clock::time_point start = Clock::now();
        dsbench::sendFrame(fd, request);
        double first = 0;
        const size_t got = readAnswer(fd, start, first);
        const double s = secondsSince(start);
        if (got == 0) {
            state.SkipWithError("no answer");
            break;
        }
        bytes += got;
        firstByte += first;
        server += s;
        bestServer = std::min(bestServer, s);
        state.SetIterationTime(s);
    }
    ::close(fd);
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["psql_ms"] = psql / n * 1000;
    state.counters["first_byte_ms"] = firstByte / n * 1000;
    state.counters["server_per_psql"] = psql > 0 ? server / psql : 0;
    // The fastest run of each, the least disturbed by other load on the machine.
    state.counters["best_server_ms"] = bestServer * 1000;
    state.counters["best_psql_ms"] = bestPsql * 1000;
    state.counters["best_per_best"] = bestServer / bestPsql;
    state.counters["rss_before_mb"] = before;
    state.counters["rss_peak_mb"] = statusMb("VmHWM");
    state.counters["rss_after_mb"] = statusMb("VmRSS");
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MainAnswerAgainstPsql)->Arg(200000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
