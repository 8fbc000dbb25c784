// The fork server: in this process (a Forkms served by the test's own loop, clients over
// loopback, the socket child program as the started program), and as a program of its
// own ended by signals.
#include "sockipc/forkserver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

constexpr int kBound = 20000;  // ms; far above any real need

const std::string kChild = SOCKET_CHILD;
const std::string kFolder = kChild.substr(0, kChild.rfind('/'));
const std::string kChildName = kChild.substr(kChild.rfind('/') + 1);

std::vector<std::string> split(const std::string& text, char c) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string part; std::getline(s, part, c);) out.push_back(part);
    return out;
}

// The child's first frame: its arguments and open descriptors.
struct Report {
    explicit Report(const std::string& text) {
        const size_t semi = text.find(";fds=");
        if (text.rfind("argv=", 0) != 0 || semi == std::string::npos) return;
        argv = split(text.substr(5, semi - 5), '|');
        for (const auto& f : split(text.substr(semi + 5), ',')) fds.push_back(std::stoi(f));
    }
    bool has(int fd) const { return std::find(fds.begin(), fds.end(), fd) != fds.end(); }
    std::vector<std::string> argv;
    std::vector<int> fds;
};

// A client connection that sends frames of any type and reads with a bounded wait.
class Client {
  public:
    explicit Client(int port) : _stream(std::to_string(port).c_str(), "127.0.0.1", nullptr, 1) {
        _stream.timeout = kBound;
    }
    bool ok() const { return _stream.ok(); }
    void send(int type, const std::string& text) {
        const Messagehdr h(static_cast<char>(type));
        _stream.putmsg(&h, text.data(), static_cast<int>(text.size()));
    }
    // The next frame's text; "<closed>" once the connection has ended.
    std::string read() {
        RWEString text;
        _stream.hdr.reset();
        _stream >> text;
        return _stream.ok() ? text.str() : "<closed>";
    }

  private:
    ClientSocketStream _stream;
};

class ForkmsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SocketSettings::bindAddress("127.0.0.1");
        String service("0");
        forkms = std::make_unique<Forkms>(service);
        ASSERT_GE(forkms->listeningDescriptor(), 0);
        forkms->programFolder(kFolder.c_str());
    }
    void TearDown() override {
        forkms.reset();
        SocketSettings::bindAddress("");
        // Every child was reaped by the server's loop.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    }

    // Serves until `done` holds; false when the bound passed first.
    template <class F>
    bool serveUntil(F done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            forkms->dispatch(20);
        }
        return true;
    }
    // Serves until no connection is left: every child reaped, every ended one discarded.
    bool serveUntilNoClient() {
        return serveUntil([&] { return forkms->clientCount() == 0; });
    }
    // A connection the server has accepted.
    std::unique_ptr<Client> connect() {
        const int before = forkms->clientCount();
        auto c = std::make_unique<Client>(forkms->port);
        EXPECT_TRUE(c->ok());
        EXPECT_TRUE(serveUntil([&] { return forkms->clientCount() == before + 1; }));
        return c;
    }
    // The server waiting for a request (one at a time in these tests).
    Server* waiting() { return forkms->lookfor(-1); }
    bool childStarted() { return forkms->clientCount() > 0 && !waiting(); }
    // A child took the request; one that ends at once may be reaped and its connection
    // discarded within the same dispatch pass, so no connection left counts too.
    bool childTookRequest() { return childStarted() || forkms->clientCount() == 0; }

    std::unique_ptr<Forkms> forkms;
};

TEST_F(ForkmsTest, RunsAnAllowedProgramJoinedToTheConnection) {
    auto client = connect();
    const int connection = waiting()->fd();
    client->send(MT_FORK_REQUEST, kChild + " -x\t5\n");
    ASSERT_TRUE(serveUntil([&] { return childStarted(); }));

    const Report report(client->read());
    EXPECT_EQ(report.argv,
              (std::vector<std::string>{kChild, "-socket", std::to_string(connection), "-ms",
                                        std::to_string(forkms->listeningDescriptor()), "-x", "5"}));
    // The child has the connection, not the listening socket.
    EXPECT_TRUE(report.has(connection));
    EXPECT_FALSE(report.has(forkms->listeningDescriptor()));

    client->send(MT_TEXT, "ping");
    EXPECT_EQ(client->read(), "echo:ping");
    client->send(MT_TEXT, "quit");
    EXPECT_EQ(client->read(), "<closed>");
    // Once reaped, the child's server goes.
    EXPECT_TRUE(serveUntilNoClient());
}

