// Keyed datagrams, UDP sockets, and the responder and collector over loopback.
#include "sockipc/datagram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/exceptions.h"
#include "sockipc/datagramservice.h"
#include "testing/capture.h"
#include "testing/socket.h"

namespace {

using tvtest::bytes;

std::string payloadOf(const DatagramPacket& p) {
    return p.data();
}

TEST(CVDatagramTest, EmptyRecordAndIntegerItem) {
    CVDatagram d;
    EXPECT_EQ(payloadOf(d), bytes({0, 2}));
    EXPECT_EQ(d.isValid(), 1);
    ASSERT_EQ(d.setValue(1, bytes({0, 0, 0x30, 0x39}).data(), 4), 1);
    EXPECT_EQ(payloadOf(d), bytes({0, 8, 1, 4, 0, 0, 0x30, 0x39}));
    int i = 0;
    EXPECT_EQ(d.getValue(1, i), 1);
    EXPECT_EQ(i, 12345);
    unsigned char c = 9;
    EXPECT_EQ(d.getValue(1, c), 0);  // wrong length
    EXPECT_EQ(c, 9);
    EXPECT_EQ(d.getValue(2, i), 0);
}

TEST(CVDatagramTest, RewritingAKeyKeepsItsPlace) {
    CVDatagram d;
    d.setValue(5, RWEString("abc"));
    d.setValue(200, RWEString("z"));
    d.setValue(5, RWEString("de"));
    EXPECT_EQ(payloadOf(d), bytes({0, 9, 5, 2}) + "de" + bytes({200, 1}) + "z");
    EXPECT_EQ(d.isValid(), 1);
    RWEString text;
    EXPECT_EQ(d.getValue(200, text), 1);
    EXPECT_EQ(text, "z");
    unsigned char c = 0;
    EXPECT_EQ(d.getValue(200, c), 1);
    EXPECT_EQ(c, 'z');
}

TEST(CVDatagramTest, RemovesExactlyOneItem) {
    CVDatagram d;
    d.setValue(1, RWEString("a"));
    d.setValue(2, RWEString("bb"));
    d.setValue(3, RWEString("c"));
    EXPECT_EQ(d.removeValue(2), 1);
    EXPECT_EQ(d.removeValue(2), 0);
    EXPECT_EQ(payloadOf(d), bytes({0, 8, 1, 1}) + "a" + bytes({3, 1}) + "c");
    EXPECT_EQ(d.isValid(), 1);
    RWEString text;
    EXPECT_EQ(d.getValue(3, text), 1);
    EXPECT_EQ(text, "c");
}

TEST(CVDatagramTest, ReceivedPayloadsAreReadSafely) {
    DatagramPacket p;
    p.setData(bytes({0, 4, 7, 0}).data(), 4);
    CVDatagram empty(p);
    RWEString text("x");
    EXPECT_EQ(empty.getValue(7, text), 1);
    EXPECT_EQ(text, "");

    p.setData(bytes({0, 9, 1, 5, 0x41}).data(), 5);  // claims 9 bytes, the item runs past the end
    CVDatagram cut(p);
    EXPECT_EQ(cut.isValid(), 0);
    EXPECT_EQ(cut.getValue(1, text), 0);

    p.setData("z", 1);
    EXPECT_EQ(CVDatagram(p).isValid(), 0);
}

TEST(CVDatagramTest, RefusesValuesAndRecordsThatDoNotFit) {
    CVDatagram d;
    const std::string big(256, 'v');
    tvtest::captureStderr();
    EXPECT_EQ(d.setValue(1, big.data(), 256), 0);
    EXPECT_EQ(tvtest::capturedStderr(), "Error: CVDatagram::setValue data too long\n");
    EXPECT_EQ(payloadOf(d), bytes({0, 2}));
    EXPECT_EQ(d.setValue(1, big.data(), 255), 1);

    // 256 keys of 255 bytes would need 65794 bytes; the header counts 65535 at most.
    tvtest::captureStderr();
    int stored = 0;
    for (int key = 0; key < 256; ++key)
        stored += d.setValue(static_cast<unsigned char>(key), big.data(), 255);
    const std::string err = tvtest::capturedStderr();
    EXPECT_EQ(stored, 254);  // 2 + 254 * 257 = 65280; one more would be 65537
    EXPECT_NE(err.find("data too long"), std::string::npos);
    EXPECT_EQ(d.isValid(), 1);
    EXPECT_EQ(d.length(), 2 + 254 * 257);
}

TEST(DatagramPacketTest, AddressesPortsAndEquality) {
    DatagramPacket a;
    a.setData(RWEString("same"));
    a.setAddress(0x7F000001u);
    EXPECT_EQ(a.addressAsString(), "127.0.0.1");
    EXPECT_EQ(a.getAddress(), 0x7F000001u);
    a.setPort(static_cast<unsigned short>(7001));
    DatagramPacket b(a);
    EXPECT_TRUE(a == b);
    b.setPort(static_cast<unsigned short>(7002));
    EXPECT_FALSE(a == b);
    b.setPort(RWEString("no-such-service"));
    EXPECT_EQ(b.getPort(), 7002);
    b.setPort(RWEString("7001"));
    b.setAddress(RWEString("localhost"));
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.sockAddrSize(), 16u);
}

