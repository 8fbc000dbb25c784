// traplisten as a child on a free loopback port, fed by Net-SNMP's snmptrap and snmpinform,
// by a Python sender of hand-built datagrams and by the library's own trap sender; every
// printed line is read back with the XML reader.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "snmpwrap/snmp.h"
#include "sysutil/socketaddress.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/trapreceiver.h"
#include "traplisten/printenv.h"

namespace {

using tvtest::Child;
using tvtest::EnvVar;
using tvtest::PythonPeer;
using tvtest::runProgram;

// A UDP port free at the time of the call (bound, then released).
int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// True when some socket of this host is bound to the UDP port (read from /proc/net/udp,
// so that probing never takes the port itself).
bool udpPortBound(int port) {
    std::ifstream table("/proc/net/udp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if ((local + " ").find(wanted) != std::string::npos) return true;
    }
    return false;
}

// The line with the sender's port replaced by "*" (it is the sender's ephemeral port).
std::string withoutSenderPort(const std::string& line) {
    return std::regex_replace(line, std::regex("From=\"127\\.0\\.0\\.1/[0-9]+\""), "From=\"127.0.0.1/*\"");
}

std::string trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// traplisten running on a fresh port, once it holds the port.
struct Listener {
    int port = -1;
    std::unique_ptr<Child> child = traptest::startTraplisten(TRAPLISTEN, port);
    std::string target() const { return "udp:127.0.0.1:" + std::to_string(port); }

    Listener() {
        if (!child) throw std::runtime_error("traplisten held no port of five");
    }
    // The next printed line; the test fails when it does not read back as a TRAP element.
    std::string next() {
        const std::string line = trimmed(child->readLine(20));
        const std::unique_ptr<CvXMLElement> back(CvXMLio::elementFromString(line.c_str()));
        EXPECT_TRUE(back != nullptr) << line;
        return line;
    }
};

void runTool(const std::vector<std::string>& args) {
    const EnvVar mibs("MIBS", std::string());
    const auto run = runProgram(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
}

struct UsageCase {
    std::vector<std::string> args;
    std::string error;
};

TEST(TraplistenCommandLine, UsageErrors) {
    const std::vector<UsageCase> cases = {
        {{}, "Usage error: Missing argument -port"},
        {{"-prot", "5"}, "Usage error: Missing argument -port"},
        {{"-port", "0"}, "Usage error: -port argument must be > 0"},
        {{"-port", "-5"}, "Usage error: -port argument must be > 0"},
        {{"-port", "--5"}, "Usage error: -port argument must be > 0"},
        {{"-port", "abc"}, "Usage error: -port argument must be > 0"},
        {{"-port"}, "Usage error: -port argument must be > 0"},
        {{"-port", "70000"}, "Usage error: -port argument must be at most 65535"},
        {{"-port", "65536"}, "Usage error: -port argument must be at most 65535"},
        {{"-port", "99999999999999999999"}, "Usage error: -port argument must be at most 65535"},
    };
    for (const UsageCase& c : cases) {
        std::vector<std::string> args{TRAPLISTEN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = runProgram(args);
        EXPECT_EQ(run.status, 255) << c.error;
        EXPECT_EQ(run.err, c.error + "\nUsage:\n\t" + std::string(TRAPLISTEN) + " -port <port>\n");
        EXPECT_NE(run.out.find("traplisten"), std::string::npos) << "the banner comes first";
        EXPECT_EQ(run.out.find("Using Trap Port"), std::string::npos);
    }
}

TEST(TraplistenCommandLine, PortInUseIsAnException) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));
    const auto run = runProgram({TRAPLISTEN, "-port", port});
    ::close(fd);
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.out.find("Using Trap Port = " + port + "\n"), std::string::npos);
    EXPECT_NE(run.err.find("Exception caught: "), std::string::npos) << run.err;
}

TEST(TraplistenCommandLine, TrailingTextAfterDigitsAndOtherWords) {
    const int port = freeUdpPort();
    Child child({TRAPLISTEN, "ignored", "-port", std::to_string(port) + "abc", "-other", "x"});
    child.readLine(20);
    EXPECT_EQ(trimmed(child.readLine(20)), "Using Trap Port = " + std::to_string(port));
    EXPECT_TRUE(tvtest::eventually([port] { return udpPortBound(port); }));
    runTool({"/usr/bin/snmptrap", "-v", "2c", "-c", "public", "udp:127.0.0.1:" + std::to_string(port), "",
             "1.3.6.1.4.1.99999.0.1"});
    EXPECT_NE(child.readLine(20).find("TrapOid=\"1.3.6.1.4.1.99999.0.1\""), std::string::npos);
    EXPECT_EQ(child.stop(), 0);
}

