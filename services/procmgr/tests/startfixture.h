// The real scripts/start as the start tests run it: the settings a test gives it (one list
// for every start test), the processes a start leaves, the command lines it prints for
// another shell and how such a line runs as printed, and the fixture of the tests that read
// the script's output as it comes (its pipe never fills) over a cluster of the test's own.
// The test is the sub-reaper of everything the script starts, so what runs on is found below
// the test's own process.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "proctable.h"
#include "testing/privatecluster.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace starttest {

namespace fs = std::filesystem;

inline const fs::path kRoot = fs::path(SCRIPTS_DIR).parent_path();
inline const std::string kRun = (kRoot / "build/start/run").string();
inline const std::string kRunDb = "telvora_run";

// The settings of a test's start: the given ones, and every other setting the script reads
// that the test's own environment may hold, unset, so that the script chooses it itself.
using Setting = std::pair<std::string, std::optional<std::string>>;
inline std::vector<std::unique_ptr<tvtest::EnvVar>> settings(const std::vector<Setting>& given) {
    static const char* const kLeftToTheScript[] = {
        "TELVORA_START_SIGINT", "TELVORA_START_OMPDIR", "TELVORA_RUN_DB",  "PM_HOME",
        "PM_PORT",              "CV_AG_SERVICE",        "CV_SA_SERVICE",   "CV_DS_PASSWORD",
        "CV_DS_PASSWORD_FILE",  "FX_ENABLE_PROBE",      "RS_ENABLE_PROBE", "PGPASSWORD",
        "TELVORA_TRAPLISTEN_PORT"};
    std::vector<std::unique_ptr<tvtest::EnvVar>> out;
    for (const char* name : kLeftToTheScript) {
        bool set = false;
        for (const auto& [n, v] : given) set = set || n == name;
        if (!set) out.push_back(std::make_unique<tvtest::EnvVar>(name, std::nullopt));
    }
    for (const auto& [name, value] : given) out.push_back(std::make_unique<tvtest::EnvVar>(name.c_str(), value));
    return out;
}

// The field of /proc/PID/stat at `number` (1-based, as proc(5) counts: 22 is the start
// time), "" once the process is gone.
inline std::string statField(pid_t pid, int number) {
    const std::string stat = tvtest::readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int at = 3; at <= number && rest >> field; ++at) {
    }
    return field;
}

// Whether process `pid` runs (a zombie has ended).
inline bool runs(pid_t pid) {
    const std::string state = statField(pid, 3);
    return pid > 0 && !state.empty() && state != "Z";
}

// A process's program: its kernel name, or for an interpreter the script it runs.
inline std::string programOf(pid_t pid, const std::string& comm) {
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

// The processes below `root` that still run, each with its program.
inline std::map<pid_t, std::string> runningBelow(pid_t root) { return proctable::liveBelow(root, programOf); }

inline std::string listed(const std::map<pid_t, std::string>& processes) {
    std::string out;
    for (const auto& [pid, name] : processes) out += (out.empty() ? "" : " ") + name + "(" + std::to_string(pid) + ")";
    return out;
}

// Reaps the test's own children that have ended, except `keep` (the script, reaped by its
// Child); the orphans of the script come to the test, the sub-reaper.
inline void reapOrphans(pid_t keep) {
    for (const auto& [pid, e] : proctable::processTable())
        if (e.ppid == ::getpid() && e.state == 'Z' && pid != keep) ::waitpid(pid, nullptr, WNOHANG);
}

// Waits up to `millis` until nothing runs below the test but `spare`; what still runs.
inline std::map<pid_t, std::string> leftAfter(int millis, pid_t keep, const std::set<pid_t>& spare = {}) {
    std::map<pid_t, std::string> left;
    tvtest::eventually([&] {
        reapOrphans(keep);
        left = runningBelow(::getpid());
        for (pid_t pid : spare) left.erase(pid);
        return left.empty();
    }, millis);
    return left;
}

// The command lines the start printed for another shell (indented by five blanks) up to its
// last announcement, "Ctrl-C stops ...", without their indentation. Lines that the watchers
// print later (a job's log, a report) may be indented so by their own text.
inline std::vector<std::string> commandLines(const std::string& transcript) {
    std::vector<std::string> out;
    std::istringstream lines(transcript);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("   Ctrl-C stops cvpm", 0) == 0) break;
        if (line.size() > 5 && line.compare(0, 5, "     ") == 0 && line[5] != ' ') out.push_back(line.substr(5));
    }
    return out;
}

