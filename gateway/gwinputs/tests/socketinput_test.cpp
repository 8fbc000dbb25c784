// The socket input against an independent stand-in event server (Python) on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "gwinputs/eventinputprocessor.h"
#include "gwinputs/socketinput.h"
#include "sockipc/dispatcher.h"
#include "testing/capture.h"
#include "testing/peer.h"

namespace {

const std::string kDir = TELVORA_GWINPUTS_TESTS;

class Recorder : public EventInputProcessor {
  public:
    using EventInputProcessor::EventInputProcessor;
    void updateReceived(char* text) override { updates.push_back(text); }
    std::vector<std::string> updates;
};

// A loopback port that nothing listens on.
std::string refusingPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return std::to_string(ntohs(a.sin_port));
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

class SocketInput : public ::testing::Test {
  protected:
    // Starts the stand-in with one script per connection; its address.
    std::string serve(const std::vector<std::string>& scripts) {
        server = std::make_unique<tvtest::PythonPeer>(kDir + "/fake_eventserver.py", scripts);
        const std::string port = server->awaitPort();
        EXPECT_FALSE(port.empty());
        return port + "@127.0.0.1";
    }
    EventInputSocket* connect(const std::string& text, int attempts = 1, int timeout = 2) {
        SocketAddress address(text.c_str());
        char service[] = "AF_TRIGGER_SOCKET";
        return new EventInputSocket(address, attempts, 1, service, timeout, processor, 1);
    }

    // Steps the input's reconnection and serves its frames until it is connected (1),
    // gives up (0) or `seconds` pass (-1).
    int settle(EventInputSocket* input, int seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (!input->reconnectDevice()) return 0;
            if (input->isValid()) return 1;
            dispatcher.dispatch(100);
        }
        return -1;
    }

    Selector dispatcher;
    Recorder processor{dispatcher, 10};
    std::unique_ptr<tvtest::PythonPeer> server;
};

}  // namespace

TEST_F(SocketInput, HandshakeThenEventsAsWholeUpdates) {
    const std::string address = serve({"kind1,other:ignored,event:A|B,beat"});
    tvtest::CaptureStdout out;
    EventInputSocket* input = connect(address);
    EXPECT_EQ(input->isValid(), 1);
    EXPECT_TRUE(std::regex_search(out.text(), std::regex("Info: Connected to server " + address +
                                                         " at \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\n")))
        << out.text();
    const std::string request = server->readLine(10);
    EXPECT_EQ(request.rfind("REQUEST 2 ", 0), 0u) << request;
    for (const char* attribute : {"Hostname=", "ProcessId=\"" , "Port=\"AF_TRIGGER_SOCKET\""})
        EXPECT_NE(request.find(attribute), std::string::npos) << attribute << " in " << request;
    EXPECT_NE(request.find("ProcessId=\"" + std::to_string(getpid()) + "\""), std::string::npos) << request;

    ASSERT_TRUE(server->awaitText("SCRIPTED", 10));
    input->lastHeartbeat() = RWTime(0UL);
    for (int pass = 0; pass < 20 && (processor.updates.empty() || input->lastHeartbeat().seconds() == 0); ++pass)
        dispatcher.dispatch(200);
    // The two-line event is one update; the other frame changed nothing; the heartbeat counted.
    EXPECT_EQ(processor.updates, std::vector<std::string>{"A\nB"});
    EXPECT_NE(input->lastHeartbeat().seconds(), 0u);
}

TEST_F(SocketInput, KindZeroAndSilenceFailTheHandshake) {
    const std::string address = serve({"kind0", "kind1,beat", "silent"});
    EventInputSocket* refused = connect(address);
    EXPECT_EQ(refused->isValid(), 0);

    EventInputSocket* input = connect(address, 1, 1);
    ASSERT_EQ(input->isValid(), 1);
    ASSERT_TRUE(server->awaitText("SCRIPTED", 10));
    dispatcher.dispatch(500);  // the heartbeat arrives
    // The reconnection's server says nothing: the earlier heartbeat does not count.
    input->disconnect();
    tvtest::CaptureStderr err;
    EXPECT_EQ(settle(input), 0);
    EXPECT_NE(err.text().find("  Error: Unable to connect to server " + address + "\n"), std::string::npos)
        << err.text();
    EXPECT_NE(err.text().find("Error: Failed to connect to server " + address + " after 1 attempts."),
              std::string::npos);
}

TEST_F(SocketInput, OverdueServerIsPingedThenGivenTenSeconds) {
    const std::string address = serve({"kind1"});
    EventInputSocket* input = connect(address);
    ASSERT_EQ(input->isValid(), 1);
    ASSERT_TRUE(server->awaitText("SCRIPTED", 10));
    input->setHeartbeatTimeout(2);
    EXPECT_EQ(input->heartbeatsValid(), 1);
    input->lastHeartbeat() = RWTime(RWTime().seconds() - 3);
    EXPECT_EQ(input->heartbeatsValid(), 1);  // pinged
    EXPECT_TRUE(input->pingOutstanding());
    EXPECT_TRUE(server->awaitText("RECV 1 0\n", 10));
    EXPECT_EQ(input->heartbeatsValid(), 1);  // within the grace
    input->pingTime() = RWTime(RWTime().seconds() - 11);
    tvtest::CaptureStderr err;
    EXPECT_EQ(input->heartbeatsValid(), 0);
    EXPECT_NE(err.text().find("  Error: No heartbeats received from server " + address + " in over 2 seconds.\n"),
              std::string::npos)
        << err.text();
    // A heartbeat clears the ping: the next overdue check pings again.
    char beat[] = "heartbeat";
    input->hdr = Messagehdr(static_cast<char>(1));
    input->handler(beat);
    EXPECT_FALSE(input->pingOutstanding());
    input->lastHeartbeat() = RWTime(RWTime().seconds() - 3);
    EXPECT_EQ(input->heartbeatsValid(), 1);
    EXPECT_TRUE(input->pingOutstanding());
    EXPECT_TRUE(server->awaitText("RECV 1 0\n", 10));
}

TEST_F(SocketInput, RefusingServerGetsBoundedAttempts) {
    const std::string address = refusingPort() + "@127.0.0.1";
    tvtest::CaptureStderr err;
    EventInputSocket* input = connect(address, 3);
    EXPECT_EQ(input->isValid(), 0);
    EXPECT_NE(err.take().find("Error: Unable to open connection to " + address + "\n"), std::string::npos);
    EXPECT_EQ(settle(input), 0);
    const std::string text = err.text();
    EXPECT_EQ(count(text, "  Error: Unable to connect to server " + address + " ("), 3u) << text;
    EXPECT_NE(text.find("Error: Failed to connect to server " + address + " after 3 attempts.\n"), std::string::npos);
}