TEST(TraplistenTraps, NetSnmpSenders) {
    Listener l;
    const std::string p = "1.3.6.1.4.1.99999.2.1.1.7.5";
    runTool({"/usr/bin/snmptrap", "-v", "2c", "-c", "public", l.target(), "", p + ".2", p + ".1.3", "i", "2",
             p + ".1.6", "s", "Net=1,Cell=42"});
    EXPECT_EQ(withoutSenderPort(l.next()),
              "<TRAP From=\"127.0.0.1/*\" EnterpriseOid=\"\" TrapOid=\"" + p + ".2\" PDUType=\"167\"><OBJECT Oid=\"" +
                  p + ".1.3\" Value=\"2\"/><OBJECT Oid=\"" + p + ".1.6\" Value=\"Net=1,Cell=42\"/></TRAP>");

    // v1, enterprise specific; an OCTET STRING holding ESC comes as hex; quotes, tabs and
    // line ends stay inside the one line as references.
    runTool({"/usr/bin/snmptrap", "-v", "1", "-c", "public", l.target(), "1.3.6.1.4.1.99999", "127.0.0.1", "6",
             "2", "", "1.3.6.1.4.1.99999.1", "x", "1B41", "1.3.6.1.4.1.99999.2", "s", "a\"b<\t\nx",
             "1.3.6.1.4.1.99999.3", "o", "1.3.6.1.4.1.5"});
    EXPECT_EQ(withoutSenderPort(l.next()),
              "<TRAP From=\"127.0.0.1/*\" EnterpriseOid=\"1.3.6.1.4.1.99999\" TrapOid=\"1.3.6.1.4.1.99999.0.2\" "
              "PDUType=\"164\"><OBJECT Oid=\"1.3.6.1.4.1.99999.1\" Value=\"1B 41\"/><OBJECT "
              "Oid=\"1.3.6.1.4.1.99999.2\" Value=\"a&quot;b&lt;&#9;&#10;x\"/><OBJECT Oid=\"1.3.6.1.4.1.99999.3\" "
              "Value=\"1.3.6.1.4.1.5\"/></TRAP>");

    // v1 generic 3 (linkUp) by RFC 3584, no bindings: no OBJECT.
    runTool({"/usr/bin/snmptrap", "-v", "1", "-c", "public", l.target(), "1.3.6.1.4.1.99999", "127.0.0.1", "3",
             "0", ""});
    EXPECT_EQ(withoutSenderPort(l.next()),
              "<TRAP From=\"127.0.0.1/*\" EnterpriseOid=\"1.3.6.1.4.1.99999\" TrapOid=\"1.3.6.1.6.3.1.1.5.4\" "
              "PDUType=\"164\"/>");

    // A v2 trap naming its enterprise: snmpTrapEnterprise.0 is the enterprise, not a binding.
    runTool({"/usr/bin/snmptrap", "-v", "2c", "-c", "public", l.target(), "", "1.3.6.1.4.1.99999.0.3",
             "1.3.6.1.6.3.1.1.4.3.0", "o", "1.3.6.1.4.1.99999"});
    EXPECT_EQ(withoutSenderPort(l.next()),
              "<TRAP From=\"127.0.0.1/*\" EnterpriseOid=\"1.3.6.1.4.1.99999\" TrapOid=\"1.3.6.1.4.1.99999.0.3\" "
              "PDUType=\"167\"/>");

    // An inform is answered (snmpinform succeeds) and printed once.
    runTool({"/usr/bin/snmpinform", "-v", "2c", "-c", "public", "-t", "5", l.target(), "", "1.3.6.1.4.1.99999.0.9",
             "1.3.6.1.4.1.99999.1", "u", "7"});
    EXPECT_EQ(withoutSenderPort(l.next()),
              "<TRAP From=\"127.0.0.1/*\" EnterpriseOid=\"\" TrapOid=\"1.3.6.1.4.1.99999.0.9\" PDUType=\"166\">"
              "<OBJECT Oid=\"1.3.6.1.4.1.99999.1\" Value=\"7\"/></TRAP>");

    // The last line was complete; SIGTERM ends the loop with 0 and nothing more is written.
    std::string rest;
    EXPECT_EQ(l.child->stop(), 0);
    EXPECT_EQ(l.child->rest(), "");
}

