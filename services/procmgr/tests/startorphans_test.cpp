// The service set of scripts/start under the real cvpm, with the settings the script
// sources (scripts/services.env): every service is the real program (the data servers fx
// and rs through DSRun, qc for sc and al, cvtm, the sentry through sentry.sh, the
// aggregator through AGRun, the threshold-alarm engine through SARun); when cvpm is
// SIGKILLed each of them ends by itself. The test is the sub-reaper (and the zone's init)
// that adopts the orphans. The same set with the sample's report data server under the
// probe: rs killed, started again by cvpm, and the report group and the alarm job succeed.
// And the real scripts/start: the aggregator on a port of its own, or, on a port another
// process holds, given up by cvpm with the reason in its status row and the script's line.
// And cvpm's stop while task programs run under the real cvtm: each gets its bound to end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "proctable.h"
#include "startfixture.h"
#include "testing/database.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/trapreceiver.h"
#include "testing/socket.h"

namespace fs = std::filesystem;

namespace {

using proctable::childrenOf;

std::vector<std::string> names(const std::map<pid_t, std::string>& processes) {
    std::vector<std::string> out;
    for (const auto& [pid, name] : processes) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

class StartOrphans : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        const std::string d = dir.str();
        const std::string db = tvtest::TestDatabase::instance().name().data();
        const std::string user = tvtest::envText("DBUSER").data();
        for (const char* sub : {"bin", "ds/fx", "ds/cfg", "ds/log", "ds/users", "ds/rsusers", "pm", "pmlogs", "rglogs",
                                "tasklog", "sa", "ag", "results", "control", "in", "ok", "fail", "log", "sentrylog"})
            fs::create_directories(dir.file(sub));
        // The login file of cvpm's services, "user@sid" of mode 0600, as the script writes it.
        dir.write("ds/fx/ds.connect", user + "@" + db + "\n");
        ::chmod(dir.file("ds/fx/ds.connect").c_str(), 0600);
        // The data servers: a database, a gateway and the "system" user each.
        dir.write("gw.xml",
                  "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"CELL\">"
                  "<DATAMEMBER Name=\"Id\" Type=\"INT\"/></CLASS></SCHEMA></DATASET></RESPONSE>");
        fxPort = std::to_string(tvtest::freeTcpPort());
        rsPort = std::to_string(tvtest::freeTcpPort());
        for (const auto& [name, users, port] : {std::tuple<std::string, std::string, std::string>{"fx", "users", fxPort},
                                                {"rs", "rsusers", rsPort}}) {
            dir.write("ds/" + name + ".ids", "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
            ::chmod(dir.file("ds/" + name + ".ids").c_str(), 0600);
            dir.write("ds/cfg/" + name + ".cfg",
                      "(DATASERVER (CONFIGURATION " + name + " (VALUES (STRING DataService " + port +
                          "))) (DB (DATABASE " + db + ") (USER " + user + ") (PASSWORD \"******\")) (GATEWAY " +
                          dir.file("gw.xml") + ") (CLIENTS (DIRECTORY " + dir.file("ds/" + users) + ") (IDFILE " +
                          dir.file("ds/" + name + ".ids") + ") (PASSWORD)))");
        }
        // The sample's site, dictionary, task types and schedules, as the script loads them.
        for (const char* f : {"site", "dictionary", "aggregation", "scenarios", "reports", "jobs", "reportgroup"}) {
            const tvtest::ProgramRun run = tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                                                               db, "-f", std::string(SAMPLE_DIR) + "/" + f + ".sql"});
            ASSERT_EQ(run.status, 0) << f << ": " << run.err;
        }
        // The sentry over one drop folder, with the intake tests' control package.
        for (const auto& f : fs::directory_iterator(CONTROL_FIXTURE))
            fs::copy_file(f.path(), dir.file("control/" + f.path().filename().string()));
        std::ofstream(dir.file("control/Sentry.dat"))
            << "s01\tadmin\t\t" << dir.file("in") << "\t.*\\.dat\t" << dir.file("ok") << "\t" << dir.file("fail") << "\t"
            << dir.file("log") << "\tC1\targ01\n";
        // The password script: the role's password (any, where the cluster asks for none).
        dir.write("bin/crypt_util.ksh", "#!/bin/sh\nprintf '%s\\n' \"${DBPASSWD:-stand-in}\"\n");
        ::chmod(dir.file("bin/crypt_util.ksh").c_str(), 0755);
        pmPort = std::to_string(tvtest::freeTcpPort());
        const std::string me = std::to_string(::getpid());
        settings = {
            {"PATH", dir.file("bin") + ":" + PROGRAM_DIR + ":" + SCRIPTS_DIR + ":/usr/bin:/bin"},
            {"PM_HOME", d},
            {"DBSID", db},
            {"CV_ORACLEVERSION", "Oracle10g"},
            {"ZANDOR_HOME", d},
            {"PM_LOGS", dir.file("pmlogs")},
            {"RG_LOGS", dir.file("rglogs")},
            {"TASKLOG", dir.file("tasklog/tm")},
            {"FX_DS_PORT", fxPort},
            {"RS_DS_PORT", rsPort},
            {"FX_ENABLE_PROBE", ""},
            {"RS_ENABLE_PROBE", ""},
            {"DS_CONFIG_DIR", dir.file("ds/cfg")},
            {"DS_LOG_DIR", dir.file("ds/log")},
            {"CV_DS_PASSWORD", "s3cret"},
            {"CV_BIND_ADDRESS", "127.0.0.1"},
            {"CV_SENTRY", "1"},
            {"SENTRY_PROGRAM", SENTRY_BIN},
            {"SENTRY_DEF", dir.file("control/control.def")},
            {"SENTRY_LOG_DIR", dir.file("sentrylog")},
            {"SENTRY_COMMANDER", "/bin/true"},
            {"SENTRY_CVPM", pmPort},
            {"CV_AGGREGATOR", "1"},
            {"CV_AG_SERVICE", std::to_string(tvtest::freeTcpPort())},
            {"CV_AG_DEF_DIR", SAMPLE_DIR},
            {"CV_AG_LOG_DIR", dir.file("ag")},
            {"CV_AG_RESULTGATEWAY_DIR", dir.file("results")},
            {"CV_THRESHOLDWATCH", "1"},
            {"CV_SA_SERVICE", std::to_string(tvtest::freeTcpPort())},
            {"CV_SA_RGDS", rsPort},
            {"CV_SA_LOG_DIR", dir.file("sa")},
            {"CV_SA_RG_LOG_DIR", dir.file("rglogs")},
            {"CV_ZONE_INIT_PID", me},
            // What the script leaves to services.env.
            {"CV_QC_EXIT_WHEN_ORPHANED", std::nullopt},
            {"CV_AG_EXIT_WHEN_ORPHANED", std::nullopt},
            {"CV_SA_EXIT_WHEN_ORPHANED", std::nullopt},
        };
        adjust();
        if (HasFatalFailure()) return;
        for (const auto& [name, value] : settings) env.push_back(std::make_unique<tvtest::EnvVar>(name.c_str(), value));
    }
    // A derived fixture's changes to the folders and settings before they apply.
    virtual void adjust() {}
    // A setting given anew (or, with nullopt, left unset).
    void setting(const std::string& name, std::optional<std::string> value) {
        for (auto& [n, v] : settings)
            if (n == name) {
                v = std::move(value);
                return;
            }
        settings.emplace_back(name, std::move(value));
    }
    void TearDown() override {
        for (const auto& [pid, name] : services) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
        // Anything else the services left for the sub-reaper.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    std::string pmLog() {
        std::string all;
        for (const auto& e : fs::directory_iterator(dir.file("pm")))
            if (e.path().filename().string().rfind("cvpm.", 0) == 0) all += tvtest::readText(e.path().string());
        return all;
    }
    // The logs of the services and cvpm's output, for a failure's message.
    std::string serviceLogs() {
        std::string all = tvtest::readText(dir.file("cvpm.out"));
        for (const char* folder : {"ds/log", "pmlogs", "tasklog", "sentrylog", "sa"})
            for (const auto& e : fs::recursive_directory_iterator(dir.file(folder)))
                if (e.is_regular_file()) all += "== " + e.path().string() + "\n" + tvtest::readText(e.path().string());
        return all;
    }

    tvtest::ScratchDir dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> settings;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::string fxPort, rsPort, pmPort;
    std::map<pid_t, std::string> services;
};

