// The dataserver program under load: thirty-two clients, three killed in the middle of a
// request, the others keep their answers; SIGTERM under load ends it in order and frees
// its database sessions and its port; -exitWhenOrphaned stops it when its parent ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dstest.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using dstest::contains;
using dstest::statusKb;

class Reliability : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<dstest::DatabaseLogin>();
        password = std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD", "s3cret");
        dstest::writeUsers(dir);
        dir.write("gw.xml",
                  "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"CELL\">"
                  "<DATAMEMBER Name=\"Id\" Type=\"INT\"/></CLASS></SCHEMA></DATASET></RESPONSE>");
        const std::string db = dstest::databaseItems();
        config = dir.write("ds.cfg", "(DATASERVER (DB.MAIN " + db + ") (GATEWAY.A " + dir.file("gw.xml") +
                                         ") (CLIENTS (DIRECTORY " + dir.file("users") + ") (IDFILE " +
                                         dir.file("users/ids") + ") (PASSWORD)))");
    }
    static std::string database() { return tvtest::TestDatabase::instance().name().data(); }

    // The server on `service` with a parent stream; its port from the frame.
    int start(const std::string& service, const std::string& errName, std::vector<std::string> extra = {}) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
        std::vector<std::string> args{DATASERVER_PROGRAM, config, "-mainService", service, "-socket",
                                      std::to_string(fds[1])};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<tvtest::Child>(args, dir.file(errName));
        ::close(fds[1]);
        timeval tv{20, 0};
        ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char frame[64] = {};
        const ssize_t n = ::recv(fds[0], frame, sizeof frame - 1, 0);
        ::close(fds[0]);
        const std::string text = n > 8 ? std::string(frame + 8, static_cast<size_t>(n) - 8) : "";
        return text.rfind("portNumber\t", 0) == 0 ? std::stoi(text.substr(11)) : -1;
    }
    // Database sessions of the test database other than this query's own.
    int sessions() const {
        const tvtest::ProgramRun run = tvtest::runProgram(
            {"/usr/bin/psql", "-X", "-At", "-d", database(), "-c",
             "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"});
        return run.status == 0 ? std::stoi(run.out) : -1;
    }
    // Sessions of the test database whose statement is (with `running`: still runs) the
    // slow client's.
    int sleepers(bool running = false) const {
        const tvtest::ProgramRun run = tvtest::runProgram(
            {"/usr/bin/psql", "-X", "-At", "-d", database(), "-c",
             std::string("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND query LIKE 'select pg_sleep(600)%'") +
                 (running ? " AND state = 'active'" : "")});
        return run.status == 0 ? std::stoi(run.out) : -1;
    }

    tvtest::ScratchDir dir;
    std::unique_ptr<dstest::DatabaseLogin> login;
    std::unique_ptr<tvtest::EnvVar> password;
    std::string config;
    std::unique_ptr<tvtest::Child> server;
};

struct Conn {
    long answers = -1, errors = -1, broken = -1;
    std::string first;
};

std::vector<Conn> results(tvtest::PythonPeer& peer) {
    std::vector<Conn> out;
    for (;;) {
        const std::string line = peer.readLine(120);
        if (line.rfind("CONN ", 0) != 0) {
            EXPECT_EQ(line, "END") << peer.rest();
            break;
        }
        std::istringstream in(line);
        std::string word, index;
        Conn c;
        in >> word >> index >> word >> c.answers >> word >> c.errors >> word >> c.broken >> word;
        std::getline(in, c.first);
        out.push_back(c);
    }
    return out;
}