TEST(UDPSocketTest, UnknownServiceAndBusyPort) {
    tvtest::captureStderr();
    UDPSocket none(RWEString("no-such-service"));
    EXPECT_EQ(tvtest::capturedStderr(), "");
    EXPECT_EQ(none.fd, -1);

    SocketSettings::bindAddress("127.0.0.1");
    UDPSocket first;
    ASSERT_GE(first.fd, 0);
    const int port = ntohs(tvtest::localAddress(first.fd).sin_port);
    tvtest::captureStderr();
    UDPSocket busy(RWEString(std::to_string(port).c_str()));
    const std::string err = tvtest::capturedStderr();
    EXPECT_EQ(busy.fd, -1);
    EXPECT_NE(err.find("UDPSocket::setup()"), std::string::npos) << err;
    EXPECT_NE(err.find("error on port " + std::to_string(port) + ": Address already in use"),
              std::string::npos)
        << err;
    SocketSettings::bindAddress("");
}

// ---- responder and collector over loopback ----

int portOf(int fd) {
    return ntohs(tvtest::localAddress(fd).sin_port);
}

// Answers every new request with "answer:" and the request's text.
class EchoResponder : public DatagramResponder {
  public:
    EchoResponder(const char* service, int cache) : DatagramResponder(service, cache) {
        setStockResponse(&_stock);
    }
    DatagramPacket receive() const override {
        DatagramPacket p = DatagramResponder::receive();
        _last = p.data();
        return p;
    }
    int isValid(const DatagramPacket& request) const override { return request.data() != "junk"; }
    int updateStock() override {
        _stock.setData(RWEString(("answer:" + _last).c_str()));
        return 1;
    }

  private:
    mutable std::string _last;
    DatagramPacket _stock;
};

class DatagramServiceTest : public ::testing::Test {
  protected:
    void SetUp() override { SocketSettings::bindAddress("127.0.0.1"); }
    void TearDown() override {
        for (auto& r : responders) r->stop();
        for (auto& t : threads) t.join();
        SocketSettings::bindAddress("");
    }

    // A responder of type R on a free loopback port, answering with `reply` when given,
    // serving in a thread of its own.
    template <class R>
    R* serve(int cache, DatagramPacket* reply = nullptr) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            UDPSocket probe;  // a port the system considers free
            const std::string port = std::to_string(portOf(probe.fd));
            probe.close();
            auto r = std::make_unique<R>(port.c_str(), cache);
            if (r->fd < 0) continue;
            if (reply) r->setStockResponse(reply);
            R* raw = r.get();
            responders.push_back(std::move(r));
            threads.emplace_back([raw] { raw->go(); });
            ports.push_back(static_cast<unsigned short>(std::stoi(port)));
            return raw;
        }
        ADD_FAILURE() << "no free port";
        return nullptr;
    }

    static void ask(const UDPSocket& from, unsigned short port, const std::string& text) {
        DatagramPacket p;
        p.setData(text.data(), static_cast<int>(text.size()));
        p.setAddress(0x7F000001u);
        p.setPort(port);
        ASSERT_EQ(from.send(p), 1);
    }

    // The next reply to `at`, or "" after 10 s.
    static std::string reply(const UDPSocket& at) {
        if (SocketBase::select(at.fd, CVTimeVal(10, 0)) < 1) return "";
        return at.receive().data();
    }

    CVDatagram stock;  // outlives the responders' threads
    std::vector<std::unique_ptr<DatagramResponder>> responders;
    std::vector<std::thread> threads;
    std::vector<unsigned short> ports;
};

