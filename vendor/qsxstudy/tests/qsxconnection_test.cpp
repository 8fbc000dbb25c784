// The connections against a private OpenSSH server on loopback (testing/opshost.h): the
// argument vectors the clients get, what the host runs, the task log, copies, refused
// hosts and texts, time limits, the abort request and background starts.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "qsxstudy/processrunner.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/remotecommand.h"
#include "sysutil/reapedchildren.h"
#include "testing/opshost.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

using tvtest::EnvVar;
using tvtest::OpsHost;

namespace {

const std::vector<std::string> kOptions = {"-o", "BatchMode=yes", "-o", "ConnectTimeout=30",
                                           "-o", "ServerAliveInterval=15", "-o",
                                           "ServerAliveCountMax=4"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

bool gone(pid_t pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// One PLM mode 1 start block as the study frames it.
std::string startBlock(const std::string& lafLocalKey, const std::string& lafKey) {
    const std::string cmd = "/omp/bin/FTplmstart -w scoping3 -m 1 -c 11 -a 1 -g " + lafLocalKey +
                            " -t T42;\n";
    return "if " + cmd + "then echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK " +
           "0042: Started PLM mode 1 study on VoiceLAF " + lafKey +
           "\";\nelse echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK " +
           "0042: Failed to start PLM mode 1 study on VoiceLAF " + lafKey + ".\"; status=1;\n" +
           "fi; \n";
}

// The framed start script of task 0042 for ECP 1-2 around `blocks`.
std::string framed(const std::string& blocks) {
    return "'status=0;\n" + blocks + "echo \"`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK " + "0042" +
           " - Return status for ECP " + "1-2" + ": \\c\";" + "echo $status;" + "\n" +
           "exit $status;' \n";
}

// The text between the outer quotes of a framed script.
std::string inner(const std::string& script) {
    return script.substr(1, script.rfind('\'') - 1);
}

class Connections : public ::testing::Test {
  protected:
    void SetUp() override {
        host = std::make_unique<OpsHost>();
        logPath = scratch.file("task.log");
        logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(logFd, 0);
        QSXProcessRunner::outputDescriptors(logFd, logFd);
        QSXProcessRunner::clearAbort();
        QSXConnection::readEnvironment();
        host->addProgram("sleeper", "echo $$ > \"$ROOT/run/sleeper.pid\"; exec sleep \"${1:-30}\"");
    }
    void TearDown() override {
        QSXProcessRunner::outputDescriptors(1, 2);
        ::close(logFd);
        const int sleeper = std::atoi(tvtest::readText(host->root() + "/run/sleeper.pid").c_str());
        if (sleeper > 0) ::kill(sleeper, SIGKILL);
    }

    std::unique_ptr<QSXShellConnection> connect(const std::string& type,
                                                const std::string& name = "omp1") {
        auto c = std::make_unique<QSXShellConnection>("1-2", type, name);
        c->commands(new QSXCommands(type == "rsh" ? "rcp" : "scp"));
        return c;
    }
    std::string log() const { return tvtest::readText(logPath); }
    pid_t sleeperPid() const {
        return std::atoi(tvtest::readText(host->root() + "/run/sleeper.pid").c_str());
    }

    tvtest::ScratchDir scratch;
    std::unique_ptr<OpsHost> host;
    std::string logPath;
    int logFd = -1;
};

TEST_F(Connections, CompressionAndShellTypeChooseTheClientAndItsWords) {
    struct Case {
        const char* what;
        std::optional<std::string> noCompression, flag, allowRsh;
        const char* type;
        const char* program;  // nullptr: nothing may run
        std::vector<std::string> compression;
    };
    const std::vector<Case> cases = {
        {"neither variable", std::nullopt, std::nullopt, std::nullopt, "ssh", "ssh", {"-C"}},
        {"no compression, empty", "", std::nullopt, std::nullopt, "ssh", "ssh", {}},
        {"empty flag", std::nullopt, "", std::nullopt, "ssh", "ssh", {}},
        {"two words", std::nullopt, "-C -o Compression=yes", std::nullopt, "ssh", "ssh",
         {"-C", "-o", "Compression=yes"}},
        {"a word that is no option", std::nullopt, "-C yes", std::nullopt, "ssh", "ssh", {}},
        {"-o without its value", std::nullopt, "-C -o", std::nullopt, "ssh", "ssh", {}},
        {"both: none wins", "", "-C", std::nullopt, "ssh", "ssh", {}},
        {"upper-case type", std::nullopt, std::nullopt, std::nullopt, "SSH", "ssh", {}},
        {"empty type", std::nullopt, std::nullopt, std::nullopt, "", "ssh", {}},
        {"rsh allowed", std::nullopt, std::nullopt, "1", "rsh", "rsh", {}},
        {"rsh not allowed", std::nullopt, std::nullopt, std::nullopt, "rsh", nullptr, {}},
        {"rsh switched off", std::nullopt, std::nullopt, "0", "rsh", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host->clearRecords();
        EnvVar a("CV_QSX_NO_COMPRESSION", c.noCompression);
        EnvVar b("COMPRESSION_FLAG", c.flag);
        EnvVar r("CV_QSX_ALLOW_RSH", c.allowRsh);
        QSXConnection::readEnvironment();
        auto conn = connect(c.type);
        const int rc = conn->runQuery("ls");
        const auto ssh = host->calls("ssh");
        const auto rsh = host->calls("rsh");
        if (!c.program) {
            EXPECT_NE(rc, 0);
            EXPECT_TRUE(ssh.empty());
            EXPECT_TRUE(rsh.empty());
            EXPECT_TRUE(host->remoteCommands().empty());
        } else if (std::string(c.program) == "rsh") {
            EXPECT_EQ(rc, 0);
            ASSERT_EQ(rsh.size(), 1u);
            EXPECT_EQ(rsh[0].args, (std::vector<std::string>{"omp1", "ls"}));
            EXPECT_TRUE(ssh.empty());
        } else {
            EXPECT_EQ(rc, 0);
            ASSERT_EQ(ssh.size(), 1u);
            EXPECT_EQ(ssh[0].args, joined(joined(c.compression, kOptions), {"--", "omp1", "ls"}));
            EXPECT_EQ(host->remoteCommands(), std::vector<std::string>{"ls"});
        }
    }
    QSXConnection::readEnvironment();
    host->addProgram("fail3", "exit 3");
    host->clearRecords();
    EXPECT_NE(connect("ssh")->runQuery("/omp/bin/fail3 now"), 0);
    EXPECT_EQ(host->programCalls("fail3"), std::vector<std::string>{"now"});
    EXPECT_EQ(host->remoteCommands(), std::vector<std::string>{"/omp/bin/fail3 now"});
}

TEST_F(Connections, FramedStartScriptRunsOnTheHostAndItsStatusReachesTheLog) {
    host->addProgram("FTplmstart", "case \"$*\" in *\"-g 2 \"*) exit 1;; esac; exit 0");
    const std::string script =
        framed(startBlock("1", "1-2-11-1-1") + startBlock("2", "1-2-11-1-2"));
    EXPECT_NE(connect("ssh")->runQuery(script), 0);
    EXPECT_EQ(host->remoteCommands(), std::vector<std::string>{inner(script)});
    EXPECT_EQ(host->programCalls("FTplmstart").size(), 2u);
    const std::string text = log();
    static const std::regex status(
        R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: TASK 0042 - Return status for ECP 1-2: 1\n)");
    EXPECT_TRUE(std::regex_search(text, status)) << text;
    EXPECT_NE(text.find(" TASK 0042: Started PLM mode 1 study on VoiceLAF 1-2-11-1-1\n"),
              std::string::npos);
    EXPECT_NE(text.find(" TASK 0042: Failed to start PLM mode 1 study on VoiceLAF 1-2-11-1-2.\n"),
              std::string::npos);

    // A script far above an argument's size goes whole on standard input to "sh -s".
    host->clearRecords();
    std::string padding;
    while (padding.size() < 200 * 1024) padding += ": padding line of a large cell script\n";
    const std::string big = framed(padding + startBlock("1", "1-2-11-1-1"));
    EXPECT_EQ(connect("ssh")->runQuery(big), 0);
    EXPECT_EQ(host->remoteCommands(), (std::vector<std::string>{"sh -s", inner(big)}));
    const auto ssh = host->calls("ssh");
    ASSERT_EQ(ssh.size(), 1u);
    EXPECT_EQ(ssh[0].args.back(), "sh -s");
    static const std::regex zero(R"(\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: TASK 0042 - Return status for ECP 1-2: 0\n)");
    EXPECT_TRUE(std::regex_search(log(), zero));
}

TEST_F(Connections, ReachabilityTestAndCopy) {
    auto ok = connect("ssh");
    EXPECT_EQ(ok->runTestCmd("date > /dev/null"), 0);
    EXPECT_EQ(host->remoteCommands(), std::vector<std::string>{"date"});
    ASSERT_EQ(host->calls("ssh").size(), 1u);
    EXPECT_EQ(host->calls("ssh")[0].args, joined(kOptions, {"--", "omp1", "date"}));
    EXPECT_EQ(log(), "");

    long long start = tvtest::steadyMillis();
    EXPECT_NE(connect("ssh", "ompdown")->runTestCmd("date > /dev/null"), 0);
    EXPECT_LT(tvtest::steadyMillis() - start, 30000);  // refused, not waited out

    // A host that accepts and never answers costs the connect time-out, not for ever.
    const std::string silent = scratch.write(
        "silent.py",
        "import socket, time\ns = socket.socket()\ns.bind(('127.0.0.1', 0))\ns.listen(8)\n"
        "print('PORT %d' % s.getsockname()[1], flush=True)\nheld = []\n"
        "while True:\n    c, _ = s.accept()\n    held.append(c)\n");
    tvtest::PythonPeer peer(silent);
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty());
    host->addHost("silent", std::stoi(port));
    {
        EnvVar t("CV_QSX_CONNECT_TIMEOUT", "2");
        QSXConnection::readEnvironment();
        start = tvtest::steadyMillis();
        EXPECT_NE(connect("ssh", "silent")->runTestCmd("date > /dev/null"), 0);
        EXPECT_LT(tvtest::steadyMillis() - start, 15000);
    }
    QSXConnection::readEnvironment();

    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7) % 256);
    host->writeData("logs/plm/plm42.dat", bytes);
    host->clearRecords();
    const std::string local = scratch.file("QSXa1");
    EXPECT_EQ(ok->runCopy(":/omp-data/logs/plm/plm42.dat " + local + "\n"), 0);
    EXPECT_TRUE(tvtest::readText(local) == bytes);
    const auto scp = host->calls("scp");
    ASSERT_EQ(scp.size(), 1u);
    EXPECT_EQ(scp[0].args, (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ConnectTimeout=30", "-o",
                                                     "ServerAliveInterval=15", "-o", "ServerAliveCountMax=4", "--",
                                                     "omp1:/omp-data/logs/plm/plm42.dat", local}));
    ASSERT_EQ(host->remoteCommands().size(), 1u);
    EXPECT_EQ(host->remoteCommands()[0].rfind("scp ", 0), 0u);
    EXPECT_NE(host->remoteCommands()[0].find(" /omp-data/logs/plm/plm42.dat"), std::string::npos);

