// The real scripts/start as a user runs it, over a cluster of the test's own: the whole
// system (cvpm and its services, snmptrapd, the stand-in operations host's sshd, the job
// senders and the script's watchers) ends with its starter, whether the script is hung up
// or killed alone or with its whole process group; one system runs per checkout, a second
// start changes nothing; the stop ends the running studies on the stand-in host first and
// says what it had to kill, and no line of the start's comes after its first; a service cvpm
// cannot start is named with its reason. The test
// is the sub-reaper of everything the script starts, so what runs on is found below the
// test's own process. The script builds its own Release tree build/start first (minutes on
// a cold compiler cache). Beside it, the stand-in host's folder of a run folder, as
// scripts/opshost-standin gives it, and the stop's signals over real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proctable.h"
#include "startfixture.h"
#include "testing/peer.h"
#include "testing/privatecluster.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace fs = std::filesystem;

namespace {

using proctable::processTable;
using starttest::kRoot;
using starttest::kRun;
using starttest::kRunDb;
using starttest::listed;
using starttest::programOf;
using starttest::reapOrphans;
using starttest::runningBelow;
using starttest::runs;
using starttest::StartFixture;
using starttest::statField;

// Process `pid` made deaf to every signal but SIGKILL while it lives: its tracer (a thread of
// the test) drops each signal sent to it, so that it ignores whatever a stop sends.
class SignalSink {
  public:
    explicit SignalSink(pid_t pid) : _pid(pid) {
        std::promise<bool> seized;
        std::future<bool> result = seized.get_future();
        // The tracer is the thread that seized the process: it alone may resume it.
        _tracer = std::thread([this, seized = std::move(seized)]() mutable {
            const bool ok = ::ptrace(PTRACE_SEIZE, _pid, nullptr, nullptr) == 0;
            seized.set_value(ok);
            if (!ok) return;
            for (;;) {
                int status = 0;
                const pid_t got = ::waitpid(_pid, &status, __WALL);
                if (got < 0 && errno == EINTR) continue;
                if (got != _pid || WIFEXITED(status) || WIFSIGNALED(status)) return;
                if (WIFSTOPPED(status)) ::ptrace(PTRACE_CONT, _pid, nullptr, nullptr);
            }
        });
        _seized = result.get();
    }
    ~SignalSink() {
        ::kill(_pid, SIGKILL);
        _tracer.join();
    }
    bool seized() const { return _seized; }

  private:
    pid_t _pid;
    bool _seized = false;
    std::thread _tracer;
};

// Whether the host's user (postgres under root, else the caller) can reach `folder`; the
// test's own check, with the system's test program.
bool hostUserReaches(const std::string& folder) {
    if (::geteuid() != 0) return true;
    return tvtest::runProgram({"/usr/sbin/runuser", "-u", "postgres", "--", "/usr/bin/test", "-x", folder}).status == 0;
}

// How the script ends: a hang-up (the terminal closed), or SIGKILL of the script alone or of
// its whole process group (as a machine stops a run).
struct Ending {
    const char* name;
    int signal;
    bool group;
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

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
    }, 180000)) << missing(expected, before) << "\n" << listed(before) << "\n" << transcript;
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
    // Within the stop's bounds nothing the start made runs on (the script included) and no
    // session is left on the run database; the cluster itself runs on, as after Ctrl-C. A
    // study task that the study stop did not reach yet (its job just begun) gets qsx's own
    // bounded end (30 s) under the task manager's stop, before the other services stop.
    constexpr long long kStopMillis = 120000;
    std::map<pid_t, std::string> left;
    const bool ended = tvtest::eventually([&] {
        nextLine();
        reapOrphans(script->pid());
        left = runningBelow(::getpid());
        return left.empty();
    }, kStopMillis);
    EXPECT_TRUE(ended) << "running on: " << listed(left) << "\nbefore: " << listed(before) << "\n"
                       << transcript << script->rest();
    std::string sessionsLeft;
    const long long remaining = kStopMillis - (tvtest::steadyMillis() - signalled);
    EXPECT_TRUE(tvtest::eventually([&] { return (sessionsLeft = sessions()) == "0"; },
                                   static_cast<int>(std::max(remaining, 1000LL))))
        << "sessions left on " << kRunDb << ": " << sessionsLeft;
}

