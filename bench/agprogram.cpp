// The whole aggregation job through the running `aggregator` program: one task of a daily
// interval over the day's rows of a fact table (1,000 cells; BENCH_AG_ROWS, default
// 1,000,000, in time order with a BRIN index on tstamp, as a site's fact table is laid out),
// cut into four blocks of six hours, from the AGGREGATOR request on the command port to its
// "Job Finished" (the sums, count and maximum per cell written to the result file). Each job
// is followed by the database's own GROUP BY of the same sums (its default plan) in the same
// iteration, so that both see the same load: "x_groupby" is their ratio. The job runs with
// the program's default settings (maxLoaders:0), with two loads at once and with four (one
// per block). Beside: reading the same rows with the kit's database reader through one
// connection, and reading the four blocks' rows at once through four connections (the least
// the job's loads ask of the server).
//
// The program's switches (CV_AG_*) are passed on, BENCH_AG_ARGS adds options to its command
// line, BENCH_AG_PROGRAM runs another build of it (A/B runs; LD_LIBRARY_PATH is passed on);
// with BENCH_AG_KEEP_OUTPUT set to a file name its output is kept there at the end.
//
// Needs a reachable server where DBUSER may create a database from the local cluster's
// template (db/cluster start DIR && eval "$(db/cluster env DIR)"); skipped otherwise.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agsite.h"
#include "scratchdb.h"

