// Rows per second into a table of 22 columns: 1,000,000 rows through the bulk inserter
// (RWEBulkInserter::execute, batches of 1,000 rows), once with its batches streamed (the
// default) and once with every batch waiting for the server's answer, and, in the same run,
// the same rows loaded by COPY from a file (psql's \copy, the limit). Filling the columns is
// not timed. The counters give the rates and their ratios to COPY.
//
// Needs a reachable server where DBUSER may create a database (it makes and drops one of
// its own): DBSID names the database to connect to first ("postgres" when unset), PGHOST and
// PGPORT the server, and psql must be on PATH. For the local cluster run
//     db/cluster start DIR && eval "$(db/cluster env DIR)"
// first. Without a server (or psql) the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dbext/bulkcolumn.h"
#include "dbext/bulkinserter.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "benchdb.h"
#include "benchlogin.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

using benchdb::RowFile;
using benchdb::runPsql;

constexpr int kRows = 1000000;
constexpr const char* kDateFormat = "%Y-%m-%d %H:%M:%S";  // the server's ISO form

struct Column {
    const char* type;  // bulk column type
    const char* sql;   // column type of the table
};
// 22 columns: integers, big integers, unsigned, doubles, floats, texts and a time.
const std::vector<Column> kColumns = {
    {"INT", "int"},       {"INT", "int"},           {"INT", "int"},       {"INT", "int"},
    {"INT", "int"},       {"INT", "int"},           {"LONG", "bigint"},   {"LONG", "bigint"},
    {"LONG", "bigint"},   {"LONG", "bigint"},       {"UINT", "bigint"},   {"UINT", "bigint"},
    {"DOUBLE", "float8"}, {"DOUBLE", "float8"},     {"DOUBLE", "float8"}, {"DOUBLE", "float8"},
    {"FLOAT", "real"},    {"FLOAT", "real"},        {"STRING", "text"},   {"STRING", "text"},
    {"STRING", "text"},   {"DATE", "timestamp(0)"},
};

using benchdb::env;

DbConnectionDef definition(const RWCString& sid) { return benchdb::login(sid); }

// The text of one value, as the file holds it and the columns are filled with.
std::string valueText(int row, size_t column, const RWTime& base) {
    const std::string type = kColumns[column].type;
    const long r = row;
    if (type == "INT") return std::to_string((r * 7 + static_cast<long>(column)) % 100000);
    if (type == "LONG") return std::to_string(r * 1000003L + static_cast<long>(column));
    if (type == "UINT") return std::to_string(4000000000UL - static_cast<unsigned long>(r));
    if (type == "DOUBLE") return std::to_string(static_cast<double>(r) / 7.0 + column);
    if (type == "FLOAT") return std::to_string(static_cast<float>(r % 1000) / 8.0f);
    if (type == "STRING") {
        char text[64];
        std::snprintf(text, sizeof text, "cell-%ld-sector-%zu", r % 5000, column);
        return text;
    }
    return (base + r % 86400).asString(kDateFormat).str();
}

// A database of the benchmark's own, dropped at the end.
class ScratchDatabase {
  public:
    ScratchDatabase() : name_("telvora_bench_" + std::to_string(getpid())) {
        admin_ = RWEDBManager::unmanagedDB(definition(env("DBSID", "postgres"))).connection();
        admin_.executeSql("CREATE DATABASE " + admin_.quoteIdentifier(name_) +
                          " TEMPLATE template0 ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'");
    }
    ~ScratchDatabase() {
        try {
            admin_.executeSql("DROP DATABASE IF EXISTS " + admin_.quoteIdentifier(name_) +
                              " WITH (FORCE)");
        } catch (const CvException&) {
            // Left behind; its name says whose it was.
        }
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;
    const RWCString& name() const { return name_; }

  private:
    RWCString name_;
    RWDBConnection admin_;
};

void BM_BulkInsert1MRows22Columns(benchmark::State& state) {
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    const char* password = std::getenv("DBPASSWD");
    if (password && *password) setenv("PGPASSWORD", password, 0);
    if (runPsql({"--version"}) != 0) {
        state.SkipWithError("psql is not on PATH");
        return;
    }
    try {
        ScratchDatabase scratch;
        RWDBDatabase db = RWEDBManager::unmanagedDB(definition(scratch.name()));
        RWDBConnection conn = db.connection();
        RWCString create = "CREATE TABLE public.bench_rows (";
        for (size_t c = 0; c < kColumns.size(); ++c)
            create += RWCString(c ? ", " : "") + "c" + std::to_string(c) + " " + kColumns[c].sql;
        conn.executeSql(create + ")");

        RWEBulkInserter inserter("bench_rows");
        for (size_t c = 0; c < kColumns.size(); ++c)
            inserter.addColumn(kColumns[c].type, "c" + std::to_string(c), kRows)
                ->format(kDateFormat);
        RowFile file;
        {
            std::ofstream out(file.path());
            const RWTime base(RWDate(1, 1, 2024), 0);
            for (int r = 0; r < kRows; ++r) {
                for (size_t c = 0; c < kColumns.size(); ++c) {
                    const std::string text = valueText(r, c, base);
                    inserter.getColumn(static_cast<int>(c))->addValue(text.c_str());
                    if (c) out << '\t';
                    out << text;
                }
                out << '\n';
            }
        }
        const std::string copy = "\\copy bench_rows FROM '" + file.path() + "'";
        const std::vector<std::string> psqlArgs = {
            "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", scratch.name().str(), "-c", copy};
        using Clock = std::chrono::steady_clock;
        Clock::duration viaInserter{};
        Clock::duration viaWaiting{};
        Clock::duration viaCopy{};
        for (auto _ : state) {
            conn.executeSql("TRUNCATE bench_rows");
            inserter.streamBatches(true);
            auto t0 = Clock::now();
            inserter.execute(conn);
            viaInserter += Clock::now() - t0;

            conn.executeSql("TRUNCATE bench_rows");
            inserter.streamBatches(false);
            t0 = Clock::now();
            inserter.execute(conn);
            viaWaiting += Clock::now() - t0;

            conn.executeSql("TRUNCATE bench_rows");
            t0 = Clock::now();
            const int status = runPsql(psqlArgs);
            viaCopy += Clock::now() - t0;
            if (status != 0) {
                state.SkipWithError("psql \\copy failed");
                break;
            }
        }
        if (state.error_occurred()) return;
        const double rows = static_cast<double>(kRows) * static_cast<double>(state.iterations());
        const double inserterRate = rows / std::chrono::duration<double>(viaInserter).count();
        const double waitingRate = rows / std::chrono::duration<double>(viaWaiting).count();
        const double copyRate = rows / std::chrono::duration<double>(viaCopy).count();
        state.counters["inserter_rows_per_s"] = inserterRate;
        state.counters["waiting_rows_per_s"] = waitingRate;
        state.counters["copy_rows_per_s"] = copyRate;
        state.counters["inserter_to_copy"] = inserterRate / copyRate;
        state.counters["waiting_to_copy"] = waitingRate / copyRate;
    } catch (const CvException& e) {
        state.SkipWithError(("cannot use the database server: " + e.asString()).data());
    }
}
BENCHMARK(BM_BulkInsert1MRows22Columns)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
