// The service set of scripts/start under the real cvpm, with the settings the script
// sources (scripts/services.env): every service is the real program (the data servers fx
// and rs through DSRun, qc for sc and al, cvtm, the sentry through sentry.sh, the
// aggregator through AGRun, the threshold-alarm engine through SARun); when cvpm is
// SIGKILLed each of them ends by itself. The test is the sub-reaper (and the zone's init)
// that adopts the orphans.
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
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "testing/database.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace fs = std::filesystem;

namespace {

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// The children of `parent` by program name (the kernel's short name).
std::map<pid_t, std::string> childrenOf(pid_t parent) {
    std::map<pid_t, std::string> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is read.
        std::string stat;
        try {
            std::ifstream in(e.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::exception&) {
            continue;
        }
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out[std::stoi(name)] = stat.substr(open + 1, close - open - 1);
    }
    return out;
}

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
        fxPort = std::to_string(freePort());
        rsPort = std::to_string(freePort());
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
        pmPort = std::to_string(freePort());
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
            {"CV_AG_SERVICE", std::to_string(freePort())},
            {"CV_AG_DEF_DIR", SAMPLE_DIR},
            {"CV_AG_LOG_DIR", dir.file("ag")},
            {"CV_AG_RESULTGATEWAY_DIR", dir.file("results")},
            {"CV_THRESHOLDWATCH", "1"},
            {"CV_SA_SERVICE", std::to_string(freePort())},
            {"CV_SA_RGDS", rsPort},
            {"CV_SA_LOG_DIR", dir.file("sa")},
            {"CV_SA_RG_LOG_DIR", dir.file("rglogs")},
            {"CV_ZONE_INIT_PID", me},
            // What the script leaves to services.env.
            {"CV_QC_EXIT_WHEN_ORPHANED", std::nullopt},
            {"CV_AG_EXIT_WHEN_ORPHANED", std::nullopt},
            {"CV_SA_EXIT_WHEN_ORPHANED", std::nullopt},
        };
        for (const auto& [name, value] : settings) env.push_back(std::make_unique<tvtest::EnvVar>(name.c_str(), value));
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

}  // namespace