namespace {

// The day's rows: BENCH_AG_ROWS, else 1,000,000.
long rowCount() {
    static const long n = [] {
        const char* text = std::getenv("BENCH_AG_ROWS");
        const long value = text ? std::atol(text) : 0;
        return value > 0 ? value : 1000000L;
    }();
    return n;
}

std::string setupSql() {
    std::ostringstream sql;
    sql << "INSERT INTO cvn_entity VALUES (1, 'CELL'); INSERT INTO cvn_context VALUES (1, 'R');"
           "INSERT INTO cvn_entity_context VALUES (1, 1, NULL);"
           "INSERT INTO cvd_dict_table (table_id, entity_id, table_name, summary_id) VALUES"
           " (10, 1, 'bench_ag_fact', 0);"
           "INSERT INTO cvd_field_def (field_id, entity_id, datatype) VALUES (1, 1, 1), (2, 1, 1),"
           " (3, 1, 1);"
           "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (1, 0, 'cell_id'),"
           " (2, 0, 'calls'), (3, 0, 'drops');"
           "INSERT INTO cvd_col_def VALUES (1, 10, 'cell_id'), (2, 10, 'calls'), (3, 10, 'drops');"
           "INSERT INTO ag_loader_control VALUES (1, '', 21600, '');"
           "INSERT INTO ag_def_snap VALUES (5, 1, 'cellday', 'cellday.xml', 86400, 0, '');"
           "CREATE TABLE bench_ag_fact (tstamp timestamp(0), cell_id integer, calls integer,"
           " drops integer);"
           // The rows in time order, as files of successive periods add them.
           "INSERT INTO bench_ag_fact SELECT timestamp '2004-03-05 00:00:00' + ((g - 1) * 86400 / "
        << rowCount() << ") * interval '1 second', g % 1000, g % 50, g % 4 FROM generate_series(1::bigint, "
        << rowCount() << ") g; CREATE INDEX bench_ag_fact_tstamp ON bench_ag_fact USING brin (tstamp); ANALYZE bench_ag_fact";
    return sql.str();
}

const char* const kDefinition =
    "<AGGR OutputEntity=\"CELLDAY\"><COLUMNS>"
    "<COLUMN AggregationType=\"SUM\" Name=\"CALLS\"><ACTION><GROUPBY>cell_id</GROUPBY>"
    "<VALUE>calls</VALUE></ACTION></COLUMN>"
    "<COLUMN AggregationType=\"SUM\" Name=\"DROPS\"><ACTION><GROUPBY>cell_id</GROUPBY>"
    "<VALUE>drops</VALUE></ACTION></COLUMN>"
    "<COLUMN AggregationType=\"COUNT\" Name=\"SAMPLES\"><ACTION><GROUPBY>cell_id</GROUPBY>"
    "</ACTION></COLUMN>"
    "<COLUMN AggregationType=\"MAX\" Name=\"PEAK_CALLS\"><ACTION><GROUPBY>cell_id</GROUPBY>"
    "<VALUE>calls</VALUE></ACTION></COLUMN>"
    "</COLUMNS><ORDER><COLUMN Name=\"CALLS\"/><COLUMN Name=\"DROPS\"/><COLUMN Name=\"SAMPLES\"/>"
    "<COLUMN Name=\"PEAK_CALLS\"/></ORDER></AGGR>";

const char* const kDay =
    " FROM bench_ag_fact WHERE tstamp >= timestamp '2004-03-05 00:00:00' AND tstamp <"
    " timestamp '2004-03-06 00:00:00'";

// A port free at the time of asking (bound to 0, then closed).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The aggregator as a child on the benchmark's database, ended with SIGTERM at the end.
class Aggregator {
  public:
    Aggregator(const benchdb::AgSite& site, const RWCString& database, int maxLoaders) {
        const std::string dir = site.dir.string() + "/loaders" + (maxLoaders > 0 ? std::to_string(maxLoaders) : "default");
        for (const char* sub : {"/defs", "/logs", "/results"}) std::filesystem::create_directories(dir + sub);
        std::ofstream(dir + "/defs/cellday.xml") << kDefinition;
        port_ = freePort();
        // BENCH_AG_PROGRAM: another build of the program (an A/B run), else this tree's.
        const char* other = std::getenv("BENCH_AG_PROGRAM");
        const std::string binary = other && *other ? other : AGGREGATOR_PROGRAM;
        std::vector<std::string> args{binary, "-service", std::to_string(port_)};
        // BENCH_AG_ARGS: more of the program's options, separated by blanks.
        if (const char* more = std::getenv("BENCH_AG_ARGS")) {
            std::istringstream words(more);
            for (std::string word; words >> word;) args.push_back(word);
        }
        if (maxLoaders > 0) {
            args.push_back("-maxLoaders");
            args.push_back(std::to_string(maxLoaders));
        }
        std::vector<std::string> env{"DBSID=" + std::string(database.data()), "CV_AG_DEF_DIR=" + dir + "/defs",
                                     "CV_AG_LOG_DIR=" + dir + "/logs",
                                     "CV_AG_RESULTGATEWAY_DIR=" + dir + "/results",
                                     "CV_ORACLEVERSION=Oracle10g", "PM_HOME=" + dir,
                                     "DBUSER=" + std::string(benchdb::env("DBUSER", "").data())};
        for (char** e = environ; *e; ++e)
            if (!std::strncmp(*e, "PATH=", 5) || !std::strncmp(*e, "PG", 2) || !std::strncmp(*e, "HOME=", 5) ||
                !std::strncmp(*e, "LD_LIBRARY_PATH=", 16) ||
                !std::strncmp(*e, "CV_AG_", 6))
                env.push_back(*e);
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        out_ = dir + "/aggregator.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        const std::string serving = "aggregator: serving " + std::to_string(port_);
        for (int i = 0; pid_ && i < 600 && !serving_; ++i) {
            std::ifstream in(out_);
            std::stringstream text;
            text << in.rdbuf();
            serving_ = text.str().find(serving) != std::string::npos;
            if (!serving_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~Aggregator() {
        if (!pid_) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        if (const char* keep = std::getenv("BENCH_AG_KEEP_OUTPUT")) std::ofstream(keep) << output();
    }
    bool serving() const { return serving_; }
    // The program's output so far.
    std::string output() const {
        std::ifstream in(out_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Sends one job and reads the status frames until the connection closes; the last
    // final job status seen ("Job Finished", "Job Failed" or empty).
    std::string run(int jobId) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return "";
        }
        const std::string body = "<AGGREGATOR><JOB Id=\"" + std::to_string(jobId) +
                                 "\" Time=\"2004/03/05 00:00:00\"><TASK Id=\"5\"/></JOB></AGGREGATOR>";
        std::string frame(8, '\0');
        frame[0] = 4;
        const uint32_t length = htonl(static_cast<uint32_t>(body.size()));
        std::memcpy(&frame[4], &length, 4);
        frame += body;
        std::string status;
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size())) {
            std::string answers;
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) answers.append(buffer, n);
            for (const char* final : {"Job Finished", "Job Failed"})
                if (answers.find(final) != std::string::npos) status = final;
        }
        ::close(fd);
        return status;
    }