    host->clearRecords();
    for (const char* bad : {":/omp-data/logs/../x y", "/x y", ":/omp-data/a;touch x /tmp/q",
                            ":relative/path /tmp/q", ":/omp-data/logs/plm/plm42.dat"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(ok->runCopy(bad), 0);
    }
    EXPECT_TRUE(host->calls("scp").empty());
    auto bare = std::make_unique<QSXShellConnection>("1-2", "ssh", "omp1");
    EXPECT_NE(bare->runCopy(":/omp-data/logs/plm/plm42.dat " + local), 0);  // no command set
}

TEST_F(Connections, HostsThatAreNoHostNamesRunNothing) {
    tvtest::ScratchDir cwd(tvtest::ScratchDir::Enter);
    const std::vector<std::string> names = {"-oProxyCommand=touch x", "omp1;touch x", "a b", "",
                                            "omp1 ", "-omp1", "omp1-", "omp1..x",
                                            std::string(64, 'a')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto c = connect("ssh", name);
        EXPECT_NE(c->runQuery("ls"), 0);
        EXPECT_NE(c->runTestCmd("date > /dev/null"), 0);
        EXPECT_NE(c->runCopy(":/omp-data/x " + scratch.file("y")), 0);
    }
    EXPECT_TRUE(host->calls("ssh").empty());
    EXPECT_TRUE(host->calls("scp").empty());
    EXPECT_FALSE(std::filesystem::exists(cwd.file("x")));
    EXPECT_FALSE(std::filesystem::exists(host->root() + "/x"));
    EXPECT_TRUE(host->remoteCommands().empty());

    // Names by the rules still run: an IPv4 literal and a dotted name of 253 characters.
    EXPECT_TRUE(qsxremote::isValidHost("127.0.0.1"));
    EXPECT_EQ(connect("ssh", "127.0.0.1")->runQuery("true"), 0);
    const std::string label(63, 'h');
    const std::string longName = label + "." + label + "." + label + "." + std::string(61, 'h');
    EXPECT_TRUE(qsxremote::isValidHost(longName));
    EXPECT_FALSE(qsxremote::isValidHost(longName + "h"));
}

TEST_F(Connections, LimitsAndTheAbortRequestEndTheCommandsGroup) {
    {
        EnvVar t("CV_QSX_COMMAND_TIMEOUT", "2");
        QSXConnection::readEnvironment();
        const long long start = tvtest::steadyMillis();
        EXPECT_NE(connect("ssh")->runQuery("/omp/bin/sleeper 30"), 0);
        EXPECT_LT(tvtest::steadyMillis() - start, 20000);  // the limit, not the program's end
        const auto ssh = host->calls("ssh");
        ASSERT_EQ(ssh.size(), 1u);
        EXPECT_FALSE(alive(ssh[0].pid));
        const pid_t sleeper = sleeperPid();
        ASSERT_GT(sleeper, 0);
        EXPECT_TRUE(tvtest::eventually([&] { return !alive(sleeper); }));
    }
    QSXConnection::readEnvironment();

    // The abort request ends a running command; later ones fail at once until cleared.
    host->clearRecords();
    ::unlink((host->root() + "/run/sleeper.pid").c_str());
    int aborted = 0;
    std::thread running([&] { aborted = connect("ssh")->runQuery("/omp/bin/sleeper 30"); });
    ASSERT_TRUE(tvtest::eventually([&] { return sleeperPid() > 0; }));
    QSXProcessRunner::requestAbort();
    running.join();
    EXPECT_NE(aborted, 0);
    EXPECT_TRUE(tvtest::eventually([&] { return !alive(sleeperPid()); }));
    EXPECT_NE(connect("ssh")->runQuery("true"), 0);
    EXPECT_EQ(host->calls("ssh").size(), 1u);
    QSXProcessRunner::clearAbort();
    EXPECT_EQ(connect("ssh")->runQuery("true"), 0);
    EXPECT_EQ(host->calls("ssh").size(), 2u);

    // A child killed from outside reads as a failure.
    host->clearRecords();
    int killed = 0;
    std::thread victim([&] { killed = connect("ssh")->runQuery("/omp/bin/sleeper 30"); });
    ASSERT_TRUE(tvtest::eventually([&] { return host->calls("ssh").size() == 1; }));
    ::kill(host->calls("ssh")[0].pid, SIGKILL);
    victim.join();
    EXPECT_NE(killed, 0);
}

// A host that stops answering in the middle of a copy or a command: its keep-alive probes go
// unanswered and the run ends as failed, long before the command limit.
TEST_F(Connections, AHostThatStallsMidRunEndsTheRunByTheKeepAlive) {
    EnvVar limit("CV_QSX_COMMAND_TIMEOUT", "900");
    EnvVar probes("CV_QSX_ALIVE_INTERVAL", "1");
    QSXConnection::readEnvironment();
    host->writeData("logs/hom/h.dat", std::string(100000, 'h'));
    const std::string local = scratch.file("QSXcopy");
    const struct {
        const char* what;
        std::function<int(QSXShellConnection&)> run;
    } cases[] = {
        {"copy", [&](QSXShellConnection& c) { return c.runCopy((":/omp-data/logs/hom/h.dat " + local + "\n").c_str()); }},
        {"command", [&](QSXShellConnection& c) { return c.runQuery("/omp/bin/sleeper 1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->clearRecords();
        host->hold();
        auto connection = connect("ssh");
        std::promise<int> result;
        std::future<int> done = result.get_future();
        std::thread running([&] { result.set_value(c.run(*connection)); });
        // The host has the command and waits at its beginning: then it stops answering.
        const bool received = tvtest::eventually([&] { return !host->remoteCommands().empty(); });
        if (received) host->stall();
        const bool ended = done.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
        if (!ended) QSXProcessRunner::requestAbort();
        running.join();
        host->resume();
        host->release();
        QSXProcessRunner::clearAbort();
        EXPECT_TRUE(received);
        EXPECT_TRUE(ended);
        EXPECT_NE(done.get(), 0);
    }
}

TEST_F(Connections, BackgroundStartReturnsAtOnceAndLeavesNoZombie) {
    EXPECT_EQ(connect("ssh")->runQuery(" -n 2>&1 '/omp/bin/sleeper 3' & "), 0);
    ASSERT_TRUE(tvtest::eventually([&] { return host->calls("ssh").size() == 1; }));
    const tvtest::ClientCall call = host->calls("ssh")[0];
    EXPECT_TRUE(alive(call.pid));  // started, not waited for
    EXPECT_EQ(call.args, joined(joined({"-C"}, kOptions), {"-n", "--", "omp1", "/omp/bin/sleeper 3"}));
    EXPECT_TRUE(tvtest::eventually([&] { return gone(call.pid); }));
    EXPECT_EQ(host->programCalls("sleeper"), std::vector<std::string>{"3"});
}

// The runner on its own, with local programs: the descriptors a child gets, and a child
// that another reaper of the process took.
TEST(ProcessRunner, ChildGetsOnlyItsThreeDescriptors) {
    tvtest::ScratchDir dir;
    const std::string out = dir.file("out");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 0);
    ASSERT_LE(leaked, 64);
    QSXProcessRunner::outputDescriptors(fd, fd);
    QSXRunOptions options;
    options.limitSeconds = 60;
    const int rc = QSXProcessRunner::run(
        {"/bin/dash", "-c",
         "i=0; while [ $i -le 64 ]; do [ -e /proc/$$/fd/$i ] && printf '%s ' $i; i=$((i+1)); "
         "done; echo; read x; echo \"in:$x\"; echo err >&2"},
        options);
    QSXProcessRunner::outputDescriptors(1, 2);
    ::close(leaked);
    ::close(fd);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(tvtest::readText(out), "0 1 2 \nin:\nerr\n");  // /dev/null as input

    struct Case {
        const char* what;
        std::vector<std::string> argv;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"exit 0", {"true"}, true},
        {"exit 3", {"/bin/dash", "-c", "exit 3"}, false},
        {"killed by a signal", {"/bin/dash", "-c", "kill -9 $$"}, false},
        {"no such program", {"/nonexistent/program"}, false},
        {"empty vector", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QSXProcessRunner::run(c.argv, options) == 0, c.ok);
    }
}

// A process-wide reaper as a SIGCHLD handler: it takes the child whose id is set and
// notes its end, as the signal routing of the programs does. Only the runner's thread takes
// the signal, and it touches the table of ends only after the handler ran.
std::atomic<pid_t> reapTarget{0};
std::atomic<bool> reapedByHandler{false};

void reapingHandler(int) {
    const int saved = errno;
    const pid_t pid = reapTarget.load();
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        ReapedChildren::record(pid, status);
        reapedByHandler = true;
    }
    errno = saved;
}

TEST(ProcessRunner, StatusOfAChildReapedElsewhereComesFromTheNotedEnds) {
    tvtest::ScratchDir dir;
    QSXRunOptions options;
    options.limitSeconds = 60;
    struct sigaction sa {}, old{};
    sa.sa_handler = reapingHandler;
    ::sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &sa, &old), 0);
    for (const int code : {0, 5}) {
        SCOPED_TRACE(code);
        const std::string pidFile = dir.file("pid" + std::to_string(code));
        const std::string go = dir.file("go" + std::to_string(code));
        reapTarget = 0;
        reapedByHandler = false;
        int rc = -1;
        // The runner's thread is the only one that takes SIGCHLD, so the handler reaps the
        // child before the runner's own wait can.
        std::thread run([&] {
            rc = QSXProcessRunner::run(
                {"/bin/dash", "-c",
                 "echo $$ > " + pidFile + "; while [ ! -e " + go + " ]; do sleep 0.05; done; exit " +
                     std::to_string(code)},
                options);
        });
        sigset_t chld, before;
        ::sigemptyset(&chld);
        ::sigaddset(&chld, SIGCHLD);
        ::pthread_sigmask(SIG_BLOCK, &chld, &before);
        pid_t pid = 0;
        EXPECT_TRUE(tvtest::eventually([&] {
            pid = std::atoi(tvtest::readText(pidFile).c_str());
            return pid > 0;
        }));
        reapTarget = pid;
        tvtest::writeText(go, "");
        run.join();
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        EXPECT_TRUE(reapedByHandler.load());
        EXPECT_EQ(rc == 0, code == 0) << rc;
    }
    ::sigaction(SIGCHLD, &old, nullptr);
    reapTarget = 0;
}