TEST(TraplistenTraps, HandBuiltDatagrams) {
    Listener l;
    const std::string port = std::to_string(l.port);
    // Junk first: nothing is printed for it, the next trap is the next line.
    {
        PythonPeer junk(TRAP_SENDER, {port, "junk"});
        EXPECT_EQ(junk.finish(20, nullptr), 0);
    }
    {
        PythonPeer error(TRAP_SENDER, {port, "error", "5"});
        EXPECT_EQ(error.finish(20, nullptr), 0);
    }
    EXPECT_EQ(withoutSenderPort(l.next()),
              "<TRAP From=\"127.0.0.1/*\" EnterpriseOid=\"\" TrapOid=\"1.3.6.1.4.1.99999.0.5\" PDUType=\"167\" "
              "Error=\"" +
                  std::string(CvSnmpException::message(5)) +
                  "\"><OBJECT Oid=\"1.3.6.1.4.1.99999.1\" Value=\"x\"/></TRAP>");
    EXPECT_EQ(std::string(CvSnmpException::message(5)), "(genError) A general failure occured");

    // The same inform twice (its answer taken as lost): both answered, printed once.
    {
        PythonPeer inform(TRAP_SENDER, {port, "inform-twice"});
        EXPECT_EQ(trimmed(inform.readLine(20)), "ANSWERS 2");
    }
    EXPECT_NE(l.next().find("TrapOid=\"1.3.6.1.4.1.99999.0.6\" PDUType=\"166\""), std::string::npos);
    {
        PythonPeer error(TRAP_SENDER, {port, "error", "0"});
        EXPECT_EQ(error.finish(20, nullptr), 0);
    }
    const std::string last = l.next();
    EXPECT_NE(last.find("TrapOid=\"1.3.6.1.4.1.99999.0.5\" PDUType=\"167\">"), std::string::npos) << last;
    EXPECT_EQ(last.find("Error="), std::string::npos);
    EXPECT_EQ(l.child->stop(), 0);
}

TEST(TraplistenTraps, LibrarySender) {
    Listener l;
    CvSnmp snmp;
    for (const char* version : {"2", "1"}) {
        std::unique_ptr<SnmpTarget> target(CvSnmpTargetBuilder::createTarget(
            SocketAddress(std::to_string(l.port).c_str(), "127.0.0.1"), version, "public"));
        ASSERT_TRUE(target);
        Pdu pdu;
        pdu.set_notify_enterprise(Oid("1.3.6.1.4.1.99999"));
        pdu.set_notify_id(Oid("1.3.6.1.4.1.99999.2.1.1.7.5.2"));
        Vb vb;
        vb.set_oid(Oid("1.3.6.1.4.1.99999.2.1.1.7.5.1.1"));
        vb.set_value(-3);
        pdu += vb;
        vb.set_oid(Oid("1.3.6.1.4.1.99999.2.1.1.7.5.1.2"));
        vb.set_value(4000000000UL);
        pdu += vb;
        ASSERT_EQ(snmp.trap(pdu, *target), 0);
        const std::string objects =
            "<OBJECT Oid=\"1.3.6.1.4.1.99999.2.1.1.7.5.1.1\" Value=\"-3\"/>"
            "<OBJECT Oid=\"1.3.6.1.4.1.99999.2.1.1.7.5.1.2\" Value=\"4000000000\"/></TRAP>";
        if (std::string(version) == "2") {
            EXPECT_EQ(withoutSenderPort(l.next()), "<TRAP From=\"127.0.0.1/*\" EnterpriseOid=\"\" "
                                                   "TrapOid=\"1.3.6.1.4.1.99999.2.1.1.7.5.2\" PDUType=\"167\">" +
                                                       objects);
        } else {
            // SNMPv1 carries the last sub-identifier as specific trap.
            EXPECT_EQ(withoutSenderPort(l.next()), "<TRAP From=\"127.0.0.1/*\" EnterpriseOid=\"1.3.6.1.4.1.99999\" "
                                                   "TrapOid=\"1.3.6.1.4.1.99999.0.2\" PDUType=\"164\">" +
                                                       objects);
        }
    }
    EXPECT_EQ(l.child->stop(), 0);
}

TEST(TraplistenTraps, BurstFromFourSenders) {
    Listener l;
    const std::string port = std::to_string(l.port);
    std::vector<std::unique_ptr<PythonPeer>> senders;
    for (const char* tag : {"A", "B", "C", "D"})
        senders.push_back(std::make_unique<PythonPeer>(TRAP_SENDER, std::vector<std::string>{port, "burst", tag, "50"}));
    for (auto& s : senders) EXPECT_EQ(trimmed(s->readLine(30)), "SENT 50");
    std::set<std::string> values;
    const std::regex value("Value=\"([A-D]-[0-9]+)\"");
    for (int i = 0; i < 200; ++i) {
        const std::string line = l.next();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, value)) << i << ": " << line;
        values.insert(m[1]);
    }
    EXPECT_EQ(values.size(), 200U);
    EXPECT_EQ(l.child->stop(), 0);
    EXPECT_EQ(l.child->rest(), "");
}

TEST(TraplistenPrinter, EmptyFormsAndNoBindings) {
    // A target without an address and a PDU without identifiers print empty values.
    const SnmpTarget target("", SnmpTarget::Version::v2c, "");
    Pdu pdu;
    pdu.set_type(167);
    Vb vb;
    vb.set_oid(Oid("1.3.6.1.4.1.1"));
    pdu += vb;  // a binding without value: its printable value is null
    EXPECT_EQ(PrintEnv::trapText(pdu, target).str(),
              "<TRAP From=\"\" EnterpriseOid=\"\" TrapOid=\"\" PDUType=\"167\"><OBJECT Oid=\"1.3.6.1.4.1.1\" "
              "Value=\"\"/></TRAP>");
}

}  // namespace