TEST_F(StartOrphans, EveryServiceEndsWhenCvpmIsKilled) {
    // cvpm started as the script starts it, after sourcing the settings it sources.
    tvtest::Child cvpm({"/bin/sh", "-c", ". \"$0\" && exec \"$1\" -service \"$2\" -l \"$3\"",
                        std::string(SCRIPTS_DIR) + "/services.env", CVPM, pmPort, dir.file("pm/cvpm")},
                       dir.file("cvpm.out"));
    ASSERT_TRUE(tvtest::eventually([&] { return pmLog().find("listening for clients on: ") != std::string::npos; }))
        << pmLog();
    const tvtest::ProgramRun start = tvtest::runProgram({PMLINK, "-service", pmPort, "-start", "all"});
    const std::vector<std::string> expected{"aggregator", "cvtm", "dataserver", "dataserver", "qc",
                                            "qc",         "sentry", "thresholdwatch"};
    ASSERT_TRUE(tvtest::eventually([&] {
        services = childrenOf(cvpm.pid());
        return names(services) == expected;
    }, 180000))
        << joined(names(services)) << "\n" << start.out << start.err << pmLog() << serviceLogs();

    ::kill(cvpm.pid(), SIGKILL);
    cvpm.stop();
    std::vector<std::string> runningOn;
    for (const auto& [pid, name] : services) {
        int status = 0;
        if (!tvtest::eventually([&, pid = pid] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60000))
            runningOn.push_back(name);
    }
    EXPECT_TRUE(runningOn.empty()) << "running on without cvpm: " << joined(runningOn) << "\n" << serviceLogs();
}

// Whether process `pid` runs (a zombie, which the test as sub-reaper may hold, does not).
bool runs(pid_t pid) {
    const std::string stat = tvtest::readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") Z") != 0;
}

// A task program of the stop's tests, started by cvtm as `prog FOLDER MODE <cvtm's options>`:
// it starts a helper (sleep) in its process group, reports tasks 1 and 2 running and writes
// its pid and the helper's to FOLDER/<job>.pids. "ends": on SIGTERM its own end takes 6 s,
// then it reports task 1 stopped (never task 2), ends its helper, writes FOLDER/<job>.ended
// and exits 0. "ignores": SIGTERM is ignored and it runs on.
constexpr const char* kStoppingTask = R"(#!/usr/bin/python3
import os, signal, socket, struct, subprocess, sys, time
folder, mode = sys.argv[1], sys.argv[2]
args = sys.argv[3:]
job = args[args.index("-jobId") + 1]
link = socket.socket(fileno=int(args[args.index("-socket") + 1]))
def send(text):
    data = text.encode()
    link.sendall(bytes([4, 0, 0, 0]) + struct.pack(">I", len(data)) + data)
def note(name, text):
    with open(os.path.join(folder, job + name + ".tmp"), "w") as f:
        f.write(text)
    os.rename(os.path.join(folder, job + name + ".tmp"), os.path.join(folder, job + name))