TEST_F(ForkmsTest, ProgramNamedRelativeToTheFolder) {
    auto client = connect();
    client->send(MT_FORK_REQUEST, "  " + kChildName + " exit-now");
    ASSERT_TRUE(serveUntil([&] { return childTookRequest(); }));
    const Report report(client->read());
    ASSERT_FALSE(report.argv.empty());
    EXPECT_EQ(report.argv.front(), kFolder + "/" + kChildName);
    EXPECT_EQ(report.argv.back(), "exit-now");
    EXPECT_EQ(client->read(), "<closed>");
    EXPECT_TRUE(serveUntilNoClient());
}

TEST_F(ForkmsTest, RefusesProgramsOutsideTheFolderAndClosesTheConnection) {
    struct Case {
        std::string request;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"/bin/sh -c true", "(the program is outside the program folder)"},
        {kFolder + "/../" + kChildName, "(a path with \"..\" is not allowed)"},
        {"../x", "(a path with \"..\" is not allowed)"},
        {kFolder + "x/" + kChildName, "(the program is outside the program folder)"},
        {" \t\n", "(no program named)"},
    };
    for (const Case& c : cases) {
        auto client = connect();
        tvtest::captureStderr();
        client->send(MT_FORK_REQUEST, c.request);
        EXPECT_TRUE(serveUntilNoClient()) << c.request;
        const std::string err = tvtest::capturedStderr();
        const std::string answer = client->read();
        EXPECT_EQ(answer.rfind("Forkserver::error! Program refused: ", 0), 0u) << c.request;
        EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
        EXPECT_EQ(err, answer + "\n");
        EXPECT_EQ(client->read(), "<closed>") << c.request;
    }
    // Nothing was started.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(ForkmsTest, RefusesEveryProgramWithoutAFolder) {
    forkms->programFolder("");
    auto client = connect();
    tvtest::captureStderr();
    client->send(MT_FORK_REQUEST, kChild);
    EXPECT_TRUE(serveUntilNoClient());
    tvtest::capturedStderr();
    EXPECT_EQ(client->read(), "Forkserver::error! Program refused: " + kChild +
                                  " (no program folder is configured)");
}

TEST_F(ForkmsTest, UnsupportedTypeIsReportedAndTheConnectionStays) {
    auto client = connect();
    tvtest::captureStderr();
    tvtest::captureStdout();
    client->send(7, "what");
    client->send(MT_PING, "");
    client->send(MT_FORK_REQUEST, kChild + " exit-now");
    EXPECT_TRUE(serveUntil([&] { return childTookRequest(); }));
    const std::string out = tvtest::capturedStdout();
    const std::string err = tvtest::capturedStderr();
    EXPECT_EQ(err, "Forkserver::error! Unsupported message type 7\n");
    EXPECT_EQ(out, "");
    // The same connection still took the fork request.
    EXPECT_EQ(Report(client->read()).argv.front(), kChild);
    EXPECT_TRUE(serveUntilNoClient());
}

TEST_F(ForkmsTest, ConfiguredForkTypeReplacesEleven) {
    forkms->forkMessageType(20);
    auto client = connect();
    tvtest::captureStderr();
    client->send(MT_FORK_REQUEST, kChild + " exit-now");
    client->send(20, kChild + " exit-now");
    EXPECT_TRUE(serveUntil([&] { return childTookRequest(); }));
    EXPECT_EQ(tvtest::capturedStderr(), "Forkserver::error! Unsupported message type 11\n");
    EXPECT_EQ(Report(client->read()).argv.back(), "exit-now");
    EXPECT_TRUE(serveUntilNoClient());
}

TEST_F(ForkmsTest, AdminConnectionReportsOnce) {
    auto client = connect();
    tvtest::captureStdout();
    client->send(MT_FORK_ADMIN, "");
    client->send(MT_FORK_REPORT, "");
    client->send(MT_FORK_REQUEST, kChild);  // dropped on an admin connection
    client->send(MT_PING, "");
    // Once the connection has ended, every frame has been read.
    client.reset();
    EXPECT_TRUE(serveUntilNoClient());
    EXPECT_EQ(tvtest::capturedStdout(), "Adminserver::report()\n");
}

TEST_F(ForkmsTest, ConnectionEndedBeforeARequestIsDiscardedQuietly) {
    auto client = connect();
    tvtest::captureStderr();
    client.reset();
    EXPECT_TRUE(serveUntilNoClient());
    EXPECT_EQ(tvtest::capturedStderr(), "");
}