  private:
    pid_t pid_ = 0;
    int port_ = 0;
    bool serving_ = false;
    std::string out_;
};

benchdb::ScratchDatabase* database(benchmark::State& state) {
    return benchdb::scratchDatabase(state, "telvora_bench_agprogram_" + std::to_string(rowCount()) + "_", setupSql());
}

// The program for a setting of -maxLoaders (0: the program's default), kept for the run.
Aggregator* program(benchmark::State& state, benchdb::ScratchDatabase& db, int maxLoaders) {
    static benchdb::AgSite site("telvora-bench-agprogram");
    static std::map<int, std::unique_ptr<Aggregator>> programs;
    std::unique_ptr<Aggregator>& running = programs[maxLoaders];
    if (!running) running = std::make_unique<Aggregator>(site, db.name(), maxLoaders);
    if (!running->serving()) {
        state.SkipWithError(("the aggregator did not start: " + running->output()).c_str());
        return nullptr;
    }
    return running.get();
}

// The database's own GROUP BY of the job's sums, count and maximum; false when it failed.
bool groupBy(benchmark::State& state, RWDBConnection& connection) {
    RWDBResult result = connection.executeSql(
        std::string("SELECT cell_id, sum(calls), sum(drops), count(*), max(calls)") + kDay + " GROUP BY cell_id");
    if (!result.isValid()) {
        state.SkipWithError(result.status().message().data());
        return false;
    }
    RWDBReader reader = result.table().reader();
    long groups = 0;
    while (reader()) ++groups;
    benchmark::DoNotOptimize(groups);
    return true;
}

// The job, each run followed by the GROUP BY in the same iteration, so that both see the
// same load: "x_groupby" is the ratio of their summed times.
void BM_AggregatorJobFourBlocks(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    Aggregator* running = program(state, *db, static_cast<int>(state.range(0)));
    if (!running) return;
    RWDBConnection connection = db->connection();
    static int job = 1;
    double jobSeconds = 0, groupBySeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::string status = running->run(job++);
        const auto middle = Clock::now();
        if (status != "Job Finished") {
            state.SkipWithError(("the job ended: " + (status.empty() ? "without a status" : status)).c_str());
            return;
        }
        if (!groupBy(state, connection)) return;
        const auto end = Clock::now();
        const double seconds = std::chrono::duration<double>(middle - start).count();
        jobSeconds += seconds;
        groupBySeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(seconds);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rowCount()) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["groupby_ms"] = groupBySeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["x_groupby"] = groupBySeconds > 0 ? jobSeconds / groupBySeconds : 0;
}
BENCHMARK(BM_AggregatorJobFourBlocks)->ArgName("maxLoaders")->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// The same rows and columns read with the kit's database reader.
void BM_PlainReader(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    RWDBConnection connection = db->connection();
    long rows = 0;
    for (auto _ : state) {
        RWDBResult result = connection.executeSql(std::string("SELECT cell_id, calls, drops") + kDay);
        if (!result.isValid()) {
            state.SkipWithError(result.status().message().data());
            return;
        }
        RWDBReader reader = result.table().reader();
        long sum = 0;
        while (reader()) {
            int cell = 0, calls = 0, drops = 0;
            reader >> cell >> calls >> drops;
            sum += cell + calls + drops;
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainReader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The least a job of four loads asks of the server: the rows of the four six-hour blocks
// read at once, each through a connection of its own with the kit's reader (connections
// opened beforehand), and nothing done with them.
void BM_FourBlockReads(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    std::vector<RWDBConnection> connections;
    for (int b = 0; b < 4; ++b) connections.push_back(db->connection());
    std::atomic<long> rows{0};
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        std::vector<std::thread> readers;
        for (int b = 0; b < 4; ++b)
            readers.emplace_back([&, b] {
                const std::string range =
                    " FROM bench_ag_fact WHERE tstamp >= timestamp '2004-03-05 00:00:00' + interval '" +
                    std::to_string(6 * b) + " hours' AND tstamp < timestamp '2004-03-05 00:00:00' +"
                    " interval '" + std::to_string(6 * (b + 1)) + " hours'";
                RWDBResult result =
                    connections[static_cast<size_t>(b)].executeSql(std::string("SELECT tstamp, cell_id, calls, drops") + range);
                if (!result.isValid()) {
                    failed = true;
                    return;
                }
                RWDBReader reader = result.table().reader();
                long n = 0;
                while (reader()) ++n;
                rows += n;
            });
        for (std::thread& t : readers) t.join();
        if (failed) {
            state.SkipWithError("a block's read failed");
            return;
        }
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FourBlockReads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// For information: the database's own GROUP BY alone.
void BM_PostgresGroupBy(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    RWDBConnection connection = db->connection();
    for (auto _ : state)
        if (!groupBy(state, connection)) return;
}
BENCHMARK(BM_PostgresGroupBy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
