// Socket streams over socket pairs and loopback connections.
#include "sockipc/socketstream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/capture.h"
#include "testing/program.h"
#include "testing/socket.h"

namespace {

using tvtest::bytes;
using tvtest::Pair;

// A stream on the near end of a pair that it owns, recording what handler() gets.
class Recorder : public ServerSocketStream {
  public:
    Recorder(int fd, Dispatcher* d) : ServerSocketStream(fd, d, 1) {}
    void handler(char* message) override { texts.emplace_back(message); }
    std::vector<std::string> texts;
};

class StreamTest : public ::testing::Test {
  protected:
    Pair pair;
    Selector selector;
    Recorder stream{pair.releaseNear(), &selector};
};

TEST_F(StreamTest, TextFrameFillsTheString) {
    pair.send(bytes({4, 0, 0, 0, 0, 0, 0, 3}) + "abc");
    RWEString text("old");
    stream.timeout = 10000;
    stream >> text;
    EXPECT_EQ(text, "abc");
    EXPECT_TRUE(stream.ok());
    EXPECT_EQ(stream.hdr.type, 4);
}

TEST_F(StreamTest, PingLeavesTheStringAndTheConnection) {
    pair.send(bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    RWEString text("old");
    stream.timeout = 10000;
    stream >> text;
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(stream.ok());
}

TEST_F(StreamTest, DisconnectFrameDropsAndTheHandlerHearsEmptyText) {
    pair.send(bytes({3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(selector.dispatch(10000), 1);
    ASSERT_EQ(stream.texts.size(), 1u);
    EXPECT_EQ(stream.texts[0], "");
    EXPECT_FALSE(stream.ok());
    EXPECT_TRUE(stream.failed());
    EXPECT_EQ(selector.dispee(&stream), nullptr);
}

TEST_F(StreamTest, NegativeTypeSetsTheStringThenDrops) {
    pair.send(bytes({200, 0, 0, 0, 0, 0, 0, 3}) + "abc");
    RWEString text;
    stream.timeout = 10000;
    stream >> text;
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(stream.ok());
}

TEST_F(StreamTest, PeerThatClosesIsABrokenConnection) {
    pair.closeFar();
    RWEString text("old");
    stream.timeout = 10000;
    stream >> text;
    EXPECT_EQ(text, "old");
    EXPECT_EQ(stream.hdr.signedType(), -1);
    EXPECT_FALSE(stream.ok());
    // Everything fails at once from now on, and nothing is sent.
    EXPECT_EQ(stream.putmsg("x", 1), -1);
    EXPECT_EQ(stream.getmsg(), nullptr);
    char c;
    EXPECT_EQ(stream.read(&c, 1, 0), -1);
    EXPECT_EQ(stream.write("x", 1), -1);
    stream.peerdisconnect();
    EXPECT_FALSE(stream.ok());
}

TEST_F(StreamTest, ReceiveTimeOutIsNotAFailure) {
    stream.timeout = 0;
    RWEString text("old");
    stream >> text;
    EXPECT_EQ(text, "old");
    EXPECT_EQ(stream.status, 0);
    EXPECT_TRUE(stream.ok());
    EXPECT_EQ(stream.getmsg(), nullptr);
    EXPECT_TRUE(stream.ok());
}

TEST_F(StreamTest, SendsTypedFramesAndADisconnect) {
    stream << "text";
    stream << static_cast<const char*>(nullptr);
    EXPECT_EQ(stream.status, 4);
    EXPECT_EQ(stream.putmsg("zz", 2), 2);
    EXPECT_EQ(stream.putmsg("ping me", MT_PING), 7);
    const Messagehdr h(13);
    EXPECT_EQ(stream.putmsg(&h, "1", 1), 1);
    stream.peerdisconnect();
    EXPECT_FALSE(stream.ok());
    EXPECT_EQ(pair.received(),
              bytes({4, 0, 0, 0, 0, 0, 0, 4}) + "text" + bytes({5, 0, 0, 0, 0, 0, 0, 2}) + "zz" +
                  bytes({1, 0, 0, 0, 0, 0, 0, 7}) + "ping me" + bytes({13, 0, 0, 0, 0, 0, 0, 1}) +
                  "1" + bytes({3, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(StreamTest, GetmsgDeliversTheBytesOfAnyPayload) {
    pair.send(bytes({5, 0, 0, 0, 0, 0, 0, 3}) + std::string("a\0b", 3));
    stream.timeout = 10000;
    std::unique_ptr<char[]> payload(stream.getmsg());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(std::string(payload.get(), static_cast<size_t>(stream.hdr.length)),
              std::string("a\0b", 3));
    // A disconnect frame still hands over its payload, with the stream dropped.
    pair.send(bytes({3, 0, 0, 0, 0, 0, 0, 3}) + "bye");
    payload.reset(stream.getmsg());
    ASSERT_NE(payload, nullptr);
    EXPECT_STREQ(payload.get(), "bye");
    EXPECT_FALSE(stream.ok());
}

TEST_F(StreamTest, RawReadReturnsWhatIsThereWithoutLosingIt) {
    pair.send("abc");
    char buf[10];
    stream.timeout = 10000;
    EXPECT_EQ(stream.read(buf, 10, 0), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_TRUE(stream.ok());
    EXPECT_EQ(stream.write("raw", 3), 3);
    EXPECT_EQ(pair.received(), "raw");
    // Nothing there: a tolerant stream stays connected.
    stream.timeout = 0;
    EXPECT_EQ(stream.read(buf, 10, 1), 0);
    EXPECT_TRUE(stream.ok());
}

TEST(ServerSocketStreamTest, OwnershipDecidesWhetherTheDescriptorIsClosed) {
    Pair a, b;
    const int owned = a.releaseNear();
    const int borrowed = b.near;
    {
        ServerSocketStream s1(owned, nullptr, 1);
        ServerSocketStream s2(borrowed, nullptr, 0);
        EXPECT_TRUE(s1.ok() && s2.ok());
    }
    EXPECT_FALSE(tvtest::isOpen(owned));
    EXPECT_TRUE(tvtest::isOpen(borrowed));
    {
        ClientSocketStream c(borrowed, nullptr);
        c.disconnect();
        EXPECT_FALSE(c.ok());
    }
    EXPECT_TRUE(tvtest::isOpen(borrowed));
}

// A broken frame (a header whose reserved bytes are not zero, a frame over the limit)
// ends the stream, read at once or gathered first; the descriptor is closed only by a
// stream that owns it, so that a borrowed number stays its owner's socket until the owner
// closes it.
TEST(ServerSocketStreamTest, ABrokenFrameClosesOnlyAnOwnedDescriptor) {
    for (const bool gathered : {false, true})
        for (const std::string& sent : {bytes({4, 0, 1, 0, 0, 0, 0, 3}) + "abc", bytes({4, 0, 0, 0, 0, 0, 0x10, 0})})
            for (const int owns : {1, 0}) {
                SCOPED_TRACE(std::string(gathered ? "gathered" : "read") + (owns ? ", owned" : ", borrowed"));
                Pair pair;
                const int fd = owns ? pair.releaseNear() : pair.near;
                ServerSocketStream stream(fd, nullptr, owns);
                stream.frames().maxPayload(1000);
                stream.timeout = 10000;
                pair.send(sent);
                tvtest::captureStderr();
                if (gathered) {
                    stream.sock->setnonblocking();
                    for (int i = 0; i < 1000 && !stream.gather(); ++i) tvtest::sleepMillis(5);
                }
                RWEString text("old");
                stream >> text;
                tvtest::capturedStderr();
                EXPECT_FALSE(stream.frames().broken().empty());
                EXPECT_FALSE(stream.ok());
                EXPECT_EQ(text, "old");
                EXPECT_EQ(tvtest::isOpen(fd), owns == 0);
            }
}

TEST(ClientSocketStreamTest, ConnectsRegistersAndTalks) {
    SocketSettings::bindAddress("127.0.0.1");
    Selector selector;
    ServerSocket listener;
    listener.fd = listener.setup("0", 0);
    ASSERT_GE(listener.fd, 0);
    ClientSocketStream client(std::to_string(listener.port).c_str(), "127.0.0.1", &selector, 1);
    ASSERT_TRUE(client.ok());
    EXPECT_NE(selector.dispee(&client), nullptr);
    Recorder served(listener.accept(nullptr), &selector);
    client << "hello";
    EXPECT_EQ(selector.dispatch(10000), 1);
    ASSERT_EQ(served.texts.size(), 1u);
    EXPECT_EQ(served.texts[0], "hello");

    tvtest::captureStderr();
    const int before = client.fd();
    EXPECT_EQ(client.connect("1", "127.0.0.1"), before);
    EXPECT_EQ(tvtest::capturedStderr(),
              "Error. ClientSocketStream::connect() called more than once!\n");

    // Reconnecting replaces the connection and registers again.
    EXPECT_GE(client.reconnect(std::to_string(listener.port).c_str(), "127.0.0.1", 1), 0);
    EXPECT_NE(selector.dispee(&client), nullptr);
    SocketSettings::bindAddress("");
}

TEST(ClientSocketStreamTest, RetriesThenReportsTheFailure) {
    tvtest::DeadPort dead;
    tvtest::captureStderr();
    ClientSocketStream client(dead.text().c_str(), "127.0.0.1", nullptr, 3);
    const std::string err = tvtest::capturedStderr();
    EXPECT_FALSE(client.ok());
    EXPECT_STREQ(client.sock->getErrorMessage(), "Unable to Connect to Socket");
    // One message per attempt.
    size_t attempts = 0;
    for (size_t at = err.find("connecting"); at != std::string::npos;
         at = err.find("connecting", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 3u);
}

TEST(ClientSocketStreamTest, RetryDelayStaysWithinItsBoundForAnyDraw) {
    for (int k = 1; k <= 50; ++k) {
        for (unsigned r : {0u, 1u, 9u, 32767u, 2147483647u, 4294967295u}) {
            const int64_t d = ClientSocketStream::retryDelay(r, k);
            EXPECT_GE(d, 500000) << r << " " << k;
            EXPECT_LT(d, 500000LL * (k + 1)) << r << " " << k;
        }
    }
    EXPECT_LT(ClientSocketStream::retryDelay(32767, 1),
              1000000);  // the first retry follows at once
}

struct Listener : Talker {
    std::vector<std::string> heard;
    void talkerMessage(RWEString text, TalkerStream*) override { heard.emplace_back(text.data()); }
};

TEST(TalkerStreamTest, HearsTextsAndPingsButNotADisconnect) {
    Pair pair;
    Selector selector;
    Listener listener;
    TalkerStream talker(pair.near, &selector, listener);
    pair.send(bytes({4, 0, 0, 0, 0, 0, 0, 2}) + "hi");
    selector.dispatch(10000);
    pair.send(bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    selector.dispatch(10000);
    pair.send(bytes({3, 0, 0, 0, 0, 0, 0, 0}));
    selector.dispatch(10000);
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"hi", ""}));
    EXPECT_FALSE(talker.ok());
}

TEST(TalkerStreamTest, SendReportsFailedWrites) {
    Pair pair;
    Listener listener;
    TalkerStream talker(pair.near, nullptr, listener);
    EXPECT_EQ(talker.send(""), 0);
    EXPECT_EQ(talker.send("status"), 1);
    EXPECT_EQ(pair.received(), bytes({4, 0, 0, 0, 0, 0, 0, 6}) + "status");
    pair.closeFar();
    EXPECT_EQ(talker.send("lost"), 0);
    EXPECT_FALSE(talker.ok());
}

}  // namespace