TEST_F(DatagramServiceTest, ResponderAnswersWithTheStockBytes) {
    stock.setValue(1, bytes({0, 0, 0x30, 0x39}).data(), 4);
    ASSERT_NE(serve<DatagramResponder>(5, &stock), nullptr);
    UDPSocket client;
    ask(client, ports[0], "probe");
    EXPECT_EQ(reply(client), bytes({0, 8, 1, 4, 0, 0, 0x30, 0x39}));
}

TEST_F(DatagramServiceTest, RepeatsFromTheSameSocketAreIgnored) {
    ASSERT_NE(serve<EchoResponder>(5), nullptr);
    UDPSocket one, two;
    ask(one, ports[0], "A");
    EXPECT_EQ(reply(one), "answer:A");
    ask(one, ports[0], "A");     // a repeat: no answer
    ask(one, ports[0], "junk");  // not valid: no answer, not remembered
    ask(one, ports[0], "B");
    EXPECT_EQ(reply(one), "answer:B");
    ask(two, ports[0], "A");  // the same bytes from another socket
    EXPECT_EQ(reply(two), "answer:A");
}

TEST_F(DatagramServiceTest, CacheForgetsTheOldestRequest) {
    ASSERT_NE(serve<EchoResponder>(5), nullptr);
    UDPSocket client;
    for (const char* r : {"1", "2", "3", "4", "5", "6"}) {
        ask(client, ports[0], r);
        EXPECT_EQ(reply(client), std::string("answer:") + r);
    }
    ask(client, ports[0], "2");  // still remembered
    ask(client, ports[0], "1");  // overwritten by the sixth: answered again
    EXPECT_EQ(reply(client), "answer:1");
}

TEST_F(DatagramServiceTest, CollectorCountsDistinctAnswers) {
    stock.setValue(9, RWEString("server"));
    for (int i = 0; i < 2; ++i) ASSERT_NE(serve<DatagramResponder>(5, &stock), nullptr);
    DatagramCollector collector(CVTimeVal(0, 500000), 2);
    collector.destination(0x7F000001u);
    for (unsigned short p : ports) collector.addPort(p);
    EXPECT_EQ(collector.addPort("no-such-service"), 0);
    CVDatagram request;
    request.setValue(1, RWEString("who"));
    EXPECT_EQ(collector.go(request), 1);
    ASSERT_EQ(collector.packetCount(), 2);  // same bytes, different sender ports
    EXPECT_EQ(collector.packet(0).data(), stock.data());
    EXPECT_NE(collector.packet(0).getPort(), collector.packet(1).getPort());
    EXPECT_THROW(collector.packet(2), RWBoundsErr);
    EXPECT_THROW(collector.packet(-1), RWBoundsErr);

    // Packets stay until cleared; the same answers are not collected twice.
    collector.go(request);
    EXPECT_EQ(collector.packetCount(), 2);
    collector.clearPackets();
    EXPECT_EQ(collector.packetCount(), 0);
}

TEST_F(DatagramServiceTest, CollectorStopsWhileJunkKeepsArriving) {
    DatagramCollector collector(CVTimeVal(0, 200000), 2);
    collector.passLimit(CVTimeVal(0, 300000));
    const unsigned short port = static_cast<unsigned short>(portOf(collector.fd));
    std::atomic<bool> collectorDone{false};
    std::atomic<bool> junkGaveUp{false};
    std::thread junk([&] {
        UDPSocket sender;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; !collectorDone; ++i) {
            if (std::chrono::steady_clock::now() > end) {
                junkGaveUp = true;
                return;
            }
            ask(sender, port, "noise " + std::to_string(i % 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    DatagramPacket request;
    request.setData(RWEString("?"));
    EXPECT_EQ(collector.go(request), 1);
    collectorDone = true;
    junk.join();
    EXPECT_FALSE(junkGaveUp) << "go() ended only after the junk stopped";
    EXPECT_EQ(collector.packetCount(), 3);
}

TEST_F(DatagramServiceTest, ResponderWithoutASocketReturnsAtOnce) {
    DatagramResponder r("0", 1);  // no port: go() returns at its first wait
    EXPECT_EQ(r.fd, -1);
    r.go();
}

}  // namespace
