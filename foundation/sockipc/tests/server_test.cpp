// The server framework in one process: a MultiServer and its Servers on a Selector,
// NewClient connections to them over loopback.
#include "sockipc/server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/capture.h"
#include "testing/socket.h"

namespace {

using tvtest::bytes;

struct Log {
    std::vector<std::string> lines;
};

class RecordingServer : public Server {
  public:
    RecordingServer(int fd, Dispatcher* d, Log& log) : Server(fd, d, 1), _log(log) {}
    void handler(char* message) override {
        _log.lines.push_back("handler:" + std::string(message));
    }
    void connectionBroken() override { _log.lines.emplace_back("broken"); }
    void startup() override { _log.lines.emplace_back("startup"); }

  private:
    Log& _log;
};

class Listener : public MultiServer {
  public:
    Listener(Dispatcher* d, Log& log) : MultiServer(String("0"), d), _log(log) {}
    Server* accept(int fd) override {
        if (refuse) {
            ::close(fd);
            return nullptr;
        }
        return new RecordingServer(fd, dispatcher(), _log);
    }
    bool refuse = false;

  private:
    Log& _log;
};

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SocketSettings::bindAddress("127.0.0.1");
        listener = std::make_unique<Listener>(&selector, log);
        ASSERT_TRUE(listener->ok());
        port = std::to_string(listener->port);
    }
    void TearDown() override {
        listener->killchildren();
        listener.reset();
        SocketSettings::bindAddress("");
    }
    // A connected client and its accepted server.
    std::unique_ptr<ClientSocketStream> connect() {
        auto c = std::make_unique<ClientSocketStream>(port.c_str(), "127.0.0.1", nullptr, 1);
        EXPECT_TRUE(c->ok());
        EXPECT_EQ(selector.dispatch(10000), 1);  // the accept
        return c;
    }
    Server* newest() const { return listener->lookfor(-1); }

    Log log;
    Selector selector;
    std::unique_ptr<Listener> listener;
    std::string port;
};

TEST_F(ServerTest, AcceptsListsAndStartsEachConnection) {
    auto c = connect();
    EXPECT_EQ(listener->clientCount(), 1);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"startup"}));
    *c << "hello";
    EXPECT_EQ(selector.dispatch(10000), 1);
    EXPECT_EQ(log.lines.back(), "handler:hello");
}

TEST_F(ServerTest, RefusedConnectionIsNeitherListedNorStarted) {
    listener->refuse = true;
    auto c = connect();
    EXPECT_EQ(listener->clientCount(), 0);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ServerTest, PingDisconnectAndBrokenConnection) {
    auto c = connect();
    Server* s = newest();
    const Messagehdr ping(static_cast<char>(MT_PING));
    c->putmsg(&ping, nullptr, 0);
    selector.dispatch(10000);
    EXPECT_EQ(log.lines.back(), "handler:");
    EXPECT_TRUE(s->ok());

    c->peerdisconnect();  // a disconnect frame: handler, not broken; then dropped
    selector.dispatch(10000);
    EXPECT_EQ(log.lines.back(), "handler:");
    EXPECT_FALSE(s->ok());
    EXPECT_EQ(listener->clientCount(), 1);  // listed until killed

    auto d = connect();
    d.reset();  // the peer closes
    selector.dispatch(10000);
    EXPECT_EQ(log.lines.back(), "broken");
}

TEST_F(ServerTest, LooksUpAndKillsServersByProcessId) {
    auto c1 = connect();
    Server* first = newest();
    first->pid = 100001;
    auto c2 = connect();
    Server* second = newest();
    second->pid = 100001;
    EXPECT_EQ(listener->lookfor(100001), first);
    EXPECT_EQ(listener->lookfor(4), nullptr);

    // A pid of 0 would signal our own process group: nothing is sent.
    first->pid = 0;
    first->kill();
    second->pid = -1;
    listener->kill(second);
    EXPECT_EQ(listener->clientCount(), 1);

    // A real child gets SIGTERM.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    first->pid = child;
    listener->kill(first);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(listener->clientCount(), 0);
    listener->killchildren();  // empty: nothing happens
}

class PidClient : public NewClient {
  public:
    PidClient(String& service, String& host, Dispatcher* d) : NewClient(service, host, d, 1) {}
    void handler(char* message) override { texts.emplace_back(message); }
    std::vector<std::string> texts;
};

TEST_F(ServerTest, NewClientLearnsTheServersProcessId) {
    String service(port.c_str()), host("127.0.0.1");
    PidClient client(service, host, &selector);
    ASSERT_TRUE(client.ok());
    selector.dispatch(10000);  // the accept
    Server* s = newest();
    ASSERT_NE(s, nullptr);
    s->sendpid();
    EXPECT_EQ(s->pid, static_cast<int>(::getpid()));
    selector.dispatch(10000);
    EXPECT_EQ(client.pid, static_cast<int>(::getpid()));
    EXPECT_TRUE(client.texts.empty());
    s->putmsg("4711", MT_TEXT);
    selector.dispatch(10000);
    EXPECT_EQ(client.texts, (std::vector<std::string>{"4711"}));
    EXPECT_EQ(client.pid, static_cast<int>(::getpid()));

    // A dropped stream keeps its pid and sends nothing.
    s->disconnect();
    s->pid = 7;
    s->sendpid();
    EXPECT_EQ(s->pid, static_cast<int>(::getpid()));
    s->pid = -1;  // killing the listed servers must not signal this test program
}

TEST_F(ServerTest, NewClientCallsBackOnABrokenConnectionOnlyWhenAsked) {
    String service(port.c_str()), host("127.0.0.1");
    int calls = 0;
    PidClient quiet(service, host, &selector);
    selector.dispatch(10000);
    Server* s1 = newest();
    s1->pid = 1;
    PidClient loud(service, host, &selector);
    selector.dispatch(10000);
    loud.addupdatecallback([](void* arg) { ++*static_cast<int*>(arg); }, &calls);
    Server* s2 = newest();
    s1->disconnect();
    s2->disconnect();
    selector.dispatch(10000);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(loud.ok());
    EXPECT_FALSE(quiet.ok());
}

TEST(MultiServerTest, FailedSetupIsNotRegistered) {
    SocketSettings::bindAddress("127.0.0.1");
    Selector selector;
    Log log;
    tvtest::captureStdout();
    struct Unknown : MultiServer {
        explicit Unknown(Dispatcher* d) : MultiServer(String("no-such-service"), d) {}
        Server* accept(int) override { return nullptr; }
    } server(&selector);
    tvtest::capturedStdout();
    EXPECT_FALSE(server.ok());
    EXPECT_STREQ(server.getErrorMessage(), "Unknown Port");
    EXPECT_EQ(selector.dispee(&server), nullptr);
    SocketSettings::bindAddress("");
}

}  // namespace