TEST_F(Reliability, ThirtyTwoClientsThreeKilledMidRequestTheOthersKeepTheirAnswers) {
    const int port = start("0", "err");
    ASSERT_GT(port, 0) << tvtest::readText(dir.file("err"));
    const std::string p = std::to_string(port);
    tvtest::PythonPeer load(DS_LOAD, {p, "30", "29"});
    ASSERT_EQ(load.readLine(60), "READY") << load.rest();
    std::vector<std::unique_ptr<tvtest::PythonPeer>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(std::make_unique<tvtest::PythonPeer>(DS_LOAD, std::vector<std::string>{p, "slow"}));
        ASSERT_EQ(slow.back()->readLine(60), "SENT") << slow.back()->rest();
    }
    tvtest::sleepMillis(500);
    for (auto& s : slow) ::kill(s->pid(), SIGKILL);
    slow.clear();
    const std::vector<Conn> conns = results(load);
    ASSERT_EQ(conns.size(), 29u);
    for (const Conn& c : conns) {
        EXPECT_GT(c.answers, 0);
        EXPECT_EQ(c.errors, 0) << c.first;
        EXPECT_EQ(c.broken, 0) << c.first;
    }
    // The server still answers a new client after the load.
    tvtest::PythonPeer after(DS_LOAD, {p, "1", "1"});
    EXPECT_EQ(after.readLine(60), "READY");
    const std::vector<Conn> one = results(after);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_GT(one[0].answers, 0);
    ::kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->finish(30, nullptr), 0);
}

TEST_F(Reliability, SigtermUnderLoadEndsInOrderAndFreesSessionsAndPort) {
    const int port = start("0", "err");
    ASSERT_GT(port, 0) << tvtest::readText(dir.file("err"));
    const std::string p = std::to_string(port);
    tvtest::PythonPeer load(DS_LOAD, {p, "20", "32"});
    ASSERT_EQ(load.readLine(60), "READY") << load.rest();
    tvtest::sleepMillis(2000);
    EXPECT_GT(sessions(), 0);
    ::kill(server->pid(), SIGTERM);
    std::string output;
    EXPECT_EQ(server->finish(10, &output), 0) << output;
    EXPECT_TRUE(contains(tvtest::readText(dir.file("err")), "Exiting...")) << tvtest::readText(dir.file("err"));
    EXPECT_TRUE(tvtest::eventually([&] { return sessions() == 0; }, 5000)) << sessions();
    // Every client saw its connection end; none waits for ever.
    for (const Conn& c : results(load)) EXPECT_LE(c.broken, 1);
    // A new server takes the same port.
    const int again = start(p, "err2");
    EXPECT_EQ(again, port) << tvtest::readText(dir.file("err2"));
    ::kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->finish(30, nullptr), 0);
}

// One SIGTERM ends the server while a client's statement runs: the statement is
// cancelled, the client is told, and no session of the server runs it on.
TEST_F(Reliability, SigtermWithAStatementRunningCancelsItAndEnds) {
    const int port = start("0", "err");
    ASSERT_GT(port, 0) << tvtest::readText(dir.file("err"));
    tvtest::PythonPeer slow(DS_LOAD, {std::to_string(port), "slow", "600"});
    ASSERT_EQ(slow.readLine(60), "SENT") << slow.rest();
    ASSERT_TRUE(tvtest::eventually([&] { return sleepers() == 1; }, 60000)) << sleepers();
    ::kill(server->pid(), SIGTERM);
    // Far below the statement's 600 s: the server does not wait for it.
    std::string output;
    EXPECT_EQ(server->finish(120, &output), 0) << output << tvtest::readText(dir.file("err"));
    EXPECT_TRUE(contains(tvtest::readText(dir.file("err")), "Exiting...")) << tvtest::readText(dir.file("err"));
    const std::string told = slow.readLine(60);
    // An error answer, or the end of the connection; never a plain result.
    EXPECT_EQ(told.rfind("ANSWERED ", 0), 0u) << told << slow.rest();
    EXPECT_NE(told, "ANSWERED none");
    EXPECT_TRUE(tvtest::eventually([&] { return sleepers() == 0; }, 30000)) << sleepers();
}

