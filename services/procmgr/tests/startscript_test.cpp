// The real scripts/start as a user runs it, over a cluster of the test's own: the whole
// system (cvpm and its services, snmptrapd, the stand-in operations host's sshd, the job
// senders and the script's watchers) ends with its starter, whether the script is hung up
// or killed alone or with its whole process group; one system runs per checkout, a second
// start changes nothing; the stop ends the running studies on the stand-in host first and
// says what it had to kill; a service cvpm cannot start is named with its reason. The test
// is the sub-reaper of everything the script starts, so what runs on is found below the
// test's own process. The script builds its own Release tree build/start first (minutes on
// a cold compiler cache). Beside it, the stand-in host's folder of a run folder, as
// scripts/opshost-standin gives it, and the stop's signals over real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "proctable.h"
#include "testing/peer.h"
#include "testing/privatecluster.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace fs = std::filesystem;

namespace {

using proctable::ProcEntry;
using proctable::processTable;

// A process's program: its kernel name, or for an interpreter the script it runs.
std::string programOf(pid_t pid, const std::string& comm) {
    static const std::set<std::string> interpreters{"bash", "sh", "dash", "env", "python3"};
    if (!interpreters.count(comm)) return comm;
    std::vector<std::string> args;
    std::stringstream cmdline(tvtest::readText("/proc/" + std::to_string(pid) + "/cmdline"));
    for (std::string a; std::getline(cmdline, a, '\0');) args.push_back(a);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-c") break;
        if (!args[i].empty() && args[i][0] != '-') return fs::path(args[i]).filename().string();
    }
    return comm;
}

// The processes below `root` that still run (a zombie has ended), each with its program.
std::map<pid_t, std::string> runningBelow(pid_t root) {
    return proctable::liveBelow(root, programOf);
}

std::string listed(const std::map<pid_t, std::string>& processes) {
    std::string out;
    for (const auto& [pid, name] : processes) out += (out.empty() ? "" : " ") + name + "(" + std::to_string(pid) + ")";
    return out;
}

// Reaps the test's own children that have ended, except `keep` (the script, reaped by its
// Child); the orphans of the script come to the test, the sub-reaper.
void reapOrphans(pid_t keep) {
    for (const auto& [pid, e] : processTable())
        if (e.ppid == ::getpid() && e.state == 'Z' && pid != keep) ::waitpid(pid, nullptr, WNOHANG);
}

// Whether the host's user (postgres under root, else the caller) can reach `folder`; the
// test's own check, with the system's test program.
bool hostUserReaches(const std::string& folder) {
    if (::geteuid() != 0) return true;
    return tvtest::runProgram({"/usr/sbin/runuser", "-u", "postgres", "--", "/usr/bin/test", "-x", folder}).status == 0;
}

const fs::path kRoot = fs::path(SCRIPTS_DIR).parent_path();
const std::string kRun = (kRoot / "build/start/run").string();
const std::string kRunDb = "telvora_run";

// How the script ends: a hang-up (the terminal closed), or SIGKILL of the script alone or of
// its whole process group (as a machine stops a run).
struct Ending {
    const char* name;
    int signal;
    bool group;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

// The field of /proc/PID/stat at `number` (1-based, as proc(5) counts: 22 is the start
// time), "" once the process is gone.
std::string statField(pid_t pid, int number) {
    const std::string stat = tvtest::readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int at = 3; at <= number && rest >> field; ++at) {
    }
    return field;
}

// The set of signals process `pid` ignores (the SigIgn mask of /proc/PID/status).
unsigned long long ignoredSignals(pid_t pid) {
    const std::string status = tvtest::readText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\nSigIgn:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 8), nullptr, 16);
}
bool ignores(pid_t pid, int sig) { return (ignoredSignals(pid) >> (sig - 1)) & 1; }

