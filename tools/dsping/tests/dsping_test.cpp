// dsping: the port-range parser and the answer printer on their own, and the program run
// against an independent Python responder on loopback (CV_DSPING_ADDRESS=127.0.0.1).
#include "dsping/dsping.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit/time.h"
#include "sockipc/datagram.h"
#include "testing/peer.h"
#include "testing/program.h"

namespace {

using tvtest::EnvVar;
using tvtest::PythonPeer;
using tvtest::runProgram;

struct RangeCase {
    std::string argument;
    bool valid;
    std::vector<unsigned short> ports;
    std::string listed;
};

TEST(DspingRanges, ParsesPortsNamesAndRanges) {
    const std::vector<RangeCase> cases = {
        {"4000:4010", true, {4000, 4001, 4002, 4003, 4004, 4005, 4006, 4007, 4008, 4009, 4010},
         " 4000 4001 4002 4003 4004 4005 4006 4007 4008 4009 4010"},
        {"4000:4011", false, {}, ""},
        {"4010:4000", false, {}, ""},
        {"4000:4000", true, {4000}, " 4000"},
        {":4000", false, {}, ""},
        {"4000:", false, {}, ""},
        {"::4000::4001:9", true, {4000, 4001}, " 4000 4001"},
        {"007", true, {7}, " 007"},
        {"domain", true, {53}, " domain"},
        {"domain:domain", true, {53}, " 53"},
        {"nosuchservice", false, {}, ""},
        {"", false, {}, ""},
        {"70000", false, {}, ""},  // the services reader takes no number above 65535
    };
    for (const RangeCase& c : cases) {
        std::vector<unsigned short> ports;
        std::string listed;
        EXPECT_EQ(dsping::parsePortRange(c.argument, ports, listed), c.valid) << c.argument;
        EXPECT_EQ(ports, c.ports) << c.argument;
        EXPECT_EQ(listed, c.listed) << c.argument;
    }
}

TEST(DspingPrinter, UptimeLines) {
    EXPECT_EQ(dsping::uptimeLine(90061), "\tuptime:\t\t1 day 1:01:01");
    EXPECT_EQ(dsping::uptimeLine(200000), "\tuptime:\t\t2 days 7:33:20");
    EXPECT_EQ(dsping::uptimeLine(59), "\tuptime:\t\t0 days 0:00:59");
    EXPECT_EQ(dsping::uptimeLine(86400), "\tuptime:\t\t1 day 0:00:00");
}

TEST(DspingPrinter, CountPlural) {
    for (const auto& [count, text] : std::vector<std::pair<int, std::string>>{
             {0, "0 DataServers responded:\n\n"},
             {1, "1 DataServer responded:\n\n"},
             {2, "2 DataServers responded:\n\n"}}) {
        std::ostringstream os;
        dsping::printCount(os, count);
        EXPECT_EQ(os.str(), text);
    }
}

TEST(DspingPrinter, ControlBytesAreEscaped) {
    EXPECT_EQ(dsping::printable(std::string("a\tb\x1b[2J\x7f\x85\xa0z\n", 12)), "a\tb\\x1B[2J\\x7F\\x85\xa0z\\x0A");
    EXPECT_EQ(dsping::printable(std::string("\0x", 2)), "\\x00x");
}

std::string block(const std::string& payload) {
    DatagramPacket packet;
    packet.setData(payload.data(), static_cast<int>(payload.size()));
    packet.setAddress("127.0.0.1");
    packet.setPort(static_cast<unsigned short>(4711));
    std::ostringstream os;
    dsping::printAnswer(os, 3, packet);
    return os.str();
}

TEST(DspingPrinter, InvalidShortAndOddItems) {
    EXPECT_EQ(block(std::string("\x00\x05\x08", 3)), "DataServer 3\n\t<invalid packet>\n\n");
    EXPECT_EQ(block(std::string("\x00", 1)), "DataServer 3\n\t<invalid packet>\n\n");
    // A load of one byte, a pid of three and an uptime of five bytes count as missing.
    const std::string odd("\x00\x11\x02\x01\x07\x01\x03\x00\x00\x01\x04\x05\x00\x00\x00\x00\x01", 17);
    EXPECT_EQ(block(odd), "DataServer 3\n\tIP:\t\t127.0.0.1\n\tPort:\t\t4711\n\n");
    // Negative values are signed.
    const std::string negative("\x00\x0c\x02\x02\xff\xfe\x01\x04\xff\xff\xff\xff", 12);
    EXPECT_EQ(block(negative), "DataServer 3\n\tIP:\t\t127.0.0.1\n\tPort:\t\t4711\n\tload:\t\t-2\n\tpid:\t\t-1\n\n");
}

TEST(DspingPrinter, RequestHoldsTheSecondsModulo) {
    EXPECT_EQ(dsping::requestPayload(0x1'0203'0405UL), std::string("\x00\x08\x00\x04\x02\x03\x04\x05", 8));
}

const char* const fullAnswer =
    R"([[8, "hostA"], [2, [3, 2]], [1, 4711], [3, "DB,GATEWAY"], [4, 90061], [5, "cv"],)"
    R"( [6, "/home/cv"], [7, "fx.cfg"], [9, "8.0.7.10.01"], [12, "ignored"]])";

// Standard output without its first line (the version banner).
std::string afterBanner(const std::string& out) {
    const size_t end = out.find('\n');
    return end == std::string::npos ? out : out.substr(end + 1);
}

TEST(DspingProgram, PrintsOneBlockPerServer) {
    PythonPeer responder(DS_RESPONDER, {fullAnswer});
    const std::string port = responder.awaitPort();
    ASSERT_FALSE(port.empty());
    EnvVar address("CV_DSPING_ADDRESS", "127.0.0.1");
    const unsigned long before = RWTime::now().seconds();
    const auto run = runProgram({DSPING, port});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(afterBanner(run.out),
              "Checking for DataServers on ports: " + port +
                  "\n\n1 DataServer responded:\n\nDataServer 1\n\tIP:\t\t127.0.0.1\n\tPort:\t\t" + port +
                  "\n\tHostname:\thostA\n\tload:\t\t3\n\tpid:\t\t4711\n\tQuery Types:\tDB,GATEWAY\n"
                  "\tuptime:\t\t1 day 1:01:01\n\tUSER:\t\tcv\n\tCWD:\t\t/home/cv\n\tConfig File:\tfx.cfg\n"
                  "\tVersion:\t8.0.7.10.01\n\n");
    EXPECT_NE(run.out.find("dsping"), std::string::npos);
    // Three passes, the same request each time.
    for (int i = 0; i < 3; ++i) {
        const std::string line = responder.readLine(10);
        ASSERT_EQ(line.rfind("REQUEST 00080004", 0), 0u) << line;
        ASSERT_EQ(line.size(), std::string("REQUEST ").size() + 16) << line;
        const unsigned long sent = std::stoul(line.substr(16), nullptr, 16);
        EXPECT_LE((before & 0xFFFFFFFFUL), sent + 2);
        EXPECT_LE(sent, (RWTime::now().seconds() & 0xFFFFFFFFUL) + 2);
    }
}

TEST(DspingProgram, EscapesControlBytesOfAnswers) {
    PythonPeer responder(DS_RESPONDER, {R"([[8, "hex:6869621b5b324a"]])"});
    const std::string port = responder.awaitPort();
    EnvVar address("CV_DSPING_ADDRESS", "127.0.0.1");
    const auto run = runProgram({DSPING, port});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\tHostname:\thib\\x1B[2J\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

TEST(DspingProgram, InvalidRangesSendNothing) {
    PythonPeer responder(DS_RESPONDER, {fullAnswer});
    const std::string port = responder.awaitPort();
    EnvVar address("CV_DSPING_ADDRESS", "127.0.0.1");
    for (const std::string bad : {"4000:4011", "4010:4000", ":4000", "nosuchservice"}) {
        const auto run = runProgram({DSPING, port, bad, "4000"});
        EXPECT_EQ(run.status, 255) << bad;
        EXPECT_EQ(run.err, "\n\nInvalid port range: " + bad + "\n") << bad;
        EXPECT_EQ(run.out.find("responded"), std::string::npos) << bad;
    }
    EXPECT_EQ(responder.readLine(1), "");
}

// A UDP port on loopback with nobody behind it.
int deadUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    ::bind(fd, reinterpret_cast<sockaddr*>(&where), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
    ::close(fd);
    return ntohs(where.sin_port);
}

TEST(DspingProgram, NoAnswerAndServiceNames) {
    EnvVar address("CV_DSPING_ADDRESS", "127.0.0.1");
    const auto run = runProgram({DSPING, std::to_string(deadUdpPort())});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\n\n0 DataServers responded:\n\n"), std::string::npos) << run.out;
    const auto named = runProgram({DSPING, "domain"});
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.out.find("Checking for DataServers on ports: domain\n\n"), std::string::npos) << named.out;
}

TEST(DspingProgram, UsageAndBadDestination) {
    const auto run = runProgram({DSPING});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("Usage:  ") + DSPING +
                           " <portRange> { <portRange> ... }\n   where portRange is a single port number/name, \n"
                           "   or a colon-separated range.\n   (range limited to a 10 port number stretch)\n");
    EnvVar address("CV_DSPING_ADDRESS", "not.an.address");
    const auto bad = runProgram({DSPING, "4000"});
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.err, "Invalid CV_DSPING_ADDRESS: not.an.address\n");
}

}  // namespace