// A client that closes its socket while its statement runs takes the statement with it
// (within 5 s), and the server goes on serving others.
TEST_F(Reliability, AClientThatHangsUpMidStatementTakesItsStatementWithIt) {
    const int port = start("0", "err");
    ASSERT_GT(port, 0) << tvtest::readText(dir.file("err"));
    tvtest::PythonPeer client(DS_LOAD, {std::to_string(port), "hangup", "600"});
    ASSERT_EQ(client.readLine(60), "SENT") << client.rest();
    ASSERT_TRUE(tvtest::eventually([&] { return sleepers(true) == 1; }, 60000)) << sleepers(true);
    ::kill(client.pid(), SIGUSR1);
    ASSERT_EQ(client.readLine(60), "CLOSED") << client.rest();
    EXPECT_TRUE(tvtest::eventually([&] { return sleepers(true) == 0; }, 5000)) << sleepers(true);
    tvtest::PythonPeer after(DS_LOAD, {std::to_string(port), "1", "1"});
    EXPECT_EQ(after.readLine(60), "READY") << after.rest();
    const std::vector<Conn> one = results(after);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_GT(one[0].answers, 0);
    EXPECT_EQ(one[0].errors, 0) << one[0].first;
    ::kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->finish(60, nullptr), 0);
}

// A request of 600,000 elements: SET_VALUE lines, elements or entries (the three request forms)
// past the directive bound are refused before the request is built further or copied, so they
// cost the server a few times the request's size; empty elements (within the node limit, the
// query refuses them when it runs) cost a small multiple of an element's size in each copy of it.
TEST_F(Reliability, ARequestOfManyElementsCostsAFewTimesItsSize) {
    constexpr long kElements = 600000;
    const struct {
        const char* kind;
        const char* answer;  // what the answer holds
        bool perElement;     // bounded by the elements instead of the bytes
    } cases[] = {{"freetext", "Too many SET_VALUE and ID lines", false},
                 {"xml", "Too many SET_VALUE directives", false},
                 {"ffe", "Too many SET_VALUE directives", false},
                 {"empty", "unrecognized Input Element: a", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string err = std::string("err-") + c.kind;
        const int port = start("0", err);
        ASSERT_GT(port, 0) << tvtest::readText(dir.file(err));
        const long idle = statusKb(server->pid(), "VmHWM");
        ASSERT_GT(idle, 0);
        tvtest::PythonPeer big(DS_LOAD, {std::to_string(port), "big", c.kind, std::to_string(kElements)});
        const std::string sent = big.readLine(120);
        ASSERT_EQ(sent.rfind("SENT ", 0), 0u) << sent << big.rest();
        const long requestKb = std::stol(sent.substr(5)) / 1024;
        const std::string told = big.readLine(240);
        EXPECT_TRUE(contains(told, c.answer)) << told << big.rest();
        const long peak = statusKb(server->pid(), "VmHWM");
        // Generous: a few times the request, or 3 kB an element (a copied element took
        // more than 3.5 kB with the lists it reserved).
        const long bound = c.perElement ? idle + 3 * kElements : idle + 6 * requestKb + 32 * 1024;
        EXPECT_LT(peak, bound) << "request " << requestKb << " kB, idle " << idle << " kB";
        ::kill(server->pid(), SIGTERM);
        EXPECT_EQ(server->finish(60, nullptr), 0);
    }
}

TEST_F(Reliability, WithExitWhenOrphanedTheServerStopsWhenItsParentEnds) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tvtest::EnvVar zone("CV_ZONE_INIT_PID", std::to_string(getpid()));
    const std::string err = dir.file("orphan.err");
    const tvtest::ProgramRun starter = tvtest::runProgram(
        {"/bin/sh", "-c", "\"$0\" \"$1\" -mainService 0 -exitWhenOrphaned > /dev/null 2> \"$2\" & echo $!",
         DATASERVER_PROGRAM, config, err});
    ASSERT_EQ(starter.status, 0);
    const pid_t pid = static_cast<pid_t>(std::stol(starter.out));
    int status = -1;
    const bool ended = tvtest::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60000);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << tvtest::readText(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << tvtest::readText(err);
    EXPECT_TRUE(contains(tvtest::readText(err), "Exiting...")) << tvtest::readText(err);
}

}  // namespace