// Whether a printed command line follows something until it is ended (a log, a trap port).
inline bool followsForever(const std::string& line) {
    return line.rfind("tail -f ", 0) == 0 || line.find("/traplisten -port ") != std::string::npos;
}

// Whether a printed command line starts its command in the background, to hold while the
// shell runs (its "&" before the remark).
inline bool backgrounds(const std::string& line) {
    std::string command = line.substr(0, line.find(" #"));
    command.erase(command.find_last_not_of(' ') + 1);
    return !command.empty() && command.back() == '&';
}

// A printed line run as printed, by bash, in a new user's shell (no password, no PGHOST, no
// PGPASSFILE, a home of its own) from that home, within `limitMillis`; a shell that starts
// the line's command in the background lives on for a moment, as a user's would, and ends.
inline tvtest::ProgramRun runAsPrinted(const std::string& line, const std::string& home, int limitMillis) {
    tvtest::ProgramOptions options;
    options.limitMillis = limitMillis;
    return tvtest::runProgram({"/usr/bin/env", "-i", "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "HOME=" + home,
                               "LANG=C", "/bin/bash", "-c",
                               "cd \"$0\" || exit\n" + line + (backgrounds(line) ? "\nsleep 2" : ""), home},
                              options);
}

// `text` quoted for the shell as the script quotes a path (bash's printf %q).
inline std::string quoted(const std::string& text) {
    return tvtest::runProgram({"/bin/bash", "-c", "printf %q \"$1\"", "bash", text}).out;
}

// A file's identity (inode, with its change time and size when `withTimes`), "absent" when
// there is none; a process's (pid and start time), "none" when it does not run.
inline std::string fileIdentity(const std::string& path, bool withTimes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "absent";
    std::string out = std::to_string(st.st_ino);
    if (withTimes) out += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                          std::to_string(st.st_size);
    return out;
}
inline std::string processIdentity(pid_t pid) {
    return runs(pid) ? std::to_string(pid) + " started " + statField(pid, 22) : "none";
}