stopped = []
signal.signal(signal.SIGTERM, signal.SIG_IGN if mode == "ignores" else lambda *_: stopped.append(1))
helper = subprocess.Popen(["sleep", "1000"])
send("1|1000|Task running")
send("2|1000|Task running")
note(".pids", "%d %d" % (os.getpid(), helper.pid))
while not stopped:
    time.sleep(0.1)
time.sleep(6)
send("1|4|Task stopped by its program")
helper.kill()
helper.wait()
note(".ended", "")
sys.exit(0)
)";

// cvpm's stop (its SIGTERM, as the start's lifeline stops it) while two jobs of that program
// run under the real cvtm, with the task programs' default bound of 30 s: cvtm's stop
// SIGTERMs them, and lets them end while the services run on.
class TaskManagerStop : public StartOrphans {
  protected:
    void adjust() override {
        for (const char* off : {"CV_SENTRY", "CV_AGGREGATOR", "CV_THRESHOLDWATCH", "CV_TM_TASK_END_WAIT"})
            setting(off, std::nullopt);
        fs::create_directories(dir.file("tasks"));
        dir.write("bin/stoppingtask", kStoppingTask);
        ::chmod(dir.file("bin/stoppingtask").c_str(), 0755);
    }
    // task|code|message of the job's status rows (the job's own first), ended or not.
    std::vector<std::string> statusRows(RWDBConnection& conn, int job) {
        return tvtest::firstColumn(conn, "SELECT concat(coalesce(task_id::text, '-'), '|', status_code, '|', message,"
                                         " CASE WHEN ended IS NULL THEN ' (not ended)' END) FROM task_status"
                                         " WHERE job_id = " + std::to_string(job) + " ORDER BY task_id NULLS FIRST");
    }
    std::vector<pid_t> pids(int job) {
        std::istringstream text(tvtest::readText(dir.file("tasks/" + std::to_string(job) + ".pids")));
        std::vector<pid_t> out;
        for (pid_t p = 0; text >> p;) out.push_back(p);
        return out;
    }
};

// The program whose end takes 6 s ends by itself and keeps what it reported: its stopped task,
// its exit as the job's end, and its task that never said its end ended with the job, not
// done. The one that ignores SIGTERM is killed with its process group after the bound and
// its job recorded as not completed. Nothing of either runs once cvpm has ended.
TEST_F(TaskManagerStop, CvpmsStopLetsEachTaskProgramEndWithinItsBoundAndEndsTheRestWithItsGroup) {
    RWDBDatabase db = open();
    RWDBConnection conn = db.connection();
    const std::string program = dir.file("bin/stoppingtask") + " " + dir.file("tasks");
    for (const std::string& sql :
         {"INSERT INTO sched_job_types (job_type, command) VALUES (91, '" + program + " ends'), (92, '" + program +
              " ignores')",
          std::string("SELECT active.enqueue(91, 0, 9101, 0, 0, 0)"), std::string("SELECT active.enqueue(92, 0, 9102, 0, 0, 0)")})
        tvtest::firstColumn(conn, sql);
    tvtest::Child cvpm({"/bin/sh", "-c", ". \"$0\" && exec \"$1\" -service \"$2\" -l \"$3\"",
                        std::string(SCRIPTS_DIR) + "/services.env", CVPM, pmPort, dir.file("pm/cvpm")},
                       dir.file("cvpm.out"));
    ASSERT_TRUE(tvtest::eventually([&] { return pmLog().find("listening for clients on: ") != std::string::npos; }))
        << pmLog();
    tvtest::runProgram({PMLINK, "-service", pmPort, "-start", "all"});
    const std::vector<std::string> running{"-|1000|Started " + dir.file("bin/stoppingtask") + " (not ended)",
                                           "1|1000|Task running (not ended)", "2|1000|Task running (not ended)"};
    ASSERT_TRUE(tvtest::eventually([&] {
        return statusRows(conn, 9101) == running && statusRows(conn, 9102) == running && pids(9101).size() == 2 &&
               pids(9102).size() == 2;
    }, 180000)) << ::testing::PrintToString(statusRows(conn, 9101)) << pmLog() << serviceLogs();
    services = childrenOf(cvpm.pid());

    ASSERT_EQ(::kill(cvpm.pid(), SIGTERM), 0);
    EXPECT_EQ(cvpm.stop(90000), 0) << pmLog();
    EXPECT_TRUE(fs::exists(dir.file("tasks/9101.ended"))) << serviceLogs();
    const std::string done = dir.file("bin/stoppingtask") + " completed OK.";
    EXPECT_EQ(statusRows(conn, 9101),
              (std::vector<std::string>{"-|4|" + done, "1|4|Task stopped by its program",
                                        "2|5|Ended with its job, without an end of its own: " + done}))
        << serviceLogs();
    EXPECT_EQ(statusRows(conn, 9102),
              (std::vector<std::string>{"-|5|cvtm shut down before job completed",
                                        "1|5|cvtm shut down before job completed",
                                        "2|5|cvtm shut down before job completed"}))
        << serviceLogs();
    for (int job : {9101, 9102})
        for (pid_t p : pids(job)) EXPECT_FALSE(runs(p)) << job << ": " << p << " runs on after the stop";
    for (const auto& [pid, name] : services) EXPECT_FALSE(runs(pid)) << name << " runs on after the stop";
}

// Whether process `pid` holds a listening TCP socket on loopback port `port`: the socket's
// inode in /proc/net/tcp among the process's descriptors.
bool listensOn(pid_t pid, int port) {
    char local[8];
    std::snprintf(local, sizeof local, ":%04X", port);
    std::set<std::string> sockets;
    std::istringstream table(tvtest::readText("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream f(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        f >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A" && address.size() > 5 && address.compare(address.size() - 5, 5, local) == 0)
            sockets.insert("socket:[" + inode + "]");
    }
    std::error_code error;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(e.path(), error);
        if (!error && sockets.count(target.string())) return true;
    }
    return false;
}