TEST_F(ForkmsTest, ProgramThatCannotBeExecutedEndsItsChild) {
    auto client = connect();
    // The message comes from the forked child: its descriptor is captured.
    tvtest::ScratchDir dir;
    {
        tvtest::DescriptorCapture capture(2, dir.file("err"));
        client->send(MT_FORK_REQUEST, "no_such_program");
        EXPECT_TRUE(serveUntil([&] { return childTookRequest(); }));
        EXPECT_TRUE(serveUntilNoClient());
    }
    EXPECT_EQ(client->read(), "<closed>");
    EXPECT_EQ(tvtest::readText(dir.file("err")),
              "Error. Unable to execve in child process: " + kFolder +
                  "/no_such_program\nNo such file or directory\n");
}

// The signals queued for a process that blocks them all, as /proc shows them.
unsigned long long pendingSignals(pid_t pid) {
    const std::string status = tvtest::readText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("ShdPnd:");
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + 7), nullptr, 16);
}

TEST_F(ForkmsTest, ReapedChildIsRemovedWithoutSignallingItsId) {
    // A live process that now holds the id of a child the server has reaped. It blocks
    // every signal, so a signal sent to it stays queued where the test can see it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, nullptr);
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ASSERT_GT(other, 0);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    auto client = connect();
    waiting()->pid = other;
    forkms->terminated(other, 0);
    EXPECT_EQ(forkms->clientCount(), 0);
    EXPECT_EQ(pendingSignals(other), 0u) << "the process was signalled";
    // An id that no server holds changes nothing.
    auto second = connect();
    forkms->terminated(other, 0);
    EXPECT_EQ(forkms->clientCount(), 1);
    EXPECT_EQ(pendingSignals(other), 0u);
    ::kill(other, SIGKILL);
    EXPECT_EQ(::waitpid(other, nullptr, 0), other);
}

TEST(Forkserver, MakeargsSplitsAtBlanksTabsAndNewlines) {
    Stringlist list;
    Forkserver::makeargs(" a\tbb \n\n c ", list);
    Forkserver::makeargs("", list);
    Forkserver::makeargs(nullptr, list);
    ASSERT_EQ(list.count(), 3);
    EXPECT_STREQ(list.at(0)->data(), "a");
    EXPECT_STREQ(list.at(1)->data(), "bb");
    EXPECT_STREQ(list.at(2)->data(), "c");
}

TEST(Clientmanager, ListsEachClientOnceAndDeletesWhatItOwns) {
    tvtest::DeadPort dead;
    String service(dead.text().c_str());
    String host("127.0.0.1");
    Clientmanager owner(1);
    auto* a = new NewClient(service, host, nullptr, 0);
    auto* b = new NewClient(service, host, nullptr, 0);
    owner.manage(a);
    owner.manage(a);
    owner.manage(b);
    EXPECT_TRUE(owner.isclient(a));
    owner.unmanage(b);
    EXPECT_FALSE(owner.isclient(b));
    delete b;  // no longer the manager's
    // `a` is deleted by the manager (the leak checker notices otherwise).
}

// ---- the fork server as a program of its own ----

class ForkServerProgram : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& extra = {}) {
        errFile = ::testing::TempDir() + "forkserver_" + std::to_string(::getpid()) + ".err";
        std::vector<std::string> args{FORKSERVER_PROBE, kFolder};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<tvtest::Child>(args, errFile);
        const std::string ready = server->readLine(30);
        if (ready == "NOFORK") GTEST_SKIP() << "processes cannot be forbidden to fork here";
        ASSERT_EQ(ready.rfind("PORT ", 0), 0u) << ready << tvtest::readText(errFile);
        port = std::stoi(ready.substr(5));
    }
    void TearDown() override {
        server.reset();
        if (!errFile.empty()) ::unlink(errFile.c_str());
    }

    std::unique_ptr<tvtest::Child> server;
    std::string errFile;
    int port = 0;
};

TEST_F(ForkServerProgram, TerminationEndsTheChildrenAndExitsWithZero) {
    start();
    Client client(port);
    client.send(MT_FORK_REQUEST, kChild);
    EXPECT_EQ(Report(client.read()).argv.front(), kChild);
    ::kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->stop(kBound), 0) << tvtest::readText(errFile);
    // The child was ended too: its connection closes.
    EXPECT_EQ(client.read(), "<closed>");
}

TEST_F(ForkServerProgram, FailedForkClosesTheConnection) {
    start({"nofork"});
    Client client(port);
    client.send(MT_FORK_REQUEST, kChild);
    EXPECT_EQ(client.read(),
              "Error (parent). Unable to fork child process:\nResource temporarily unavailable");
    EXPECT_EQ(client.read(), "<closed>");
    EXPECT_NE(tvtest::readText(errFile).find(
                  "Error (parent). Unable to fork child process:\nResource temporarily "
                  "unavailable\n"),
              std::string::npos);
    // The forbidden process cannot finish normally: end it outright.
    ::kill(server->pid(), SIGKILL);
    server->stop(kBound);
}

}  // namespace