INSTANTIATE_TEST_SUITE_P(Endings, StartScript,
                         ::testing::Values(Ending{"HangUp", SIGHUP, false}, Ending{"KillOfTheScript", SIGKILL, false},
                                           Ending{"KillOfItsProcessGroup", SIGKILL, true}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

class SystemFromCheckout : public StartFixture<::testing::Test> {};

// A second start while one runs: it says which system runs and ends non-zero, having
// changed nothing (it used to switch the report group off, rotate the trap log, start a
// second snmptrapd and point the alarms at it, stop the running host's sshd, rewrite the
// control folder under the sentry and apply the schema again). The start's signals keep the
// dispositions the script was given (SIGPIPE and SIGXFSZ were left ignored), and only the
// script and its lifeline hold the start lock. Ctrl-C while the sample's studies run stops
// them on the stand-in host before the host goes: no stop command is left, and the next
// start's study job runs (it was refused as "already running"); a helper that does not end
// on the stop's SIGTERM is killed after 10 s and the stop names it in its own words (the
// shell printed its job notice, "scripts/start: line N: PID Killed ..."). When cvpm does
// not stop, the stop says what it killed and what is left, and ends non-zero (it said the
// services had stopped). Each phase is named, so that a failure says which promise broke.
TEST_F(SystemFromCheckout, OneSystemPerCheckoutAndItsStop) {
    // The orphans of a killed cvpm see the test, their sub-reaper, as init.
    env.push_back(std::make_unique<tvtest::EnvVar>("CV_ZONE_INIT_PID", std::to_string(::getpid())));
    startScript();
    ASSERT_TRUE(awaitLine("Ctrl-C stops cvpm and every service it runs.", 3000)) << transcript;
    const auto [cvpm, pmPort] = cvpmOfTranscript();
    ASSERT_GT(cvpm, 0) << transcript;

    {
        SCOPED_TRACE("the start's signals keep their dispositions; the script and its lifeline hold the lock");
        // The script was started with SIGPIPE and SIGXFSZ at their defaults.
        for (const auto& [sig, name] : std::vector<std::pair<int, const char*>>{{SIGPIPE, "SIGPIPE"}, {SIGXFSZ, "SIGXFSZ"}})
            EXPECT_FALSE(ignores(script->pid(), sig)) << "the script ignores " << name;
        // The services (cvpm's children; a Python wrapper of theirs ignores SIGXFSZ on its own).
        for (const auto& [pid, name] : proctable::childrenOf(cvpm))
            EXPECT_FALSE(ignores(pid, SIGXFSZ)) << name << " ignores SIGXFSZ";
        EXPECT_FALSE(ignores(cvpm, SIGXFSZ)) << "cvpm ignores SIGXFSZ";
        std::set<pid_t> holders = lockHolders();
        EXPECT_EQ(holders.erase(script->pid()), 1u) << "the script does not hold the lock";
        ASSERT_EQ(holders.size(), 1u) << "the lock's holders besides the script: " << holders.size();
        const pid_t lifeline = *holders.begin();
        EXPECT_EQ(programOf(lifeline, proctable::processTable()[lifeline].comm), "lifeline");
        EXPECT_EQ(proctable::processTable()[lifeline].ppid, script->pid());
    }

    {
        SCOPED_TRACE("a second start says which system runs and changes nothing");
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
    }

    {
        SCOPED_TRACE("Ctrl-C while the studies run stops them on the host first; a helper that ignores the stop is "
                     "killed and named");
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
        // The alarm jobs' sender made deaf to the stop's signals: a helper that ignores the stop.
        pid_t sajobs = 0;
        for (const auto& [pid, name] : runningBelow(script->pid()))
            if (name == "sajobs") sajobs = pid;
        ASSERT_GT(sajobs, 0) << listed(runningBelow(script->pid()));
        const SignalSink deaf(sajobs);
        ASSERT_TRUE(deaf.seized()) << "ptrace: " << std::strerror(errno);
        ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
        EXPECT_EQ(awaitEnd(300), 0) << transcript;
        EXPECT_NE(lineOf("== cvpm and its services have stopped ("), "") << transcript;
        EXPECT_NE(lineOf("== sajobs (pid " + std::to_string(sajobs) +
                         "), a helper of the start, did not end within 10 s of the stop's SIGTERM: killed it"),
                  "")
            << transcript;
        EXPECT_EQ(transcript.find(" Killed "), std::string::npos) << "the shell's job notice\n" << transcript;
        EXPECT_FALSE(runs(sajobs));
        const std::string job1 = std::to_string(std::atoi(lineOf("== the sample's study job: job ").c_str() + 31));
        EXPECT_EQ(query("SELECT count(*) FROM qsx_stopcommands"), "0")
            << query("SELECT string_agg(task_id || ' ' || study_type, ', ') FROM qsx_stopcommands") << "\n"
            << transcript << tvtest::readText(kRun + "/zandor/rg/log/tm/cvtm-40-" + job1 + ".log");
        // The host went after the study program's stops, and snmptrapd's pid file with it.
        EXPECT_FALSE(fs::exists(kRun + "/snmptrapd/snmptrapd.pid"));
        EXPECT_FALSE(runs(std::atoi(hostPid.c_str())));
    }

    // The next start: its study job runs, and a loaded hour's report group job with it.
    startScript();
    std::string rglog, logText;
    pid_t cvpm2 = 0;
    {
        SCOPED_TRACE("the next start's study job runs");
        ASSERT_TRUE(awaitLine("== the sample's study job: job ", 3000)) << transcript;
        const std::string job = std::to_string(std::atoi(lineOf("== the sample's study job: job ").c_str() + 31));
        ASSERT_TRUE(awaitLine("Ctrl-C stops cvpm and every service it runs.", 600)) << transcript;
        cvpm2 = cvpmOfTranscript().first;
        fs::copy_file(kRoot / "sample/MSC1.20040305101500.k9strip", kRun + "/incoming/MSC1.20040305101500.k9strip",
                      fs::copy_options::overwrite_existing);
        const std::string final = studyJobEnd(job, 300000);
        ASSERT_NE(final, "") << transcript;
        EXPECT_EQ(final, "4|QSX group done.") << tvtest::readText(kRun + "/zandor/rg/log/tm/cvtm-40-" + job + ".log");
    }

    {
        SCOPED_TRACE("one block per watcher and job sender; the report group's job log is named, not shown");
        // Its trace lines, "Tx<thread>|<time>|<function>|...", stay there.
        const std::string logHead = "== the report group's job log, with rgz's and the report engine's trace: ";
        ASSERT_TRUE(awaitLine("== the report group's job log", 600)) << transcript;
        EXPECT_NE(lineOf(logHead), "") << transcript;
        const auto finished = [&] {
            size_t n = 0;
            for (size_t at = transcript.find("Job Finished"); at != std::string::npos;
                 at = transcript.find("Job Finished", at + 1))
                ++n;
            return n;
        };
        ASSERT_TRUE(tvtest::eventually([&] {
            nextLine();
            return transcript.find("\n== alarm job ") != std::string::npos &&
                   transcript.find("\n== aggregating the day ") != std::string::npos && finished() >= 2;
        }, 120000)) << transcript;
        rglog = kRun + "/zandor/rg/log/tm/cvtm-4-" +
                std::to_string(std::atoi(lineOf("== the sample's report group: job ").c_str() + 34)) + ".log";
        logText = tvtest::readText(rglog);
        EXPECT_EQ(lineOf(logHead),
                  logHead + rglog + " (" + std::to_string(std::count(logText.begin(), logText.end(), '\n')) + " lines)");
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
    }

    {
        SCOPED_TRACE("a cvpm that does not stop is killed after 90 s, and the stop says so and what is left");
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
        EXPECT_EQ(transcript.find(" Killed "), std::string::npos) << "the shell's job notice\n" << transcript;
    }

    {
        SCOPED_TRACE("none of the report group job's trace lines reached the terminal");
        std::istringstream logLines(logText);
        int traceLines = 0;
        for (std::string l; std::getline(logLines, l);) {
            if (l.rfind("Tx", 0) != 0 || std::count(l.begin(), l.end(), '|') < 3) continue;
            ++traceLines;
            EXPECT_EQ(transcript.find(l), std::string::npos) << "shown: " << l;
        }
        EXPECT_GT(traceLines, 0) << rglog << ":\n" << logText;
    }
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
    lineOf("   tm (cvtm): " + fields[4], &reason);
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

// Once the stop has begun, no line of the start's helpers follows its first line, in the
// terminal or in the run folder's log: here the alarm jobs' sender is held in a job (the
// engine stopped by the test) when Ctrl-C comes, and its shell, which ends on SIGTERM through
// a trap, reported the job the stop's SIGTERM ended ("Terminated") after the stop's first
// line.
TEST_F(SystemFromCheckout, NoLineOfTheStartFollowsTheStopsFirstLine) {
    // No log of an earlier start.
    std::error_code ignored;
    fs::remove(kRun + "/start.log", ignored);
    startScript();
    ASSERT_TRUE(awaitLine("Ctrl-C stops cvpm and every service it runs.", 3000)) << transcript;
    const pid_t cvpm = cvpmOfTranscript().first;
    ASSERT_GT(cvpm, 0) << transcript;
    pid_t engine = 0;
    for (const auto& [pid, name] : runningBelow(cvpm))
        if (name == "thresholdwatch") engine = pid;
    ASSERT_GT(engine, 0) << listed(runningBelow(cvpm));
    ASSERT_EQ(::kill(engine, SIGSTOP), 0);
    struct Resumed {
        pid_t pid;
        ~Resumed() { ::kill(pid, SIGCONT); }
    } resumed{engine};
    fs::copy_file(kRoot / "sample/MSC1.20040305101500.k9strip", kRun + "/incoming/MSC1.20040305101500.k9strip",
                  fs::copy_options::overwrite_existing);
    // The sender's job under way: agsend waits for the stopped engine's answer.
    pid_t sajobs = 0;
    ASSERT_TRUE(tvtest::eventually([&] {
        nextLine();
        bool sending = false;
        for (const auto& [pid, name] : runningBelow(script->pid())) {
            if (name == "sajobs") sajobs = pid;
            if (name == "agsend") sending = true;
        }
        return sajobs > 0 && sending;
    }, 300000)) << listed(runningBelow(script->pid())) << "\n" << transcript;

    const std::string first = "\n== stopping cvpm and its services\n";
    ASSERT_EQ(::kill(script->pid(), SIGINT), 0);
    ASSERT_TRUE(awaitLine("== stopping cvpm and its services", 120)) << transcript;
    ::kill(engine, SIGCONT);
    EXPECT_EQ(awaitEnd(300), 0) << transcript;
    EXPECT_FALSE(runs(sajobs));
    // After the stop's first line, only the stop's own lines ("== ...").
    const std::string log = tvtest::readText(kRun + "/start.log");
    for (const auto& [where, text] : std::vector<std::pair<std::string, std::string>>{{"terminal", transcript},
                                                                                      {"start.log", log}}) {
        SCOPED_TRACE(where);
        const size_t at = text.find(first);
        ASSERT_NE(at, std::string::npos) << text;
        std::istringstream after(text.substr(at + first.size()));
        for (std::string line; std::getline(after, line);)
            EXPECT_EQ(line.rfind("== ", 0), 0u) << "a line of the start after the stop's first: " << line << "\n" << text;
        EXPECT_NE(text.find("\n== cvpm and its services have stopped (", at), std::string::npos) << text;
    }
}

// The stop signals only what the start began, and only while it runs as started: the
// lifeline records a process only when it started no earlier than the script (here a
// stand-in script that starts one holder itself and names another, a child of the test's
// started before it), reading its start time itself, and kills a helper that did not end on
// SIGTERM after 10 s, naming it;
// scripts/sameprocess.py signals a recorded process only with its own start time (another, as
// when its pid was taken again, is left alone). The holders keep SIGTERM blocked, so that a signal
// sent stays pending where the test sees it.
TEST(StopSignals, OnlyWhatTheStartBeganAndStillRunsAsStarted) {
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
    {
        SCOPED_TRACE("scripts/sameprocess.py: a process signalled as recorded");
        tvtest::Child same({tvtest::python3(), "-c", holder}), other({tvtest::python3(), "-c", holder});
        ASSERT_EQ(same.readLine(30), "ready");
        ASSERT_EQ(other.readLine(30), "ready");
        const std::string started = statField(same.pid(), 22);
        const std::string wrong = std::to_string(std::stoull(statField(other.pid(), 22)) + 1);
        ASSERT_FALSE(started.empty());
        // The module as the lifeline calls it: each process as recorded, with its start time.
        const tvtest::ProgramRun run = tvtest::runProgram(
            {tvtest::python3(), "-c",
             "import signal, sys\nsys.dont_write_bytecode = True\nsys.path.insert(0, sys.argv[1])\n"
             "import sameprocess\n"
             "for entry in sys.argv[2:]:\n"
             "    pid, started = entry.split(':')\n"
             "    sameprocess.Process(int(pid), started).signal(signal.SIGTERM)\n",
             SCRIPTS_DIR, std::to_string(same.pid()) + ":" + started, std::to_string(other.pid()) + ":" + wrong});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(pending(same.pid()));
        EXPECT_EQ(::waitpid(other.pid(), nullptr, WNOHANG), 0);
        EXPECT_FALSE(pending(other.pid()));
        ::kill(other.pid(), SIGKILL);
        ::kill(same.pid(), SIGKILL);
    }
    {
        SCOPED_TRACE("scripts/lifeline");
        tvtest::Child other({tvtest::python3(), "-c", holder});
        ASSERT_EQ(other.readLine(30), "ready");
        // The stand-in script: its own holder, the lifeline (as scripts/start starts it), one
        // list line for each holder, then its stop, whose verdict it prints.
        const char* standIn = "import os, subprocess, sys\n"
                              "listfile, lock, other, lifeline, holder = sys.argv[1:6]\n"
                              "same = subprocess.Popen([sys.executable, '-c', holder], stdout=subprocess.PIPE)\n"
                              "same.stdout.readline()\n"
                              "open(listfile, 'w').close()\n"
                              "owner = subprocess.Popen([lifeline, str(os.getpid()), listfile, lock],\n"
                              "                         start_new_session=True)\n"
                              "print(same.pid, flush=True)\n"
                              "with open(listfile, 'a') as f:\n"
                              "    f.write('helper\\t%d\\nhelper\\t%s\\nstop\\n' % (same.pid, other))\n"
                              "print('verdict', owner.wait(), flush=True)\n";
        tvtest::Child standin({tvtest::python3(), "-c", standIn, dir.file("list"), dir.file("start.lock"),
                               std::to_string(other.pid()), SCRIPTS_DIR "/lifeline", holder});
        const std::string first = standin.readLine(30);
        ASSERT_FALSE(first.empty());
        const pid_t same = std::stoi(first);
        const std::string name = tvtest::readText("/proc/" + std::to_string(same) + "/comm");
        EXPECT_TRUE(tvtest::eventually([&] { return pending(same); }, 30000));
        EXPECT_FALSE(pending(other.pid()));
        std::string out;
        EXPECT_EQ(standin.finish(60, &out), 0);
        EXPECT_NE(out.find("== " + name.substr(0, name.find('\n')) + " (pid " + std::to_string(same) +
                           "), a helper of the start, did not end within 10 s of the stop's SIGTERM: killed it\n"),
                  std::string::npos)
            << out;
        // No cvpm was begun: the stop's verdict is 1.
        EXPECT_NE(out.find("== the start was stopped before cvpm ran; nothing it began runs any more\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("verdict 1\n"), std::string::npos) << out;
        EXPECT_FALSE(runs(same));
        // The other runs on, never signalled.
        EXPECT_EQ(::waitpid(other.pid(), nullptr, WNOHANG), 0);
        EXPECT_FALSE(pending(other.pid()));
        ::kill(other.pid(), SIGKILL);
    }
}

// A helper that goes on beginning processes while the stop runs (here one that ignores
// SIGTERM and starts a sleep every 50 ms) leaves none of them running: the lifeline stops the
// helpers' whole tree before it signals it, and kills what the helper began during its grace
// (those begun after the lifeline had read what ran below the helper ran on).
TEST(StopSignals, AHelperThatGoesOnBeginningProcessesLeavesNoneRunning) {
    tvtest::ScratchDir dir;
    const std::string marker = "3" + std::to_string(::getpid());
    const auto sleepers = [&] {
        std::set<pid_t> out;
        for (const auto& [pid, e] : processTable()) {
            if (e.state == 'Z' || e.comm != "sleep") continue;
            if (tvtest::readText("/proc/" + std::to_string(pid) + "/cmdline") == "sleep" + std::string(1, '\0') +
                                                                                      marker + std::string(1, '\0'))
                out.insert(pid);
        }
        return out;
    };
    const char* standIn = "import os, subprocess, sys, time\n"
                          "listfile, lock, lifeline, marker = sys.argv[1:5]\n"
                          "helper = subprocess.Popen(['bash', '-c', \"trap '' TERM; while :; do sleep $0 & sleep 0.05; done\","
                          " marker],\n"
                          "                          stdout=subprocess.DEVNULL)\n"
                          "open(listfile, 'w').close()\n"
                          "owner = subprocess.Popen([lifeline, str(os.getpid()), listfile, lock],\n"
                          "                         start_new_session=True)\n"
                          "with open(listfile, 'a') as f:\n"
                          "    f.write('helper\\t%d\\n' % helper.pid)\n"
                          "def children(pid):\n"
                          "    out = []\n"
                          "    for p in filter(str.isdigit, os.listdir('/proc')):\n"
                          "        try:\n"
                          "            if open('/proc/%s/stat' % p).read().rsplit(')', 1)[1].split()[1] == str(pid):\n"
                          "                out.append(p)\n"
                          "        except (OSError, IndexError):\n"
                          "            pass\n"
                          "    return out\n"
                          "while len(children(helper.pid)) < 3:\n"
                          "    time.sleep(0.01)\n"
                          "with open(listfile, 'a') as f:\n"
                          "    f.write('stop\\n')\n"
                          "print('verdict', owner.wait(), flush=True)\n";
    tvtest::Child standin(
        {tvtest::python3(), "-c", standIn, dir.file("list"), dir.file("start.lock"), SCRIPTS_DIR "/lifeline", marker});
    std::string out;
    EXPECT_EQ(standin.finish(90, &out), 0);
    EXPECT_NE(out.find("), a helper of the start, did not end within 10 s of the stop's SIGTERM: killed it\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("verdict 1\n"), std::string::npos) << out;
    std::set<pid_t> left;
    EXPECT_TRUE(tvtest::eventually([&] {
        left = sleepers();
        return left.empty();
    }, 10000)) << left.size() << " sleeps of the helper run on\n" << out;
    for (const pid_t pid : sleepers()) ::kill(pid, SIGKILL);
}

// The real lifeline over a list the test writes itself, the test standing for the script.
// Each open of the list by the lifeline is one of its readings (inotify): after two of them
// since a line was written, the lifeline has read and recorded that line.
class Lifeline {
  public:
    Lifeline() : _list(_dir.file("list")), _watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        tvtest::writeText(_list, "");
        ::inotify_add_watch(_watch, _list.c_str(), IN_OPEN);
    }
    ~Lifeline() { ::close(_watch); }
    void start() {
        _run = std::make_unique<tvtest::Child>(std::vector<std::string>{
            SCRIPTS_DIR "/lifeline", std::to_string(::getpid()), _list, _dir.file("start.lock")});
    }
    // Appends `line` (and its newline) to the list.
    void add(const std::string& line) {
        std::FILE* f = std::fopen(_list.c_str(), "a");
        ASSERT_NE(f, nullptr);
        const std::string whole = line + "\n";
        std::fwrite(whole.data(), 1, whole.size(), f);
        std::fclose(f);
    }
    const std::string& list() const { return _list; }
    // Waits until the lifeline has read what the list holds.
    bool awaitRead() {
        int opens = 0;
        return tvtest::eventually([&] {
            alignas(inotify_event) char buffer[4096];
            for (ssize_t n; (n = ::read(_watch, buffer, sizeof buffer)) > 0;)
                for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                    ++opens;
            return opens >= 2;
        }, 30000);
    }
    // The stop: the lifeline's output to its end, and its verdict.
    int stop(std::string* out) {
        add("stop");
        return _run->finish(200, out);
    }

  private:
    tvtest::ScratchDir _dir;
    std::string _list;
    int _watch;
    std::unique_ptr<tvtest::Child> _run;
};

// The stop's first line names cvpm only once cvpm was begun: a stop before (during the
// build) said "stopping cvpm and its services", then that the start was stopped before cvpm ran.
TEST(StopSignals, TheStopsFirstLineNamesCvpmOnlyOnceItWasBegun) {
    struct Case {
        const char* kind;
        const char* first;
        const char* last;
    };
    for (const Case& c :
         {Case{"helper", "\n== stopping what the start began\n",
               "== the start was stopped before cvpm ran; nothing it began runs any more\n"},
          Case{"cvpm", "\n== stopping cvpm and its services\n", "== cvpm and its services have stopped\n"}}) {
        SCOPED_TRACE(c.kind);
        Lifeline lifeline;
        tvtest::Child listed({"/bin/sleep", "1000"});
        lifeline.add(std::string(c.kind) + "\t" + std::to_string(listed.pid()));
        lifeline.start();
        ASSERT_TRUE(lifeline.awaitRead());
        std::string out;
        lifeline.stop(&out);
        EXPECT_NE(out.find(c.first), std::string::npos) << out;
        EXPECT_EQ(out.find(std::string(c.kind) == "helper" ? "cvpm and its services" : "what the start began"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(c.last), std::string::npos) << out;
    }
}

// A process that took the pid of an ended one of the start (forced through ns_last_pid, as
// root) is a process of its own: listed as a helper or as cvpm, the stop ends it as it ends
// any other (the pid was known, so its line was passed over and the process ran on behind a
// stop that said nothing it began ran any more; as cvpm the whole system would have).
TEST(StopSignals, AProcessWithTheEndedOnesPidIsStoppedLikeAnyOther) {
    if (::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0) GTEST_SKIP() << "ns_last_pid cannot be written here";
    struct Case {
        const char* kind;
        const char* last;
        int verdict;
    };
    for (const Case& c : {Case{"helper", "== the start was stopped before cvpm ran; nothing it began runs any more\n", 1},
                          Case{"cvpm", "== cvpm and its services have stopped\n", 0}}) {
        SCOPED_TRACE(c.kind);
        Lifeline lifeline;
        auto first = std::make_unique<tvtest::Child>(std::vector<std::string>{"/bin/sleep", "1000"});
        const pid_t pid = first->pid();
        lifeline.add("helper\t" + std::to_string(pid));
        lifeline.start();
        ASSERT_TRUE(lifeline.awaitRead());
        first.reset();  // ended and reaped: its pid is free
        // The next process gets that pid (other processes of the machine may take it first).
        std::unique_ptr<tvtest::Child> second;
        for (int attempt = 0; attempt < 1000 && !second; ++attempt) {
            ASSERT_TRUE(tvtest::writeText("/proc/sys/kernel/ns_last_pid", std::to_string(pid - 1)));
            second = std::make_unique<tvtest::Child>(std::vector<std::string>{"/bin/sleep", "1000"});
            if (second->pid() != pid) second.reset();
        }
        ASSERT_TRUE(second) << "no process got pid " << pid;
        lifeline.add(std::string(c.kind) + "\t" + std::to_string(pid));
        ASSERT_TRUE(lifeline.awaitRead());
        std::string out;
        EXPECT_EQ(lifeline.stop(&out), c.verdict) << out;
        EXPECT_NE(out.find(c.last), std::string::npos) << out;
        EXPECT_FALSE(runs(pid)) << "the process with the ended one's pid runs on\n" << out;
    }
}

// What runs on in cvpm's session once cvpm has ended is stopped when its grace (60 s) is
// out, before the lifeline ends and the lock goes with it (it was named and left running, and
// a new start could begin beside it): here a process of the session that ignores SIGTERM.
TEST(StopSignals, WhatRunsOnInCvpmsSessionIsStoppedBeforeTheStopEnds) {
    Lifeline lifeline;
    const char* deaf = "import os, signal, time\n"
                       "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                       "print(os.getpid(), flush=True)\n"
                       "time.sleep(1000)\n";
    // cvpm's stand-in: a session of its own, the deaf process in it, and an end on SIGTERM.
    tvtest::Child cvpm({tvtest::python3(), "-c",
                        "import os, subprocess, sys\nos.setsid()\nsubprocess.Popen([sys.executable, '-c', sys.argv[1]])\n"
                        "os.execv('/bin/sleep', ['sleep', '1000'])\n",
                        deaf});
    const std::string first = cvpm.readLine(30);
    ASSERT_FALSE(first.empty());
    const pid_t left = std::stoi(first);
    lifeline.add("cvpm\t" + std::to_string(cvpm.pid()));
    lifeline.start();
    ASSERT_TRUE(lifeline.awaitRead());
    std::string out;
    EXPECT_EQ(lifeline.stop(&out), 1) << out;
    EXPECT_FALSE(runs(left)) << out;
    EXPECT_NE(out.find("== python3 (pid " + std::to_string(left) + ") still ran in cvpm's session 60 s after cvpm's stop: "
                       "stopping it\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("== python3 (pid " + std::to_string(left) + ") did not end within 10 s of the stop's SIGTERM: killed it\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("== nothing of cvpm's is left running after its kill\n"), std::string::npos) << out;
}

// Each duty of the stop runs whatever an earlier one raised, and the password file's bytes
// reach the study stop as written: over a cvpm stand-in and a run database whose psql (a
// stand-in in a folder of the test's) records the password it is given. A password with a
// byte that is not UTF-8 (a DBPASSWD given in a Latin-1 locale) raised in the study stop,
// before cvpm's: the lifeline ended 1, as its verdict "something was left", with cvpm
// running. A password file the lifeline cannot open as named (a NUL in its name) fails the
// study stop's duties: cvpm is stopped all the same, and the lifeline ends 3 (failed), its
// list kept for the lifeline that takes over.
TEST(StopSignals, EveryDutyOfTheStopRunsAndThePasswordGoesAsWritten) {
    const struct Case {
        const char* what;
        std::string password;  // the file's line
        bool openable;
        int verdict;
    } cases[] = {
        {"a password that is not UTF-8", "pa\xe9ss", true, 0},
        {"a password file that cannot be opened", "secret", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvtest::ScratchDir dir;
        const std::string record = dir.file("passwords");
        fs::create_directories(dir.path() / "pgbin");
        const std::string psql = dir.write("pgbin/psql", "#!/bin/sh\nprintf '%s\\n' \"$PGPASSWORD\" >>'" + record + "'\n");
        fs::permissions(psql, fs::perms::owner_all);
        const std::string passwords = dir.write("dbpasswd", c.password + "\n");
        Lifeline lifeline;
        tvtest::Child cvpm({tvtest::python3(), "-c",
                            "import os\nos.setsid()\nprint(os.getpid(), flush=True)\nos.execv('/bin/sleep', ['sleep', '1000'])\n"});
        ASSERT_FALSE(cvpm.readLine(30).empty());
        lifeline.add("cvpm\t" + std::to_string(cvpm.pid()));
        lifeline.add("database\ttelvora_run\t127.0.0.1\t1\ttelvora\t" + (c.openable ? passwords : passwords + std::string(1, '\0')) +
                     "\t" + dir.file("pgbin"));
        lifeline.start();
        ASSERT_TRUE(lifeline.awaitRead());
        std::string out;
        EXPECT_EQ(lifeline.stop(&out), c.verdict) << out;
        EXPECT_FALSE(runs(cvpm.pid())) << "cvpm ran on\n" << out;
        if (c.openable) {
            EXPECT_NE(out.find("== cvpm and its services have stopped (? other sessions on telvora_run)\n"),
                      std::string::npos)
                << out;
            // The study stop's queries, --kept's and the count of sessions: each with the password.
            const std::vector<std::string> given = [&] {
                std::vector<std::string> lines;
                std::istringstream in(tvtest::readText(record));
                for (std::string line; std::getline(in, line);) lines.push_back(line);
                return lines;
            }();
            EXPECT_GE(given.size(), 3u);
            for (const std::string& p : given) EXPECT_EQ(p, c.password);
        } else {
            EXPECT_NE(out.find("== the stop's stop of the study tasks failed (ValueError: "), std::string::npos) << out;
            EXPECT_TRUE(fs::exists(lifeline.list())) << out;
        }
    }
}

// The log gets each chunk of the start's output before the terminal does: a terminal that takes
// nothing more (here a full pipe; a terminal held with Ctrl-S) leaves the log whole (the lifeline
// wrote to the terminal first and then to the log: killed between the two, the log lost what
// the terminal showed).
TEST(StopSignals, TheLogHasWhatTheTerminalIsGivenFirst) {
    tvtest::ScratchDir dir;
    const char* standIn = "import fcntl, os, subprocess, sys, time\n"
                          "listfile, lock, lifeline, log = sys.argv[1:5]\n"
                          "open(listfile, 'w').close()\n"
                          "open(log, 'w').close()\n"
                          "start_r, start_w = os.pipe()\n"
                          "term_r, term_w = os.pipe()\n"
                          "fcntl.fcntl(term_w, 1031, 4096)  # F_SETPIPE_SZ\n"
                          "os.set_blocking(term_w, False)\n"
                          "try:\n"
                          "    while True:\n"
                          "        os.write(term_w, b'.' * 4096)\n"
                          "except BlockingIOError:\n"
                          "    pass\n"
                          "os.set_blocking(term_w, True)\n"
                          "owner = subprocess.Popen([lifeline, str(os.getpid()), listfile, lock, log], stdin=start_r,\n"
                          "                         stdout=term_w, start_new_session=True)\n"
                          "os.close(start_r)\n"
                          "os.close(term_w)\n"
                          "os.write(start_w, b'== a line of the start\\n')\n"
                          "deadline = time.monotonic() + 30\n"
                          "while b'== a line of the start' not in open(log, 'rb').read() and time.monotonic() < deadline:\n"
                          "    time.sleep(0.05)\n"
                          "print('logged' if b'== a line of the start' in open(log, 'rb').read() else 'not logged',\n"
                          "      flush=True)\n"
                          "os.close(start_w)\n"
                          "with open(listfile, 'a') as f:\n"
                          "    f.write('stop\\n')\n"
                          "shown = b''\n"
                          "while True:\n"
                          "    chunk = os.read(term_r, 65536)\n"
                          "    if not chunk:\n"
                          "        break\n"
                          "    shown += chunk\n"
                          "print('verdict', owner.wait(), 'shown', b'== a line of the start' in shown, flush=True)\n";
    tvtest::Child standin(
        {tvtest::python3(), "-c", standIn, dir.file("list"), dir.file("start.lock"), SCRIPTS_DIR "/lifeline", dir.file("log")});
    std::string out;
    EXPECT_EQ(standin.finish(90, &out), 0) << out;
    EXPECT_EQ(out, "logged\nverdict 1 shown True\n");
    EXPECT_NE(tvtest::readText(dir.file("log")).find("== the start was stopped before cvpm ran"), std::string::npos);
}

// The lock file names its holder for as long as the lock is held: the lifeline that ends
// after the script (which ended as soon as it had asked for the stop) leaves its own line,
// which stays once the lock is free (it emptied the file while it still held the lock, and a
// start refused then named nobody: "a system already runs from this checkout: ; stop it first").
TEST(StopSignals, TheLockFileNamesItsLastHolder) {
    tvtest::ScratchDir dir;
    const char* standIn = "import fcntl, os, subprocess, sys\n"
                          "listfile, lockfile, lifeline = sys.argv[1:4]\n"
                          "lock = os.open(lockfile, os.O_WRONLY | os.O_CREAT, 0o644)\n"
                          "fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                          "os.pwrite(lock, ('%-199s\\n' % ('scripts/start (pid %d)' % os.getpid())).encode(), 0)\n"
                          "os.dup2(lock, 9, inheritable=True)\n"
                          "open(listfile, 'w').close()\n"
                          "owner = subprocess.Popen([lifeline, str(os.getpid()), listfile, lockfile],\n"
                          "                         start_new_session=True, pass_fds=(9,), stdout=subprocess.DEVNULL)\n"
                          "with open(listfile, 'a') as f:\n"
                          "    f.write('stop\\n')\n"
                          "print(os.getpid(), owner.pid, flush=True)\n";
    tvtest::Child standin({tvtest::python3(), "-c", standIn, dir.file("list"), dir.file("start.lock"), SCRIPTS_DIR "/lifeline"});
    std::istringstream pids(standin.readLine(30));
    pid_t script = 0, lifeline = 0;
    pids >> script >> lifeline;
    ASSERT_GT(lifeline, 0);
    EXPECT_EQ(standin.finish(30, nullptr), 0);
    // The lifeline, the test's orphan now, ends once its stop has ended.
    ASSERT_TRUE(tvtest::eventually([&] {
        reapOrphans(0);
        return !runs(lifeline);
    }, 60000));
    const std::string line = tvtest::readText(dir.file("start.lock"));
    EXPECT_EQ(line.substr(0, line.find_last_not_of(" \n") + 1),
              "the lifeline (pid " + std::to_string(lifeline) + ") of scripts/start (pid " + std::to_string(script) +
                  ", ended), its stop has ended")
        << line;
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

// A stale pid file of the stand-in host naming a process called sshd whose command line is
// not the stand-in's (another folder's sshd_config, or none, as the machine's own sshd and
// its session children): neither the host's stop nor its start signals it. The stand-in's
// own sshd is stopped.
TEST(StandInHost, AStalePidFileNamingAnotherSshdLeavesItAlone) {
    tvtest::ScratchDir scratch;
    ::chmod(scratch.path().c_str(), 0755);
    const std::string standin = SCRIPTS_DIR "/opshost-standin";
    const std::string folder = scratch.file("omp1");
    // A shell under the name sshd, which waits with the given arguments on its command line.
    fs::copy_file("/bin/dash", scratch.file("sshd"));
    ::chmod(scratch.file("sshd").c_str(), 0755);
    auto runs = [](pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    const struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"another folder's sshd", {"-f", scratch.file("other") + "/sshd_config"}},
        {"this folder's config elsewhere on the line", {"-D", folder + "/sshd_config"}},
        {"the machine's sshd", {"-D"}},
    };
    for (const char* command : {"stop", "start"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + ": " + c.what);
            std::vector<std::string> args = {scratch.file("sshd"), "-c", "sleep 600; :", "sshd"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            tvtest::Child other(args);
            ASSERT_TRUE(tvtest::eventually([&] { return tvtest::readText("/proc/" + std::to_string(other.pid()) +
                                                                         "/comm") == "sshd\n"; }));
            fs::create_directories(folder + "/run");
            scratch.write("omp1/run/sshd.pid", std::to_string(other.pid()) + "\n");
            const tvtest::ProgramRun run = tvtest::runProgram({standin, command, folder});
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(runs(other.pid())) << "the stand-in's " << command << " signalled another's process";
            if (std::string(command) == "start") tvtest::runProgram({standin, "stop", folder});
            // Its sleep goes with it.
            std::istringstream children(tvtest::readText("/proc/" + std::to_string(other.pid()) + "/task/" +
                                                         std::to_string(other.pid()) + "/children"));
            for (pid_t child; children >> child;) ::kill(child, SIGKILL);
        }
    }
    const tvtest::ProgramRun started = tvtest::runProgram({standin, "start", folder});
    ASSERT_EQ(started.status, 0) << started.out << started.err;
    const pid_t sshd = std::atoi(tvtest::readText(folder + "/run/sshd.pid").c_str());
    ASSERT_GT(sshd, 0);
    EXPECT_EQ(tvtest::runProgram({standin, "stop", folder}).status, 0);
    EXPECT_TRUE(tvtest::eventually([&] { return ::kill(sshd, 0) != 0; })) << "the stand-in's own sshd was not stopped";
}

}  // namespace