// The real scripts/start (install, build of build/start, a cluster of its own in a scratch
// folder, the run database, cvpm and its services), its output in a file; Ctrl-C ends it.
// The test is the sub-reaper of what the script leaves.
class SystemStart : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // As root the cluster's server and the stand-in operations host run as postgres.
        ::chmod(dir.str().c_str(), 0755);
        env = starttest::settings({{"DBPASSWD", std::nullopt},
                                   {"TELVORA_START_PGDATA", dir.file("pgdata")},
                                   {"TELVORA_START_OMPDIR", dir.file("omp1")}});
    }
    void TearDown() override {
        if (script) {
            ::kill(script->pid(), SIGINT);
            script->stop(150000);
        }
        tvtest::runProgram({std::string(SCRIPTS_DIR) + "/../db/cluster", "stop", dir.file("pgdata")});
        for (const auto& [pid, name] : childrenOf(::getpid())) ::kill(pid, SIGKILL);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // Starts the script, CV_AG_SERVICE set to `agService` (or unset), and waits for cvpm.
    void start(std::optional<std::string> agService) {
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_AG_SERVICE", agService));
        script = std::make_unique<tvtest::Child>(std::vector<std::string>{
            "/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", std::string(SCRIPTS_DIR) + "/start", dir.file("start.out")});
        // The first start builds build/start.
        ASSERT_TRUE(tvtest::eventually([&] { return !line("== cvpm (pid ").empty() || ended(); }, 1500000))
            << output();
        const std::string head = line("== cvpm (pid ");
        ASSERT_FALSE(head.empty()) << output();
        cvpm = std::stoi(head.substr(13));
        const size_t at = head.find("127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << head;
        pmPort = std::to_string(std::stoi(head.substr(at + 10)));
    }
    // Whether the script has ended (a zombie of the test's or gone).
    bool ended() {
        const std::string stat = tvtest::readText("/proc/" + std::to_string(script->pid()) + "/stat");
        const size_t close = stat.rfind(')');
        return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
    }
    std::string output() { return tvtest::readText(dir.file("start.out")); }
    // The first line of the output that begins with `head`, "" while there is none.
    std::string line(const std::string& head) {
        const std::string text = output();
        const size_t at = text.find("\n" + head);
        return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
    // The aggregator's line, once the script has told how the aggregator came up.
    std::string aggregatorLine() {
        EXPECT_TRUE(tvtest::eventually([&] { return !line("== the aggregator (ag) ").empty(); }, 240000))
            << output() << cvpmLog();
        return line("== the aggregator (ag) ");
    }
    // The fields of service `key`'s row in cvpm's status table (tag, program, pid, status,
    // activity, blanks trimmed); empty without the row.
    std::vector<std::string> row(const std::string& key) {
        const std::string table = tvtest::runProgram({PMLINK, "-service", pmPort, "-once", "-watch"}).out;
        // The tag right-aligned in its 8 columns.
        std::string tag(1, '\n');
        tag.append(8 - std::min<size_t>(8, key.size()), ' ').append(key).append(" |");
        const size_t at = table.find(tag);
        if (at == std::string::npos) return {};
        std::vector<std::string> fields;
        std::istringstream text(table.substr(at + 1, table.find('\n', at + 1) - at - 1));
        for (std::string field; std::getline(text, field, '|');) {
            field.erase(0, field.find_first_not_of(' '));
            field.erase(field.find_last_not_of(' ') + 1);
            fields.push_back(field);
        }
        return fields;
    }
    // cvpm's daily logs of the script's run folder, oldest first.
    std::string cvpmLog() {
        std::vector<std::string> days;
        const fs::path folder = fs::path(SCRIPTS_DIR) / ".." / "build" / "start" / "run" / "pm";
        std::error_code error;
        for (const auto& e : fs::directory_iterator(folder, error))
            if (e.path().filename().string().rfind("cvpm.", 0) == 0) days.push_back(e.path().string());
        std::sort(days.begin(), days.end());
        std::string all;
        for (const std::string& day : days) all += tvtest::readText(day);
        return all;
    }

    tvtest::ScratchDir dir;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::Child> script;
    pid_t cvpm = 0;
    std::string pmPort;
};

// A loopback port held by an independent listener, the port's number on its first line.
struct HeldPort {
    explicit HeldPort(int port = 0)
        : holder({tvtest::python3(), "-c",
                  "import socket, sys, time\n"
                  "s = socket.socket()\n"
                  "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                  "try:\n"
                  "    s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                  "except OSError:\n"
                  "    print(0, flush=True)\n"
                  "    sys.exit(0)\n"
                  "s.listen()\n"
                  "print(s.getsockname()[1], flush=True)\n"
                  "time.sleep(3600)\n",
                  std::to_string(port)}) {
        const std::string first = holder.readLine(20);
        number = first.empty() ? 0 : std::stoi(first);
    }
    tvtest::Child holder;
    int number = 0;  // 0 when the port could not be bound
};

// The aggregator's port was the fixed 47400 and the script's check asked only whether
// anything listened there: with another process on the port the aggregator failed, cvpm
// left it down, its row said nothing, and the script said it served the port. Now the
// default is a free port, where the aggregator itself (cvpm's child, its pid in the status
// table) listens.
TEST_F(SystemStart, TheAggregatorsDefaultPortIsAFreeOneWhereTheAggregatorItselfListens) {
    const HeldPort stale(47400);  // as a stale aggregator of an earlier run would hold it
    start(std::nullopt);
    if (HasFatalFailure()) return;
    const std::string said = aggregatorLine();
    const std::string head = "== the aggregator (ag) serves port ";
    ASSERT_EQ(said.rfind(head, 0), 0u) << output() << cvpmLog();
    const int port = std::stoi(said.substr(head.size()));
    if (stale.number) {
        EXPECT_NE(port, stale.number);
    }
    const std::vector<std::string> ag = row("ag");
    ASSERT_EQ(ag.size(), 5u) << output();
    EXPECT_EQ(ag[3], "running");
    ASSERT_FALSE(ag[2].empty());
    const pid_t pid = std::stoi(ag[2]);
    const std::map<pid_t, std::string> children = childrenOf(cvpm);
    ASSERT_EQ(children.count(pid), 1u) << joined(names(children));
    EXPECT_EQ(children.at(pid), "aggregator");
    EXPECT_TRUE(listensOn(pid, port)) << pid << " on " << port;
}

// With CV_AG_SERVICE on a port another process holds, cvpm gives the aggregator up and
// its status row says "failed" with the reason (its last end, as cvpm's log has it), and
// the script says that too, naming the process on the port, instead of a line that the
// aggregator serves it.
TEST_F(SystemStart, AnAggregatorPortHeldByAnotherProcessIsReportedWithCvpmsReason) {
    const HeldPort held;
    ASSERT_GT(held.number, 0);
    start(std::to_string(held.number));
    if (HasFatalFailure()) return;
    const std::string said = aggregatorLine();
    EXPECT_EQ(output().find("== the aggregator (ag) serves port"), std::string::npos) << output();
    const std::vector<std::string> ag = row("ag");
    ASSERT_EQ(ag.size(), 5u) << output();
    EXPECT_EQ(ag[2], "") << "no pid: it does not run";
    EXPECT_EQ(ag[3], "failed");
    // The reason ends with how the aggregator's last process ended.
    const std::string log = cvpmLog();
    const std::string ends = "(ag) process terminated: ";
    const size_t last = log.rfind(ends);
    ASSERT_NE(last, std::string::npos) << log;
    const std::string end = log.substr(last + ends.size(), log.find('\n', last) - last - ends.size());
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(ag[4].substr(ag[4].size() - std::min(ag[4].size(), end.size())), end) << ag[4];
    const std::string told = "== the aggregator (ag) did not start: cvpm gave it up: " + ag[4] + "; port " +
                             std::to_string(held.number) + " is held by another process: pid " +
                             std::to_string(held.holder.pid()) + " (";
    EXPECT_EQ(said.substr(0, told.size()), told) << output();
}

std::string commandLine(pid_t pid) {
    std::string text = tvtest::readText("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& tokens) {
    for (const auto& [from, to] : tokens)
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

// The quarters of 10:00 on 2004-03-05 for cells 101 and 102, with the next hour and the
// day before beside them. Only cell 101 is over the alarm's 10 drops at 10:00; cell 102
// is over it only in the next hour and on the day before.
constexpr const char* kRows =
    "('101', '2004-03-05 10:00', 250, 12), ('101', '2004-03-05 10:15', 240, 3), ('101', '2004-03-05 10:30', 260, 7),"
    " ('101', '2004-03-05 10:45', 230, 1), ('102', '2004-03-05 10:00', 310, 0), ('102', '2004-03-05 10:15', 320, 2),"
    " ('102', '2004-03-05 10:30', 300, 4), ('102', '2004-03-05 10:45', 330, 3), ('101', '2004-03-05 11:00', 99, 99),"
    " ('102', '2004-03-05 11:00', 98, 98), ('101', '2004-03-04 10:00', 77, 77), ('102', '2004-03-04 10:15', 66, 66)";

// The running system with the sample's report data server (sample/rs.cfg: the reportmaker
// plug-in, its dictionary configured by its own start-up) under cvpm's probe, the fx data
// server over the sample's gateway, the sample's report group and alarm definition (traps to
// a real snmptrapd), and the rows above. No sentry, no aggregator.
class RunningSystem : public StartOrphans {
  protected:
    void adjust() override {
        ASSERT_TRUE(receiver.running());
        const std::string db = tvtest::TestDatabase::instance().name().data();
        const std::vector<std::pair<std::string, std::string>> tokens{
            {"@DS_CONFIG_DIR@", dir.file("ds/cfg")},   {"@DS_LOG_DIR@", dir.file("ds/log")},
            {"@DS_USER_DIR@", dir.file("ds/rsusers")}, {"@DS_USER_FILE@", dir.file("ds/rs.ids")},
            {"@RUN_DB@", db},                          {"@DBUSER@", tvtest::envText("DBUSER").data()}};
        const std::string sample = SAMPLE_DIR;
        dir.write("ds/cfg/rs.cfg", std::regex_replace(filled(tvtest::readText(sample + "/rs.cfg"), tokens),
                                                      std::regex("\\(STRING DataService [0-9]+\\)"),
                                                      "(STRING DataService " + rsPort + ")"));
        dir.write("ds/cfg/rsqueries.xml", filled(tvtest::readText(sample + "/rsqueries.xml"), tokens));
        // fx's configuration names gw.xml: the sample's gateway in its place.
        dir.write("gw.xml", filled(tvtest::readText(sample + "/fx.gw"), tokens));
        // The report gateway's class "All" reads All/All.txt in the servers' working folder.
        for (const char* sub : {"All", "rglogs/tm", "spool"}) fs::create_directories(dir.file(sub));
        dir.write("All/All.txt", "1\n");
        home = fs::current_path();
        fs::current_path(dir.path());
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-v", "trap_port=" + std::to_string(receiver.port()), "-v",
                                       "listen_port=" + std::to_string(traptest::freeUdpPort()), "-f",
                                       sample + "/alarms.sql"},
              std::vector<std::string>{"-c", std::string("TRUNCATE cvd_cell_15; INSERT INTO cvd_cell_15 VALUES ") + kRows}}) {
            std::vector<std::string> all{"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", db};
            all.insert(all.end(), args.begin(), args.end());
            const tvtest::ProgramRun run = tvtest::runProgram(all);
            ASSERT_EQ(run.status, 0) << run.err;
        }
        // The task manager's logs in the report log folder (rs writes a report's log only
        // there), the process manager rgz registers with, rs under the probe at
        // the interval scripts/start gives it.
        setting("TASKLOG", dir.file("rglogs/tm/log"));
        setting("RG_SPOOLDIR", dir.file("spool"));
        setting("PM_PORT", pmPort);
        setting("RS_ENABLE_PROBE", "30");
        setting("CV_SA_ENTITY_FOR_DEPEND", "Cell");
        setting("CV_SERVER", "127.0.0.1");
        setting("TZ", "UTC");
        setting("CV_SENTRY", std::nullopt);
        setting("CV_AGGREGATOR", std::nullopt);
    }
    void TearDown() override {
        StartOrphans::TearDown();
        if (!home.empty()) fs::current_path(home);
    }
    // cvpm over the services' settings and every set of services started through it.
    std::unique_ptr<tvtest::Child> startAll() {
        auto cvpm = std::make_unique<tvtest::Child>(
            std::vector<std::string>{"/bin/sh", "-c", ". \"$0\" && exec \"$1\" -service \"$2\" -l \"$3\"",
                                     std::string(SCRIPTS_DIR) + "/services.env", CVPM, pmPort, dir.file("pm/cvpm")},
            dir.file("cvpm.out"));
        EXPECT_TRUE(tvtest::eventually([&] { return pmLog().find("listening for clients on: ") != std::string::npos; }))
            << pmLog();
        const tvtest::ProgramRun start = tvtest::runProgram({PMLINK, "-service", pmPort, "-start", "all"});
        const std::vector<std::string> expected{"cvtm", "dataserver", "dataserver", "qc", "qc", "thresholdwatch"};
        [&] {
            ASSERT_TRUE(tvtest::eventually([&] {
                services = childrenOf(cvpm->pid());
                return names(services) == expected;
            }, 180000))
                << joined(names(services)) << "\n" << start.out << start.err << pmLog() << serviceLogs();
        }();
        return cvpm;
    }
    std::string settingOf(const std::string& name) const {
        for (const auto& [n, v] : settings)
            if (n == name && v) return *v;
        return "";
    }
    // The first column of the query's first row ("" for none).
    std::string value(const std::string& sql) const {
        const tvtest::ProgramRun run = tvtest::runProgram(
            {"/usr/bin/psql", "-X", "-A", "-t", "-d", tvtest::TestDatabase::instance().name().data(), "-c", sql});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out.substr(0, run.out.find('\n'));
    }
    // Report 20's text holds each cell's calls and drops of the hour 10:00, as the rows hold them.
    void expectTheHoursFigures(const std::string& report) const {
        for (const std::string& row : {std::string("101"), std::string("102")}) {
            const std::string figures =
                "\n2004-03-05 10:00:00,2004-03-05 10:00:00," +
                value("SELECT round(sum(calls), 1) || ',' || round(sum(drops), 1) FROM cvd_cell_15 WHERE cell_id = '" +
                      row + "' AND tstamp >= '2004-03-05 10:00' AND tstamp < '2004-03-05 11:00'") +
                "\n";
            EXPECT_NE(report.find(figures), std::string::npos) << row << ": " << figures << "\n" << report;
        }
    }
    // The job's own lines with a final code, in order: rgz's, then the task manager's on the
    // program's exit ("rgzsample ..."), the job's final status.
    std::string jobLines(const std::string& job) const {
        return value("SELECT string_agg(status_code || '|' || message, ';' ORDER BY recorded, ctid)"
                     " FROM task_status_history WHERE job_id = " + job +
                     " AND task_id IS NULL AND status_code IN (4, 5)");
    }
    // Waits for the job's final status: the task manager's line once rgzsample has ended.
    bool ended(const std::string& job, int millis) const {
        return tvtest::eventually([&] { return jobLines(job).find("|rgzsample ") != std::string::npos; }, millis);
    }
    // The running rs: cvpm's dataserver child over rs.cfg (0 for none).
    pid_t rsPid(pid_t cvpm) const {
        for (const auto& [pid, name] : childrenOf(cvpm))
            if (name == "dataserver" && commandLine(pid).find("/rs.cfg ") != std::string::npos) return pid;
        return 0;
    }
    bool answers(const std::string& port) const {
        return tvtest::runProgram({std::string(SCRIPTS_DIR) + "/dsquery", port,
                                   std::string(SAMPLE_DIR) + "/queries/admin.xml"})
                   .status == 0;
    }

    traptest::TrapReceiver receiver;
    fs::path home;
};

// rs killed with SIGKILL in the running system: cvpm starts it again under its probe, the new
// server configures its dictionary from its own configuration, and the next report-group job
// and alarm job succeed (both failed "Data Dictionary is not configured" until the DD query
// was sent by hand).
TEST_F(RunningSystem, AfterAKillOfRsTheReportGroupAndTheAlarmJobSucceed) {
    std::unique_ptr<tvtest::Child> cvpm = startAll();
    if (HasFatalFailure()) return;
    pid_t first = 0;
    ASSERT_TRUE(tvtest::eventually([&] { return (first = rsPid(cvpm->pid())) != 0 && answers(rsPort); }, 60000))
        << pmLog() << serviceLogs();

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    pid_t again = 0;
    ASSERT_TRUE(tvtest::eventually([&] {
        again = rsPid(cvpm->pid());
        return again != 0 && again != first && answers(rsPort);
    }, 120000)) << pmLog() << serviceLogs();

    // The report group through the schedule row, rgz under cvtm, its report from the new rs.
    const std::string job = value("SELECT sample_jobs.schedule_report_group()");
    ASSERT_GT(std::atoi(job.c_str()), 0);
    const std::string jobLog = dir.file("rglogs/tm/cvtm-4-" + job + ".log");
    ASSERT_TRUE(ended(job, 180000)) << jobLines(job) << "\n" << tvtest::readText(jobLog) << serviceLogs();
    EXPECT_EQ(jobLines(job), "4|Report group done.;4|rgzsample completed OK.") << tvtest::readText(jobLog)
                                                                                << serviceLogs();
    EXPECT_EQ(value("SELECT count(*) FROM task_status_history WHERE job_id = " + job +
                    " AND task_id IS NOT NULL AND message = 'Report generated.'"),
              "2")
        << tvtest::readText(jobLog);
    const std::string reportFile = value("SELECT f.filename FROM task_filename f JOIN active_task t ON"
                                         " t.task_id = f.taskid WHERE t.job_id = " + job + " ORDER BY f.id LIMIT 1");
    expectTheHoursFigures(tvtest::readText(reportFile));

    // The alarm job: its values from the new rs, cell 101 over the threshold.
    std::string out;
    tvtest::Child sender({"/usr/bin/python3", std::string(SCRIPTS_DIR) + "/agsend", "-request", "SOFTALARM", "-port",
                          settingOf("CV_SA_SERVICE"), "-time", "2004/03/05 10:00:00", "-job", "580", "-task", "10"});
    EXPECT_EQ(sender.finish(180, &out), 0) << out << serviceLogs();
    EXPECT_NE(out.find("job 580: Job Finished"), std::string::npos) << out;
    const std::string raised = value(
        "SELECT string_agg(c.instance_id::text, ',' ORDER BY c.instance_id) FROM cvd_cell_15 c, sa_threshold_snap t"
        " WHERE t.task_id = 10 AND c.tstamp = '2004-03-05 10:00' AND c.drops > t.threshold_value");
    EXPECT_FALSE(raised.empty());
    EXPECT_EQ(value("SELECT string_agg(instance_id::text, ',' ORDER BY instance_id) FROM sa_state"), raised) << serviceLogs();
    const std::vector<traptest::Trap> traps = receiver.traps(1, 30);
    ASSERT_EQ(traps.size(), 1u) << serviceLogs();
    // The raise (severity 2) of the cell's FDN, named by the new rs.
    std::string bindings;
    for (const traptest::Binding& b : traps[0].bindings) bindings += b.oid + " = " + b.value + "\n";
    const std::string alarm = ".1.3.6.1.4.1.32473.2.1.1.7.5.1.";
    EXPECT_NE(bindings.find(alarm + "3 = 2\n"), std::string::npos) << bindings;
    EXPECT_NE(bindings.find(alarm + "6 = \"Cell=101\"\n"), std::string::npos) << bindings;
}

// The report group's configuration task (PM_Report 30, the frame gain report over cells
// 101 and 102) run by rgz under cvtm through scripts/vrqrun: the task reports done, and
// the spool folder holds its sheet, its steering file and the super-file line that indexes
// it; the sheet's data rows are the frame gain rows of the scenario's cells.
TEST_F(RunningSystem, TheReportGroupsConfigurationTaskWritesItsSheetAndIndexesIt) {
    std::unique_ptr<tvtest::Child> cvpm = startAll();
    if (HasFatalFailure()) return;
    const std::string job = value("SELECT sample_jobs.schedule_report_group()");
    ASSERT_GT(std::atoi(job.c_str()), 0);
    const std::string jobLog = dir.file("rglogs/tm/cvtm-4-" + job + ".log");
    ASSERT_TRUE(ended(job, 180000)) << jobLines(job) << "\n" << tvtest::readText(jobLog) << serviceLogs();
    EXPECT_EQ(jobLines(job), "4|Report group done.;4|rgzsample completed OK.") << tvtest::readText(jobLog)
                                                                                << serviceLogs();
    const std::string task = value("SELECT task_id FROM active_task WHERE job_id = " + job + " AND Sched_Task_Fk = 30");
    ASSERT_FALSE(task.empty());
    EXPECT_EQ(value("SELECT status_code || '|' || message FROM task_status_history WHERE task_id = " + task +
                    " ORDER BY recorded DESC, ctid DESC LIMIT 1"),
              "4|Report generated.")
        << tvtest::readText(jobLog);
    const std::string log = tvtest::readText(jobLog);
    EXPECT_NE(log.find("vrq: [" + task + "] "), std::string::npos) << log;
    EXPECT_NE(log.find("Processing finished - exiting: 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("Gateway instance map query failed"), std::string::npos) << log;

    // The task's files: the super-file, whose one line names the steering file, which names
    // the sheet.
    const tvtest::ProgramRun files = tvtest::runProgram(
        {"/usr/bin/psql", "-X", "-A", "-t", "-d", tvtest::TestDatabase::instance().name().data(), "-c",
         "SELECT filename FROM task_filename WHERE taskid = " + task + " ORDER BY id"});
    ASSERT_EQ(files.status, 0) << files.err;
    std::vector<std::string> registered;
    std::stringstream lines(files.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) registered.push_back(line);
    ASSERT_EQ(registered.size(), 3u) << files.out;
    std::string superFile, steering, sheet;
    for (const std::string& f : registered) {
        EXPECT_EQ(fs::path(f).parent_path(), fs::path(dir.file("spool"))) << f;
        const std::string text = tvtest::readText(f);
        if (text.rfind("HarnexSteeringFile\t", 0) == 0) superFile = f;
        else if (text.find("\nCRSDataFile\t") != std::string::npos) steering = f;
        else sheet = f;
    }
    ASSERT_FALSE(superFile.empty() || steering.empty() || sheet.empty()) << files.out;
    EXPECT_EQ(tvtest::readText(superFile), "HarnexSteeringFile\tScenario\t" + task + "\t-1\t" + steering + "\n");
    const std::string steeringText = tvtest::readText(steering);
    EXPECT_EQ(std::count(steeringText.begin(), steeringText.end(), '\n'), 58) << steeringText;
    EXPECT_NE(steeringText.find("\nCRSDataFile\t" + sheet + "\n"), std::string::npos) << steeringText;
    EXPECT_NE(steeringText.find("\nCRSaveSheetFile\tfgdiff_" + task + ".xls\n"), std::string::npos) << steeringText;

    // The sheet against its own control section, and its data rows against the rows of
    // the scenario's cells, named as the sample's gateway maps them (their instance names).
    const tvtest::ProgramRun check =
        tvtest::runProgram({"/usr/bin/python3", std::string(SCRIPTS_DIR) + "/../vendor/testsupport/sheetcheck.py", sheet});
    EXPECT_EQ(check.status, 0) << check.out << check.err << tvtest::readText(sheet);
    const tvtest::ProgramRun expected =
        tvtest::runProgram({"/usr/bin/psql", "-X", "-A", "-t", "-F", "\t", "-d",
                            tvtest::TestDatabase::instance().name().data(), "-c",
                            "SELECT f.ecp, f.cell, i.instance_name, f.fgdiff_rssu, "
                            "f.fgdiff_db::float8 FROM hrx_cfg_fgdiff f"
                            " JOIN cvn_instance_context c ON c.instance_id = f.instance_id"
                            " JOIN cvn_instance i ON i.instance_id = f.instance_id"
                            " JOIN pm_scenario_instance s ON s.instance_id = c.parentinstance_id "
                            "AND s.scenario_id = 13"
                            " ORDER BY f.ecp, f.cell"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_NE(expected.out, "");
    const std::string text = tvtest::readText(sheet);
    const size_t head = text.find("\nECP\tNUM\tNAME\t");
    ASSERT_NE(head, std::string::npos) << text;
    const size_t rows = text.find('\n', head + 1) + 1;
    EXPECT_EQ(text.substr(rows, text.find("_VELL_Control_Information_", rows) - rows), expected.out) << text;
}

// The report group as a scheduling client runs it: a copy of the group's schedule row
// (rg_schedule 20) run once, whose trigger makes the job, and the group's own schedule row
// (schedule 4), whose job the schedule monitor makes; rgz under cvtm runs both reports of
// each job: report 20 through rs, its figures those of the rows, and the configuration
// report 30 through vrqrun, its three files registered. A copied row's configuration report
// used to fail ("configure report definition failed"): its task ran on the job type's
// software and had no snapshot or job list.
TEST_F(RunningSystem, TheGroupsScheduleRowAndACopyOfItRunBothReports) {
    std::unique_ptr<tvtest::Child> cvpm = startAll();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(tvtest::eventually([&] { return answers(rsPort); }, 60000)) << serviceLogs();
    const std::string since = value("SELECT coalesce(max(job_id), 0) FROM active_job");
    value("INSERT INTO rg_schedule (Id, FolderId, UserId, Name, ScheduleActive, ClientMachineId, RptGrpId,"
          " OvrScenarioId, OvrDTScopeId, OvrDestinationId, RunMode, FirstDateTime)"
          " SELECT 901, FolderId, UserId, Name, 'Y', ClientMachineId, RptGrpId, OvrScenarioId, OvrDTScopeId,"
          " OvrDestinationId, 'I', LOCALTIMESTAMP(0) FROM rg_schedule WHERE Id = 20");
    const std::string copied = value("SELECT job_id FROM active_job WHERE schedule_id = 901");
    ASSERT_GT(std::atoi(copied.c_str()), 0);
    value("UPDATE schedule SET start_time = LOCALTIMESTAMP(0) WHERE schedule_id = 4");
    std::string scheduled;
    ASSERT_TRUE(tvtest::eventually([&] {
        scheduled = value("SELECT min(job_id) FROM active_job WHERE schedule_id = 4 AND job_type = 4 AND job_id > " +
                          since);
        return !scheduled.empty();
    }, 120000)) << serviceLogs();

    for (const std::string& job : {copied, scheduled}) {
        SCOPED_TRACE("job " + job);
        const std::string jobLog = dir.file("rglogs/tm/cvtm-4-" + job + ".log");
        ASSERT_TRUE(ended(job, 240000)) << tvtest::readText(jobLog) << serviceLogs();
        EXPECT_EQ(jobLines(job), "4|Report group done.;4|rgzsample completed OK.") << tvtest::readText(jobLog);
        // Each report of the group generated once, by its own task.
        EXPECT_EQ(value("SELECT string_agg(t.sched_task_fk::text, ',' ORDER BY t.sched_task_fk) FROM active_task t"
                        " WHERE t.job_id = " + job + " AND EXISTS (SELECT 1 FROM task_status_history h WHERE"
                        " h.task_id = t.task_id AND h.message = 'Report generated.')"),
                  value("SELECT string_agg(DOCUMENT_ID::text, ',' ORDER BY DOCUMENT_ID) FROM JOB_GROUP_ITEM"
                        " WHERE GROUP_ID = 20"))
            << tvtest::readText(jobLog);
        const std::string reportFile = value("SELECT f.filename FROM task_filename f JOIN active_task t ON"
                                             " t.task_id = f.taskid WHERE t.job_id = " + job +
                                             " AND t.sched_task_fk = 20");
        expectTheHoursFigures(tvtest::readText(reportFile));
        EXPECT_EQ(value("SELECT count(*) FROM task_filename f JOIN active_task t ON t.task_id = f.taskid"
                        " WHERE t.job_id = " + job + " AND t.sched_task_fk = 30"),
                  "3");
    }
}

}  // namespace
