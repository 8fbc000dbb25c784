// The real scripts/start as a user runs it, over a cluster of the test's own: the whole
// system (cvpm and its services, snmptrapd, the stand-in operations host's sshd, the job
// senders and the script's watchers) ends with its starter, whether the script is hung up
// or killed alone or with its whole process group. The test is the sub-reaper of everything
// the script starts, so what runs on is found below the test's own process. The script
// builds its own Release tree build/start first (minutes on a cold compiler cache).
// Beside it, the stand-in host's folder of a run folder, as scripts/opshost-standin gives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    const std::map<pid_t, ProcEntry> table = processTable();
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, e] : table) children.emplace(e.ppid, pid);
    std::map<pid_t, std::string> out;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t parent = todo.back();
        todo.pop_back();
        for (auto [at, end] = children.equal_range(parent); at != end; ++at) {
            const ProcEntry& e = table.at(at->second);
            if (e.state != 'Z') out[at->second] = programOf(at->second, e.comm);
            todo.push_back(at->second);
        }
    }
    return out;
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

class StartScript : public ::testing::TestWithParam<Ending> {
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
    // The script's next line of output (waiting up to a second; "" for none), also kept in
    // `transcript`: its output is read all along, so that its pipe never fills.
    std::string nextLine() {
        const std::string line = script->readLine(1);
        if (!line.empty()) transcript += line + "\n";
        return line;
    }
    // Reads the script's output until a line holds `marker` (true), the script ends or
    // `seconds` pass.
    bool awaitLine(const std::string& marker, int seconds) {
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
    // The other sessions on the run database ("" when it cannot be asked).
    std::string sessions() const {
        const char* given = std::getenv("DBPASSWD");
        std::string password = given ? given : tvtest::readText(kRun + "/dbpasswd");
        password = password.substr(0, password.find('\n'));
        const char* user = std::getenv("DBUSER");
        const tvtest::ProgramRun run = tvtest::runProgram(
            {"/usr/bin/env", "PGPASSWORD=" + password, "/usr/bin/psql", "-X", "-A", "-t", "-U",
             user && *user ? user : "telvora", "-d", kRunDb, "-c",
             "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"});
        return run.status == 0 ? run.out.substr(0, run.out.find('\n')) : "";
    }

    tvtest::PrivateCluster cluster;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::Child> script;
    std::string transcript;
};

TEST_P(StartScript, TheSystemEndsWithItsStarter) {
    // In a session of its own, so that a signal to its process group reaches nothing else.
    script = std::make_unique<tvtest::Child>(std::vector<std::string>{"/usr/bin/setsid", SCRIPTS_DIR "/start"});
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
