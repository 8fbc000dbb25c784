// One batch of 10,000 alarms archived through the archive loader's query (partition
// check, bulk insert into sa_archive_tmp, the move into sa_archive with SA_STATE kept, the
// task's status, one transaction on an in-process query connection), and, in the same run,
// the same 13-column rows loaded by COPY from a file into sa_archive_tmp (psql's \copy,
// the limit). Building the tasks and the file is not timed. The counters give both times
// and their ratio (goal: at most 3).
//
// Needs the private cluster (db/cluster start DIR && eval "$(db/cluster env DIR)"): the
// benchmark makes a database of its own from telvora_template (TELVORA_BENCH_TEMPLATE
// names another) and drops it at the end; psql must be on PATH. Task logs go to a
// temporary folder. Without a server the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/alarmtemplate.h"
#include "alarmdelivery/alarmloader.h"
#include "benchdb.h"
#include "benchlogin.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "tracelog/trace.h"

namespace {

constexpr int kAlarms = 10000;

class Idle : public CvSaTaskProducer {
  protected:
    void run() override {}
};

RWEStringCollection row(const std::vector<std::string>& items) {
    RWEStringCollection r;
    for (const std::string& item : items) r.insert(item.c_str());
    return r;
}

CvSaDef* definition() {
    auto* def = new CvSaDef(row({"30", "3", "drops", "7", "alice", "Y", "0", "1", "24", "N", "N", "Y", "11",
                                 "Drop scenario", "42", "5", "Cell", "4", "900", "96"}));
    def->setAlarmTemplate(new CvSaTemplate(row({"3", "3", "9", "tmpl", "5", "2", "High drop rate", "m"})));
    return def;
}

class ScratchDatabase {
  public:
    ScratchDatabase() : name_("telvora_bench_archive_" + std::to_string(getpid())) {
        admin_ = RWEDBManager::unmanagedDB(benchdb::login(benchdb::env("DBSID", "postgres"))).connection();
        admin_.executeSql("CREATE DATABASE " + admin_.quoteIdentifier(name_) + " TEMPLATE " +
                          admin_.quoteIdentifier(benchdb::env("TELVORA_BENCH_TEMPLATE", "telvora_template")));
    }
    ~ScratchDatabase() {
        try {
            admin_.executeSql("DROP DATABASE IF EXISTS " + admin_.quoteIdentifier(name_) + " WITH (FORCE)");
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

void BM_ArchiveBatch10kAlarms(benchmark::State& state) {
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    const char* password = std::getenv("DBPASSWD");
    if (password && *password) setenv("PGPASSWORD", password, 0);
    if (benchdb::runPsql({"--version"}) != 0) {
        state.SkipWithError("psql is not on PATH");
        return;
    }
    char logs[] = "/tmp/telvora_bench_salog_XXXXXX";
    if (!mkdtemp(logs) || chdir(logs) != 0) {
        state.SkipWithError("no folder for the task logs");
        return;
    }
    try {
        ScratchDatabase scratch;
        const DbConnectionDef def = benchdb::login(scratch.name());
        RWDBConnection conn = RWEDBManager::unmanagedDB(def).connection();
        Idle input;
        CvSaAlarmLoader loader(input, new LocalXMLQueryConnection(def, "BenchAlarmLoader"));
        auto* job = new CvSaJob(5, GetDate("2004/03/01 01:00:00", "%Y/%m/%d %H:%M:%S"));
        auto* task = new CvSaTask(job, 3, 3);
        job->addTask(task);
        task->alarmDef(definition());
        for (int i = 0; i < kAlarms; ++i) {
            auto* a = new CvSaAlarm(task->alarmDef(), i, 1 + i % 3, job, GetDate(RWTime::now()));
            a->additionalText = ("cell " + std::to_string(i) + " drops(=12.5) > 10.0").c_str();
            a->fdn = ("MSC=1,CELL=" + std::to_string(i)).c_str();
            a->instanceName = ("cell " + std::to_string(i)).c_str();
            task->addAlarm(a);
        }
        benchdb::RowFile file;
        {
            RWOrdered alarms;
            task->getAlarms(alarms);
            std::ofstream out(file.path());
            for (size_t i = 0; i < alarms.entries(); ++i) {
                // COPY's text form of the same row: tabs between fields, times as text.
                const auto* a = static_cast<const CvSaAlarm*>(alarms.at(i));
                const std::string when = RWCString(job->jobTime().asString("%Y-%m-%d %H:%M:%S")).data();
                out << 7 << '\t' << a->instanceId << '\t' << 0 << '\t' << 2 << '\t' << 5 << '\t' << a->severity << '\t'
                    << when << '\t' << when << "\tHigh drop rate\t" << a->additionalText.data() << '\t' << 9 << '\t'
                    << a->fdn.data() << '\t' << a->instanceName.data() << '\n';
            }
        }
        const std::string copy = "\\copy sa_archive_tmp (entity_id, instance_id, scenario_instance_id, alarm_type,"
                                 " probable_cause, perceived_severity, alarm_time, generation_time, summary,"
                                 " additional_text, sa_template_id, fdn, instance_name) FROM '" +
                                 file.path() + "'";
        const std::vector<std::string> psqlArgs = {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", scratch.name().str(),
                                                   "-c", copy};
        using Clock = std::chrono::steady_clock;
        Clock::duration viaLoader{};
        Clock::duration viaCopy{};
        const std::vector<CvSaTask*> batch = {task};
        for (auto _ : state) {
            conn.executeSql("TRUNCATE sa_archive, sa_archive_tmp, sa_state");
            auto t0 = Clock::now();
            loader.loadAlarms(batch);
            viaLoader += Clock::now() - t0;

            conn.executeSql("TRUNCATE sa_archive_tmp");
            t0 = Clock::now();
            const int status = benchdb::runPsql(psqlArgs);
            viaCopy += Clock::now() - t0;
            if (status != 0) {
                state.SkipWithError("psql \\copy failed");
                break;
            }
        }
        task->setFailed(0);
        CvSaJob::removeAndDestroy(task);
        if (state.error_occurred()) return;
        const double n = static_cast<double>(state.iterations());
        const double loaderSeconds = std::chrono::duration<double>(viaLoader).count() / n;
        const double copySeconds = std::chrono::duration<double>(viaCopy).count() / n;
        state.counters["loader_s"] = loaderSeconds;
        state.counters["copy_s"] = copySeconds;
        state.counters["loader_to_copy"] = loaderSeconds / copySeconds;
    } catch (const CvException& e) {
        state.SkipWithError(("cannot use the database server: " + e.asString()).data());
    }
    std::error_code ec;
    std::filesystem::remove_all(logs, ec);
}
BENCHMARK(BM_ArchiveBatch10kAlarms)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