// Whether anything listens on loopback TCP port `port` (read from /proc/net/tcp: no
// connection is made).
bool listened(int port) {
    char local[8];
    std::snprintf(local, sizeof local, ":%04X", port);
    std::istringstream table(tvtest::readText("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream f(line);
        std::string slot, address, remote, state;
        f >> slot >> address >> remote >> state;
        if (state == "0A" && address.size() > 5 && address.compare(address.size() - 5, 5, local) == 0) return true;
    }
    return false;
}

// Whether process `pid` runs (a zombie has ended).
bool runs(pid_t pid) {
    const std::string state = statField(pid, 3);
    return pid > 0 && !state.empty() && state != "Z";
}

// The real scripts/start over a cluster of the test's own, as a user runs it; its output is
// read all along (its pipe never fills) into `transcript`. The test is the sub-reaper of
// everything the script starts.
template <class Base>
class StartFixture : public Base {
  protected:
    void SetUp() override {
        ASSERT_TRUE(cluster.ok()) << cluster.error();
        // The sub-reaper only now: the cluster's server is not the start's.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // The script's settings: the test's cluster, a free aggregator port, the rest chosen
        // by the script itself.
        for (const auto& [name, value] : std::vector<std::pair<const char*, std::optional<std::string>>>{
                 {"TELVORA_START_PGDATA", cluster.folder()},
                 {"TELVORA_RUN_DB", kRunDb},
                 {"CV_AG_SERVICE", std::to_string(tvtest::freeTcpPort())},
                 {"TELVORA_START_SIGINT", std::nullopt},
                 {"TELVORA_START_OMPDIR", std::nullopt},
                 {"PM_HOME", std::nullopt},
                 {"CV_DS_PASSWORD", std::nullopt},
                 {"CV_SA_SERVICE", std::nullopt}})
            env.push_back(std::make_unique<tvtest::EnvVar>(name, value));
    }
    void TearDown() override {
        // Whatever a failed test left running goes now.
        for (const auto& [pid, name] : runningBelow(::getpid())) ::kill(pid, SIGKILL);
        if (script) script->stop();
        tvtest::eventually([] {
            reapOrphans(0);
            return runningBelow(::getpid()).empty();
        });
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // Starts the script in a session of its own (a signal to its process group reaches
    // nothing else), SIGPIPE and SIGXFSZ at their defaults; the transcript begins anew.
    void startScript() {
        transcript.clear();
        script = std::make_unique<tvtest::Child>(std::vector<std::string>{
            "/usr/bin/env", "--default-signal=PIPE,XFSZ", "/usr/bin/setsid", SCRIPTS_DIR "/start"});
    }
    // The script's next line of output (waiting up to a second; "" for none), also kept in
    // `transcript`.
    std::string nextLine() {
        const std::string line = script->readLine(1);
        if (!line.empty()) transcript += line + "\n";
        return line;
    }
    // Reads the script's output until a line holds `marker` (true; also when one read
    // before does), the script ends or `seconds` pass.
    bool awaitLine(const std::string& marker, int seconds) {
        if (transcript.find(marker) != std::string::npos) return true;
        const long long deadline = tvtest::steadyMillis() + seconds * 1000LL;
        while (tvtest::steadyMillis() < deadline) {
            const std::string line = nextLine();
            if (!line.empty()) {
                if (line.find(marker) != std::string::npos) return true;
            } else if (processTable()[script->pid()].state == 'Z') {
                transcript += script->rest();
                return false;
            }
        }
        return false;
    }
    // Reads the output until the script has ended (within `seconds`); its exit status.
    int awaitEnd(int seconds) {
        const long long deadline = tvtest::steadyMillis() + seconds * 1000LL;
        while (tvtest::steadyMillis() < deadline && processTable()[script->pid()].state != 'Z') nextLine();
        std::string rest;
        const int status = script->finish(30, &rest);
        transcript += rest;
        return status;
    }
    // The first line of the transcript that begins with `head` ("" for none) and where.
    std::string lineOf(const std::string& head, size_t* where = nullptr) const {
        size_t at = transcript.compare(0, head.size(), head) == 0 ? 0 : transcript.find("\n" + head);
        if (at != std::string::npos && transcript.compare(at, head.size(), head) != 0) ++at;
        if (where) *where = at;
        return at == std::string::npos ? "" : transcript.substr(at, transcript.find('\n', at) - at);
    }
    // The run database's answer to `sql`, its first line ("" when it cannot be asked).
    std::string query(const std::string& sql) const {
        const char* given = std::getenv("DBPASSWD");
        std::string password = given ? given : tvtest::readText(kRun + "/dbpasswd");
        password = password.substr(0, password.find('\n'));
        const char* user = std::getenv("DBUSER");
        const tvtest::ProgramRun run =
            tvtest::runProgram({"/usr/bin/env", "PGPASSWORD=" + password, "/usr/bin/psql", "-X", "-A", "-t", "-U",
                                user && *user ? user : "telvora", "-d", kRunDb, "-c", sql});
        return run.status == 0 ? run.out.substr(0, run.out.find('\n')) : "";
    }
    // The other sessions on the run database ("" when it cannot be asked).
    std::string sessions() const {
        return query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
    }
    // cvpm's pid and port, as the script's line names them.
    std::pair<pid_t, std::string> cvpmOfTranscript() const {
        const std::string line = lineOf("== cvpm (pid ");
        if (line.empty()) return {0, ""};
        const size_t at = line.find("127.0.0.1:");
        return {std::atoi(line.c_str() + 13), at == std::string::npos ? "" : std::to_string(std::atoi(line.c_str() + at + 10))};
    }

    tvtest::PrivateCluster cluster;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::Child> script;
    std::string transcript;
};

class StartScript : public StartFixture<::testing::TestWithParam<Ending>> {};

TEST_P(StartScript, TheSystemEndsWithItsStarter) {
    startScript();
    ASSERT_TRUE(awaitLine("Ctrl-C stops cvpm and every service it runs.", 3000)) << transcript;
    // Everything up: cvpm's services, the script's helpers and job senders.
    const std::set<std::string> expected{"cvpm",      "dataserver", "qc",   "cvtm",   "sentry", "aggregator",
                                         "thresholdwatch", "snmptrapd", "sshd", "agjobs", "sajobs"};
    std::map<pid_t, std::string> before;
    ASSERT_TRUE(tvtest::eventually([&] {
        nextLine();
        before = runningBelow(::getpid());
        std::set<std::string> have;
        for (const auto& [pid, name] : before) have.insert(name);
        return std::includes(have.begin(), have.end(), expected.begin(), expected.end());
    }, 180000)) << listed(before) << "\n" << transcript;
    const std::string sessionsBefore = sessions();
    ASSERT_GT(std::atoi(sessionsBefore.c_str()), 0) << sessionsBefore;

    // The stand-in operations host lives in the run folder when its user can reach it, else
    // in a folder of this system's own (never the one shared folder of the temporary folder).
    const std::string hostLine = "== the stand-in operations host omp1 listens on ";
    const size_t at = transcript.find(hostLine);
    ASSERT_NE(at, std::string::npos) << transcript;
    const size_t folderAt = transcript.find("(folder ", at) + 8;
    const std::string folder = transcript.substr(folderAt, transcript.find(')', folderAt) - folderAt);
    if (hostUserReaches(kRun))
        EXPECT_EQ(folder, kRun + "/omp1");
    else
        EXPECT_NE(fs::path(folder).filename(), "telvora-start-omp1");

    const long long signalled = tvtest::steadyMillis();
    ASSERT_EQ(::kill(GetParam().group ? -script->pid() : script->pid(), GetParam().signal), 0);
    // Within 30 s nothing the start made runs on (the script included) and no session is
    // left on the run database; the cluster itself runs on, as after Ctrl-C.
    std::map<pid_t, std::string> left;
    const bool ended = tvtest::eventually([&] {
        nextLine();
        reapOrphans(script->pid());
        left = runningBelow(::getpid());
        return left.empty();
    }, 30000);
    EXPECT_TRUE(ended) << "running on: " << listed(left) << "\nbefore: " << listed(before) << "\n"
                       << transcript << script->rest();
    std::string sessionsLeft;
    const long long remaining = 30000 - (tvtest::steadyMillis() - signalled);
    EXPECT_TRUE(tvtest::eventually([&] { return (sessionsLeft = sessions()) == "0"; },
                                   static_cast<int>(std::max(remaining, 1000LL))))
        << "sessions left on " << kRunDb << ": " << sessionsLeft;
}

INSTANTIATE_TEST_SUITE_P(Endings, StartScript,
                         ::testing::Values(Ending{"HangUp", SIGHUP, false}, Ending{"KillOfTheScript", SIGKILL, false},
                                           Ending{"KillOfItsProcessGroup", SIGKILL, true}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// What a start may change, each as text: the report group's schedule switch, the alarms'
// trap receivers, the versions of the run database's functions (each file of db/schema and
// the sample's SQL replaces its functions), the trap log and its predecessor, the control
// folder, the stand-in host's sshd and cvpm (pid and start time), the names in the run
// folder, the ports and the build tree's build file (a configure writes it anew).
std::string fileIdentity(const std::string& path, bool withTimes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "absent";
    std::string out = std::to_string(st.st_ino);
    if (withTimes) out += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                          std::to_string(st.st_size);
    return out;
}
std::string processIdentity(pid_t pid) {
    return runs(pid) ? std::to_string(pid) + " started " + statField(pid, 22) : "none";
}

class SystemFromCheckout : public StartFixture<::testing::Test> {
  protected:
    std::map<std::string, std::string> state(pid_t cvpm) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(kRun)) names.insert(e.path().filename().string());
        std::string listing;
        for (const std::string& n : names) listing += n + " ";
        return {
            {"rg_schedule 20", query("SELECT ScheduleActive FROM rg_schedule WHERE Id = 20")},
            {"pm_sa_snmp_managers", query("SELECT string_agg(m::text, ';' ORDER BY m::text) FROM pm_sa_snmp_managers m")},
            {"functions", query("SELECT count(*) || ' ' || md5(string_agg(p.oid || ':' || p.xmin, ',' ORDER BY p.oid))"
                                " FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace"
                                " WHERE n.nspname NOT IN ('pg_catalog', 'information_schema')")},
            {"traps.log", fileIdentity(kRun + "/traps.log", false)},
            {"traps.log.1", fileIdentity(kRun + "/traps.log.1", true)},
            {"control", fileIdentity(kRun + "/control", true)},
            {"control/DatabaseTable.dat", fileIdentity(kRun + "/control/DatabaseTable.dat", true)},
            {"sshd", processIdentity(std::atoi(tvtest::readText(hostFolder() + "/run/sshd.pid").c_str()))},
            {"cvpm", processIdentity(cvpm)},
            {"run folder", listing},
            {"ports", tvtest::readText(kRun + "/ports")},
            {"build.ninja", fileIdentity((kRoot / "build/start/build.ninja").string(), true)},
        };
    }
    // The processes that hold the start lock open.
    static std::set<pid_t> lockHolders() {
        const fs::path lock = kRoot / "build/start/start.lock";
        std::set<pid_t> out;
        for (const auto& [pid, e] : processTable()) {
            std::error_code error;
            for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
                std::error_code unreadable;
                if (fs::read_symlink(fd.path(), unreadable) == lock) out.insert(pid);
            }
        }
        return out;
    }
    // The stand-in host's folder of this run (its user may not reach the run folder).
    std::string hostFolder() const {
        const std::string line = lineOf("== the stand-in operations host omp1 listens on ");
        const size_t at = line.find("(folder ");
        return at == std::string::npos ? "" : line.substr(at + 8, line.find(')', at) - at - 8);
    }
};

// A second start while one runs: it says which system runs and ends non-zero, having
// changed nothing (it used to switch the report group off, rotate the trap log, start a
// second snmptrapd and point the alarms at it, stop the running host's sshd, rewrite the
// control folder under the sentry and apply the schema again). The start's signals keep the
// dispositions the script was given (SIGPIPE and SIGXFSZ were left ignored), and only the
// script holds the start lock. Ctrl-C while the sample's studies run stops them on the
// stand-in host before the host goes: no stop command is left, and the next start's study
// job runs (it was refused as "already running"). When cvpm does not stop, the stop says
// what it killed and what is left, and ends non-zero (it said the services had stopped).
TEST_F(SystemFromCheckout, OneSystemPerCheckoutAndItsStop) {
    // The orphans of a killed cvpm see the test, their sub-reaper, as init.
    env.push_back(std::make_unique<tvtest::EnvVar>("CV_ZONE_INIT_PID", std::to_string(::getpid())));
    startScript();
    ASSERT_TRUE(awaitLine("Ctrl-C stops cvpm and every service it runs.", 3000)) << transcript;
    const auto [cvpm, pmPort] = cvpmOfTranscript();
    ASSERT_GT(cvpm, 0) << transcript;

    // Dispositions: the script was started with SIGPIPE and SIGXFSZ at their defaults.
    for (const auto& [sig, name] : std::vector<std::pair<int, const char*>>{{SIGPIPE, "SIGPIPE"}, {SIGXFSZ, "SIGXFSZ"}})
        EXPECT_FALSE(ignores(script->pid(), sig)) << "the script ignores " << name;
    // The services (cvpm's children; a Python wrapper of theirs ignores SIGXFSZ on its own).
    for (const auto& [pid, name] : proctable::childrenOf(cvpm)) EXPECT_FALSE(ignores(pid, SIGXFSZ)) << name << " ignores SIGXFSZ";
    EXPECT_FALSE(ignores(cvpm, SIGXFSZ)) << "cvpm ignores SIGXFSZ";
    EXPECT_EQ(lockHolders(), std::set<pid_t>{script->pid()});

    // The report group switched on, as the script does once its hour is loaded.
    ASSERT_EQ(query("UPDATE rg_schedule SET ScheduleActive = 'Y' WHERE Id = 20 RETURNING ScheduleActive"), "Y");
    const std::map<std::string, std::string> before = state(cvpm);
    ASSERT_NE(before.at("sshd"), "none");
    tvtest::ProgramOptions merged;
    merged.limitMillis = 120000;
    merged.mergeErr = true;
    const tvtest::ProgramRun second = tvtest::runProgram({SCRIPTS_DIR "/start"}, merged);
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_EQ(second.out, "== a system already runs from this checkout: scripts/start (pid " +
                              std::to_string(script->pid()) + "), cvpm on 127.0.0.1:" + pmPort + "; stop it first\n");
    const std::map<std::string, std::string> after = state(cvpm);
    for (const auto& [what, was] : before) EXPECT_EQ(after.at(what), was) << what;

    // Ctrl-C while the study job's HOM and PLM studies run (their stop commands stored).
    ASSERT_TRUE(tvtest::eventually([&] {
        nextLine();
        return query("SELECT count(DISTINCT task_id) FROM qsx_stopcommands") == "2";
    }, 120000)) << transcript;
    ASSERT_EQ(query("SELECT count(*) FROM task_status_history h JOIN active_job j ON j.job_id = h.job_id"
                    " WHERE j.job_type = 40 AND h.task_id IS NULL AND h.status_code IN (4, 5)"),
              "0")
        << "the study job ended before the stop";
    const std::string hostPid = tvtest::readText(hostFolder() + "/run/sshd.pid");
    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    EXPECT_EQ(awaitEnd(300), 0) << transcript;
    EXPECT_NE(lineOf("== cvpm and its services have stopped ("), "") << transcript;
    const std::string job1 = std::to_string(std::atoi(lineOf("== the sample's study job: job ").c_str() + 31));
    EXPECT_EQ(query("SELECT count(*) FROM qsx_stopcommands"), "0")
        << query("SELECT string_agg(task_id || ' ' || study_type, ', ') FROM qsx_stopcommands") << "\n"
        << transcript << tvtest::readText(kRun + "/zandor/rg/log/tm/cvtm-40-" + job1 + ".log");
    // The host went after the study program's stops, and snmptrapd's pid file with it.
    EXPECT_FALSE(fs::exists(kRun + "/snmptrapd/snmptrapd.pid"));
    EXPECT_FALSE(runs(std::atoi(hostPid.c_str())));

    // The next start: its study job runs, and a loaded hour's report group job with it.
    startScript();
    ASSERT_TRUE(awaitLine("== the sample's study job: job ", 3000)) << transcript;
    const std::string job = std::to_string(std::atoi(lineOf("== the sample's study job: job ").c_str() + 31));
    ASSERT_TRUE(awaitLine("Ctrl-C stops cvpm and every service it runs.", 600)) << transcript;
    const pid_t cvpm2 = cvpmOfTranscript().first;
    fs::copy_file(kRoot / "sample/MSC1.20040305101500.k9strip", kRun + "/incoming/MSC1.20040305101500.k9strip",
                  fs::copy_options::overwrite_existing);
    std::string final;
    ASSERT_TRUE(tvtest::eventually([&] {
        nextLine();
        final = query("SELECT status_code || '|' || message FROM task_status_history WHERE job_id = " + job +
                      " AND task_id IS NULL AND status_code IN (4, 5) ORDER BY recorded, ctid LIMIT 1");
        return !final.empty();
    }, 300000)) << transcript;
    EXPECT_EQ(final, "4|QSX group done.") << tvtest::readText(kRun + "/zandor/rg/log/tm/cvtm-40-" + job + ".log");

    // One block per watcher and job sender; the report group's job log is named, not shown
    // (its trace lines, "Tx<thread>|<time>|<function>|...", stay there).
    const std::string logHead = "== the report group's job log, with rgz's and the report engine's trace: ";
    ASSERT_TRUE(awaitLine("== the report group's job log", 600)) << transcript;
    EXPECT_NE(lineOf(logHead), "") << transcript;
    const auto finished = [&] {
        size_t n = 0;
        for (size_t at = transcript.find("Job Finished"); at != std::string::npos; at = transcript.find("Job Finished", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(tvtest::eventually([&] {
        nextLine();
        return transcript.find("\n== alarm job ") != std::string::npos &&
               transcript.find("\n== aggregating the day ") != std::string::npos && finished() >= 2;
    }, 120000)) << transcript;
    const std::string rglog = kRun + "/zandor/rg/log/tm/cvtm-4-" +
                              std::to_string(std::atoi(lineOf("== the sample's report group: job ").c_str() + 34)) + ".log";
    const std::string logText = tvtest::readText(rglog);
    EXPECT_EQ(lineOf(logHead), logHead + rglog + " (" + std::to_string(std::count(logText.begin(), logText.end(), '\n')) +
                                   " lines)");
    for (const auto& [head, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"== aggregating the day ", "   aggregator: "}, {"== alarm job ", "   "}}) {
        size_t at = 0;
        lineOf(head, &at);
        ASSERT_NE(at, std::string::npos) << head;
        // The job's lines right after its head, up to its end.
        std::istringstream rest(transcript.substr(transcript.find('\n', at) + 1));
        std::string l;
        for (int n = 0; std::getline(rest, l) && l.find("Job Finished") == std::string::npos; ++n)
            EXPECT_EQ(l.rfind(prefix, 0), 0u) << head << ": line " << n << " is another's: " << l << "\n" << transcript;
        EXPECT_NE(l.find("Job Finished"), std::string::npos) << head;
    }

    // cvpm stopped (SIGSTOP): it is killed after 90 s, and the stop says so and what is left.
    ASSERT_EQ(::kill(cvpm2, SIGSTOP), 0);
    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    EXPECT_EQ(awaitEnd(400), 1) << transcript;
    EXPECT_NE(lineOf("== cvpm did not stop within 90 s; killed cvpm (pid " + std::to_string(cvpm2) + ")"), "")
        << transcript;
    EXPECT_EQ(lineOf("== cvpm and its services have stopped"), "") << transcript;
    const std::string last = transcript.substr(transcript.rfind("\n== ") + 1);
    EXPECT_TRUE(last.rfind("== still running after the stop: ", 0) == 0 ||
                last.rfind("== nothing of cvpm's is left running after its kill (", 0) == 0)
        << last;

    // None of the report group job's trace lines reached the terminal, to its end.
    std::istringstream logLines(logText);
    int traceLines = 0;
    for (std::string l; std::getline(logLines, l);) {
        if (l.rfind("Tx", 0) != 0 || std::count(l.begin(), l.end(), '|') < 3) continue;
        ++traceLines;
        EXPECT_EQ(transcript.find(l), std::string::npos) << "shown: " << l;
    }
    EXPECT_GT(traceLines, 0) << rglog << ":\n" << logText;
}

// A service cvpm cannot start is named with cvpm's reason where the start stands, before the
// operator's commands, and only what runs is announced: with a foreign data server on fx's
// port (which cvpm refuses at once; a foreign listener on rs's port makes rs fail only once
// its process has ended, and the task manager may start before), fx and with it the task
// manager do not start, and no study job is queued or announced, nor the report group (the
// script named only "failed: (tm)", announced both, and the queued study job ran at the
// next start beside that start's own).
TEST_F(SystemFromCheckout, AServiceCvpmCannotStartIsNamedWithItsReason) {
    // The run's ports (kept in the run folder): fx's is taken by a data server of the test's.
    std::string ports = tvtest::readText(kRun + "/ports");
    if (ports.find("FX_DS_PORT=") == std::string::npos) {
        fs::create_directories(kRun);
        ports.clear();
        for (const char* name : {"FX_DS_PORT", "RS_DS_PORT", "PM_PORT", "FX_EVENT_PORT"})
            ports += std::string(name) + "=" + std::to_string(tvtest::freeTcpPort()) + "\n";
        ASSERT_TRUE(tvtest::writeText(kRun + "/ports", ports));
    }
    const std::string fxPort = std::to_string(std::atoi(ports.c_str() + ports.find("FX_DS_PORT=") + 11));
    tvtest::PythonPeer foreign((kRoot / "services/procmgr/tests/ds_peer.py").string(), {fxPort, "healthy", ""});
    ASSERT_TRUE(tvtest::eventually([&] { return listened(std::stoi(fxPort)); }, 30000)) << foreign.rest();

    startScript();
    ASSERT_TRUE(awaitLine("Ctrl-C stops cvpm and every service it runs.", 3000)) << transcript;
    const auto [cvpm, pmPort] = cvpmOfTranscript();
    // cvpm's own reason, from its status table.
    const std::string table =
        tvtest::runProgram({(kRoot / "build/start/bin/pmlink").string(), "-service", pmPort, "-once", "-watch"}).out;
    const size_t row = table.find("\n      tm |");
    ASSERT_NE(row, std::string::npos) << table;
    std::vector<std::string> fields;
    std::istringstream cells(table.substr(row + 1, table.find('\n', row + 1) - row - 1));
    for (std::string f; std::getline(cells, f, '|');) {
        f.erase(f.find_last_not_of(' ') + 1);
        f.erase(0, f.find_first_not_of(' '));
        fields.push_back(f);
    }
    ASSERT_EQ(fields.size(), 5u) << table;
    EXPECT_EQ(fields[3], "failed") << table;
    ASSERT_FALSE(fields[4].empty()) << table;

    size_t head = 0, reason = 0, idle = 0, clients = 0, ag = 0;
    lineOf("== cvpm could not start these services (", &head);
    lineOf("     tm (cvtm): " + fields[4], &reason);
    lineOf("== the task manager (tm) does not run: ", &idle);
    lineOf("== the aggregator (ag) ", &ag);
    lineOf("== the operator's clients (another shell):", &clients);
    ASSERT_NE(clients, std::string::npos) << transcript;
    EXPECT_LT(head, reason) << transcript;
    EXPECT_LT(reason, clients) << transcript;
    EXPECT_LT(idle, clients) << transcript;
    EXPECT_LT(ag, clients) << "the aggregator's line after the operator's commands\n" << transcript;
    EXPECT_EQ(transcript.find("== the sample's study job"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("== the sample's report group"), std::string::npos) << transcript;
    EXPECT_EQ(query("SELECT count(*) FROM active_job WHERE job_type = 40"), "0");

    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    EXPECT_EQ(awaitEnd(300), 0) << transcript;
}

// The stop signals a helper only while it runs as the script started it: scripts/lifeline
// (and the script's stop, through the same scripts/sameprocess.py) over two real processes
// that hold SIGTERM blocked, so that a signal sent stays pending where the test sees it: one
// recorded with its own start time, one with another (as when its pid was taken again).
TEST(StopSignals, OnlyWhatStillRunsAsStarted) {
    const char* holder = "import signal, sys, time\n"
                         "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})\n"
                         "print('ready', flush=True)\n"
                         "time.sleep(600)\n";
    const auto pending = [](pid_t pid) {
        const std::string status = tvtest::readText("/proc/" + std::to_string(pid) + "/status");
        unsigned long long mask = 0;
        for (const char* key : {"\nSigPnd:", "\nShdPnd:"}) {
            const size_t at = status.find(key);
            if (at != std::string::npos) mask |= std::stoull(status.substr(at + 8), nullptr, 16);
        }
        return ((mask >> (SIGTERM - 1)) & 1) != 0;
    };
    tvtest::ScratchDir dir;
    for (const bool lifeline : {false, true}) {
        SCOPED_TRACE(lifeline ? "scripts/lifeline" : "scripts/sameprocess.py signal");
        tvtest::Child same({tvtest::python3(), "-c", holder}), other({tvtest::python3(), "-c", holder});
        ASSERT_EQ(same.readLine(30), "ready");
        ASSERT_EQ(other.readLine(30), "ready");
        const std::string started = statField(same.pid(), 22);
        const std::string wrong = std::to_string(std::stoull(statField(other.pid(), 22)) + 1);
        ASSERT_FALSE(started.empty());
        if (lifeline) {
            // The list of a script that has ended (no process has pid 0), one helper each;
            // the lifeline kills a helper that did not end on SIGTERM after 10 s.
            const std::string list = dir.file("list");
            ASSERT_TRUE(tvtest::writeText(list, "helper " + std::to_string(same.pid()) + " " + started + "\nhelper " +
                                                    std::to_string(other.pid()) + " " + wrong + "\n"));
            tvtest::Child run({SCRIPTS_DIR "/lifeline", "0", list});
            EXPECT_TRUE(tvtest::eventually([&] { return pending(same.pid()); }, 30000));
            EXPECT_FALSE(pending(other.pid()));
            EXPECT_EQ(run.finish(60, nullptr), 0);
            EXPECT_TRUE(tvtest::eventually([&] { return ::waitpid(same.pid(), nullptr, WNOHANG) == same.pid(); }, 30000))
                << "not killed after the SIGTERM it did not take";
        } else {
            const tvtest::ProgramRun run =
                tvtest::runProgram({tvtest::python3(), SCRIPTS_DIR "/sameprocess.py", "signal", "TERM",
                                    std::to_string(same.pid()) + ":" + started, std::to_string(other.pid()) + ":" + wrong});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(pending(same.pid()));
        }
        // The other runs on, never signalled.
        EXPECT_EQ(::waitpid(other.pid(), nullptr, WNOHANG), 0);
        EXPECT_FALSE(pending(other.pid()));
        ::kill(other.pid(), SIGKILL);
        if (!lifeline) ::kill(same.pid(), SIGKILL);
    }
}

// The host's folder of a run folder (scripts/opshost-standin folder, which scripts/start
// asks, with scripts/ first on PATH): the run folder's omp1 when the host's user reaches the
// run folder, else a folder of that run folder's own; with two systems' folders apart, the
// second host's start leaves the first host running.
TEST(StandInHost, EachRunFolderHasAHostOfItsOwn) {
    tvtest::ScratchDir scratch;
    ::chmod(scratch.path().c_str(), 0755);
    // A `test` program first on PATH, as scripts/test is for scripts/start: it must not decide.
    fs::create_directories(scratch.file("bin"));
    scratch.write("bin/test", "#!/bin/sh\nexit 1\n");
    ::chmod(scratch.file("bin/test").c_str(), 0755);
    // The host's user reaches "open" but not, under root, "closed" (mode 0700).
    for (const char* sub : {"tmp", "open/run", "closed/a/run", "closed/b/run"}) fs::create_directories(scratch.file(sub));
    for (const char* sub : {"tmp", "open", "open/run"}) ::chmod(scratch.file(sub).c_str(), 0755);
    ::chmod(scratch.file("closed").c_str(), 0700);
    const std::string standin = SCRIPTS_DIR "/opshost-standin";
    auto folderOf = [&](const std::string& run) {
        const tvtest::ProgramRun r = tvtest::runProgram(
            {"/usr/bin/env", "PATH=" + scratch.file("bin") + ":" + SCRIPTS_DIR + ":/usr/sbin:/usr/bin:/sbin:/bin",
             "TMPDIR=" + scratch.file("tmp"), standin, "folder", run});
        EXPECT_EQ(r.status, 0) << run << ": " << r.err;
        return r.out.substr(0, r.out.find('\n'));
    };
    std::map<std::string, std::string> folders;
    for (const char* sub : {"open/run", "closed/a/run", "closed/b/run"}) {
        const std::string run = scratch.file(sub);
        const std::string folder = folderOf(run);
        SCOPED_TRACE(run + " -> " + folder);
        if (hostUserReaches(run)) {
            EXPECT_EQ(folder, run + "/omp1");
        } else {
            EXPECT_EQ(fs::path(folder).parent_path(), fs::path(scratch.file("tmp")));
            EXPECT_NE(fs::path(folder).filename(), "telvora-start-omp1");
        }
        // The same run folder gets the same folder again.
        EXPECT_EQ(folderOf(run), folder);
        folders[sub] = folder;
    }
    ASSERT_NE(folders["closed/a/run"], folders["closed/b/run"]);

    // Both systems' hosts: the second start leaves the first's sshd running.
    struct Hosts {
        std::string standin;
        std::vector<std::string> folders;
        ~Hosts() {
            for (const std::string& f : folders) tvtest::runProgram({standin, "stop", f});
        }
    } hosts{standin, {}};
    auto sshdOf = [](const std::string& folder) {
        return std::atoi(tvtest::readText(folder + "/run/sshd.pid").c_str());
    };
    for (const char* sub : {"closed/a/run", "closed/b/run"}) {
        hosts.folders.push_back(folders[sub]);
        const tvtest::ProgramRun started = tvtest::runProgram({standin, "start", folders[sub]});
        ASSERT_EQ(started.status, 0) << started.out << started.err;
    }
    const pid_t first = sshdOf(folders["closed/a/run"]), second = sshdOf(folders["closed/b/run"]);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(::kill(first, 0), 0) << "the first system's host was stopped by the second's start";
    EXPECT_EQ(::kill(second, 0), 0);
}

}  // namespace