TEST(ConnectionObjects, OwnershipAndAccessors) {
    static int destroyed = 0;
    struct Counted : QSXCommands {
        Counted() : QSXCommands("scp") {}
        ~Counted() override { ++destroyed; }
    };
    {
        QSXShellConnection c("1-2", "ssh", "omp1");
        c.commands(new Counted);
        EXPECT_EQ(c.commandSet()->copyCommand(), "scp");
        EXPECT_EQ(c.shellType(), "ssh");
        EXPECT_EQ(c.hostName(), "omp1");
        EXPECT_EQ(static_cast<const RWCString&>(c), "1-2");
    }
    EXPECT_EQ(destroyed, 1);
    { QSXShellConnection c("1-3", "rsh", "omp1"); EXPECT_EQ(c.commandSet(), nullptr); }
    EXPECT_EQ(destroyed, 1);
}

TEST(RemoteTexts, HowCommandTextsAreRead) {
    struct Case {
        const char* command;
        const char* text;
        bool background, noStdin, joinError;
    };
    const std::vector<Case> cases = {
        {"ls", "ls", false, false, false},
        {"'status=0;\nexit $status;' \n", "status=0;\nexit $status;", false, false, false},
        {" -n 2>&1 'if x; then y; fi' & \n", "if x; then y; fi", true, true, true},
        {" 'if a; fi' \n", "if a; fi", false, false, false},
        {"'a'\\''b'", "'a'\\''b'", false, false, false},
        {" /omp/bin/FTrfclear -t T1", "/omp/bin/FTrfclear -t T1", false, false, false},
        {"a && b", "a && b", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const qsxremote::RemoteCommand r = qsxremote::parseRemoteCommand(c.command, false);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.background, c.background);
        EXPECT_EQ(r.noStdin, c.noStdin);
        EXPECT_EQ(r.joinError, c.joinError);
    }
    EXPECT_TRUE(qsxremote::parseRemoteCommand("date > /dev/null", true).discardOutput);
    EXPECT_EQ(qsxremote::parseRemoteCommand("date > /dev/null", true).text, "date");
}

}  // namespace