// The real scripts/start over a cluster of the test's own, as a user runs it; its output is
// read all along into `transcript`.
template <class Base>
class StartFixture : public Base {
  protected:
    void SetUp() override {
        ASSERT_TRUE(cluster.ok()) << cluster.error();
        // The sub-reaper only now: the cluster's server is not the start's.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // The aggregator's port is the script's choice: none of the run's other ports.
        env = settings({{"TELVORA_START_PGDATA", cluster.folder()}, {"TELVORA_RUN_DB", kRunDb}});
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
    // Starts the script (`start`, the checkout's own unless given) in a session of its own
    // (a signal to its process group reaches nothing else), SIGPIPE and SIGXFSZ at their
    // defaults; the transcript begins anew.
    void startScript(const std::string& start = SCRIPTS_DIR "/start") {
        transcript.clear();
        char now[32];
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        std::strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S", ::localtime_r(&t, &local));
        startedAt = now;
        script = std::make_unique<tvtest::Child>(
            std::vector<std::string>{"/usr/bin/env", "--default-signal=PIPE,XFSZ", "/usr/bin/setsid", start});
    }
    // The script's next line of output (waiting up to a second; "" for none), also kept in
    // `transcript`.
    std::string nextLine() {
        const std::string line = script->readLine(1);
        if (!line.empty()) transcript += line + "\n";
        return line;
    }
    bool scriptEnded() { return proctable::processTable()[script->pid()].state == 'Z'; }
    // Reads the script's output until a line holds `marker` (true; also when one read
    // before does), the script ends or `seconds` pass.
    bool awaitLine(const std::string& marker, int seconds) {
        if (transcript.find(marker) != std::string::npos) return true;
        const long long deadline = tvtest::steadyMillis() + seconds * 1000LL;
        while (tvtest::steadyMillis() < deadline) {
            const std::string line = nextLine();
            if (!line.empty()) {
                if (line.find(marker) != std::string::npos) return true;
            } else if (scriptEnded()) {
                transcript += script->rest();
                return false;
            }
        }
        return false;
    }
    // Reads the output until the script has ended (within `seconds`); its exit status.
    int awaitEnd(int seconds) {
        const long long deadline = tvtest::steadyMillis() + seconds * 1000LL;
        while (tvtest::steadyMillis() < deadline && !scriptEnded()) nextLine();
        std::string rest;
        const int status = script->finish(30, &rest);
        // finish() leaves what it read in the script's buffer: taken here, so that a later
        // nextLine() does not read it a second time.
        script->rest();
        transcript += rest;
        return status;
    }
    // What is missing of `expected` among the programs of `running`, with the start's lines
    // that say a service did not start, the missing programs' own lines in cvpm's output and
    // cvpm's log lines of services that ended: a short reason ahead of the whole transcript.
    std::string missing(const std::set<std::string>& expected, const std::map<pid_t, std::string>& running) const {
        std::set<std::string> have, absent;
        for (const auto& [pid, name] : running) have.insert(name);
        std::string out = "missing:";
        for (const std::string& name : expected)
            if (!have.count(name)) absent.insert(name), out += " " + name;
        auto each = [&](const std::string& text, auto&& take) {
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                if (take(line)) out += "\n" + line;
        };
        each(transcript, [](const std::string& l) { return l.rfind("== ", 0) == 0 && l.find(" did not start") != std::string::npos; });
        each(tvtest::readText(kRun + "/cvpm.out"), [&](const std::string& l) {
            for (const std::string& name : absent)
                if (l.rfind(name + ": ", 0) == 0) return true;
            return false;
        });
        // cvpm's daily logs, from this start on (their lines begin with the local time).
        std::error_code none;
        for (const auto& log : fs::directory_iterator(kRun + "/pm", none))
            each(tvtest::readText(log.path().string()), [&](const std::string& l) {
                return l.compare(0, startedAt.size(), startedAt) >= 0 &&
                       (l.find("bad exit") != std::string::npos || l.find("Cannot restart") != std::string::npos ||
                        l.find("ended before it was ready") != std::string::npos);
            });
        return out;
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
    // The end of study job `job` as its job row's status line has it, "CODE|MESSAGE" (4 or 5),
    // read within `millis` while the script's output is read; "" when it did not end.
    std::string studyJobEnd(const std::string& job, int millis) {
        std::string end;
        tvtest::eventually([&] {
            nextLine();
            end = query("SELECT status_code || '|' || message FROM task_status_history WHERE job_id = " + job +
                        " AND task_id IS NULL AND status_code IN (4, 5) ORDER BY recorded, ctid LIMIT 1");
            return !end.empty();
        }, millis);
        return end;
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
    // The stand-in host's folder of this run (its user may not reach the run folder).
    std::string hostFolder() const {
        const std::string line = lineOf("== the stand-in operations host omp1 listens on ");
        const size_t at = line.find("(folder ");
        return at == std::string::npos ? "" : line.substr(at + 8, line.find(')', at) - at - 8);
    }
    // What a second start would change of a running system: the report group's schedule,
    // the alarms' trap receivers, the versions of the run database's functions (each file of
    // db/schema and the sample's SQL replaces its functions), the trap log and its
    // predecessor, the control folder, the stand-in host's sshd and cvpm (pid and start
    // time), the names in the run folder (but `skip`), the ports and the build tree's build
    // file (a configure writes it anew).
    std::map<std::string, std::string> state(pid_t cvpm, const std::string& skip = "") const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(kRun)) names.insert(e.path().filename().string());
        names.erase(skip);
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
        for (const auto& [pid, e] : proctable::processTable()) {
            std::error_code error;
            for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
                std::error_code unreadable;
                if (fs::read_symlink(fd.path(), unreadable) == lock) out.insert(pid);
            }
        }
        return out;
    }

    tvtest::PrivateCluster cluster;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::Child> script;
    std::string transcript;
    // The local time the script was started ("YYYY-MM-DD HH:MM:SS", as cvpm's log lines begin).
    std::string startedAt;
};

}  // namespace starttest
