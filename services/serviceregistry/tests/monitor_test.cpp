// The service monitor hosted in the test process on a loopback port, reached over TCP by
// independent Python peers speaking raw frames and by the registry's own clients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "hostedmonitor.h"
#include "registrytrace.h"
#include "serviceregistry/client.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/framecases.h"
#include "testing/peer.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testing/thrown.h"

namespace {

// Runs a scenario of the Python peer against the monitor; its output lines.
std::string scenario(const std::string& name, int port) {
    const auto run = tvtest::runProgram({tvtest::python3(), REGISTRY_PEER, name, std::to_string(port)});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The value of the line starting with `key` and a blank.
std::string line(const std::string& out, const std::string& key) {
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l))
        if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
    return "(no " + key + ")";
}

}  // namespace

TEST(ServiceMonitor, AnswersRawFramesAndForgetsAClosedProvider) {
    tvtest::CaptureStderr err;
    HostedMonitor host;
    const std::string out = scenario("wire", host.port);
    EXPECT_EQ(line(out, "REGISTER"), "04000000000000073c444f4e452f3e");
    const std::string found = line(out, "QUERY5");
    EXPECT_NE(found.find("<SERVICE Name=\"RS\" Identity=\"4001@h\" Load=\"0\""), std::string::npos)
        << found;
    EXPECT_EQ(line(out, "QUERYZ"), found);
    EXPECT_EQ(line(out, "AFTERJUNK"), found);
    EXPECT_NE(line(out, "AFTERROLE").find("ErrorMessage=\"Service not registered\""),
              std::string::npos);
    EXPECT_LT(std::stod(line(out, "GONE")), 2.0);
    EXPECT_NE(line(out, "GONEANSWER").find("Name=\"RS\" ErrorMessage=\"Service not registered\""),
              std::string::npos);
    const std::string list = line(out, "LIST");
    EXPECT_NE(list.find("<SERVICES Monitor=\"0\""), std::string::npos) << list;
    EXPECT_NE(list.find("<SERVICE Name=\"RS\""), std::string::npos) << list;
    EXPECT_EQ(line(out, "FIRSTSERVICE"), "closed");
    EXPECT_TRUE(tvtest::eventually([&] {
        return err.text().find("Forcing connection to close: unrecognized command received from "
                               "client: <SERVICE Name=\"RS\"") != std::string::npos;
    }));
    EXPECT_NE(err.text().find("Error parsing XML cmd: not <xml\n"), std::string::npos);
    EXPECT_TRUE(host.monitor.ok());
}

TEST(ServiceMonitor, StalledAndOversizedFramesCloseOnlyTheirConnection) {
    tvtest::CaptureStderr err;
    HostedMonitor host;
    const std::string out = scenario("stall", host.port);
    EXPECT_EQ(line(out, "OTHER"), "<DONE/>");
    // The half header is still pending on its open connection while the other is served.
    EXPECT_EQ(line(out, "STALLED"), "open");
    EXPECT_EQ(line(out, "HUGE"), "closed");
    EXPECT_EQ(line(out, "INFLATED"), "closed");
    EXPECT_NE(line(out, "STILL").find("<DONE Load=\"1\""), std::string::npos);
    EXPECT_NE(line(out, "COMPLETED").find("Identity=\"b@h\""), std::string::npos);
    const std::string log = err.text();
    EXPECT_NE(log.find("Forcing connection to close: Frame of 104857600 bytes exceeds the limit of "
                       "1048576 bytes\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Forcing connection to close: Inflated text exceeds the limit of 1048576 "
                       "bytes\n"),
              std::string::npos)
        << log;
}

// A request of more than 10,000 XML nodes, plain or inflated, or with a document type
// declaration is not read: logged as unparsable, not answered, nothing registered.
TEST(ServiceMonitor, ARequestOfTooManyNodesOrWithADoctypeIsNotRead) {
    tvtest::CaptureStderr err;
    HostedMonitor host;
    const auto open = [](const std::string& who) {
        return "<REGISTER Name=\"RS\" Identity=\"" + who + "@h\">";
    };
    const std::string bomb = "<!DOCTYPE REGISTER [<!ENTITY a \"" + tvtest::repeated("<X/>", 16) +
                             "\"><!ENTITY b \"" + tvtest::repeated("&a;", 16) + "\">]>" +
                             open("d") + "&b;</REGISTER>";
    const std::vector<tvtest::FrameCase> cases = {
        {"nodes", {{4, open("n") + tvtest::repeated("<X/>", 20000) + "</REGISTER>"}}},
        // 800 KB of 200,000 elements.
        {"inflated", {{5, open("z") + tvtest::repeated("<X/>", 200000) + "</REGISTER>", true}}},
        {"doctype", {{4, bomb}}},
        {"query", {{4, "<QUERY Name=\"RS\"/>"}}},
    };
    const auto got = tvtest::runFrameCases(host.port, cases);
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(got[i], std::vector<std::string>{"OPEN"}) << cases[i].name;
    ASSERT_EQ(got[3].size(), 2u);
    EXPECT_NE(got[3][0].find("ErrorMessage=\"Service not registered\""), std::string::npos)
        << got[3][0];
    const std::string log = err.text();
    for (const std::string& start : {open("n"), open("z"), std::string("<!DOCTYPE REGISTER [")})
        EXPECT_NE(log.find("Error parsing XML cmd: " + start), std::string::npos) << start << "\n"
                                                                                  << log;
    EXPECT_TRUE(host.monitor.ok());
}

TEST(ServiceMonitor, RegisteringUnderAnotherNameLeavesTheFirstService) {
    HostedMonitor host;
    const std::string out = scenario("rereg", host.port);
    EXPECT_EQ(line(out, "FIRST"), "<DONE/>");
    EXPECT_EQ(line(out, "SECOND"), "<DONE/>");
    EXPECT_NE(line(out, "RS").find("Service not registered"), std::string::npos);
    EXPECT_NE(line(out, "RS2").find("Identity=\"p@h\""), std::string::npos);
    EXPECT_NE(line(out, "AFTER_RS").find("Service not registered"), std::string::npos);
    EXPECT_NE(line(out, "AFTER_RS2").find("Service not registered"), std::string::npos);
    EXPECT_NE(line(out, "LIST").find("<SERVICES"), std::string::npos);
    EXPECT_TRUE(host.monitor.ok());
}

TEST(ServiceMonitor, ListensOnTheLoopbackAddressOnly) {
    HostedMonitor host;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0100007F:%04X", host.port);
    std::ifstream tcp("/proc/net/tcp");
    std::string l;
    int listeners = 0;
    bool loopback = false;
    while (std::getline(tcp, l)) {
        std::istringstream f(l);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (state != "0A" || local.substr(local.size() - 4) != std::string(hex).substr(9))
            continue;
        ++listeners;
        loopback = local == hex;
    }
    EXPECT_EQ(listeners, 1);
    EXPECT_TRUE(loopback);
}

TEST(ServiceMonitor, PortInUseEndsTheThreadWithItsFailure) {
    tvtest::DeadPort taken;
    CvServiceMonitor monitor(taken.text().c_str());
    monitor.startup();
    ASSERT_TRUE(monitor.join(tvtest::kBoundMillis));
    EXPECT_EQ(std::string(monitor.failure().data()),
              "Unable to open Service Monitor socket: " + taken.text());
    EXPECT_EQ(monitor.boundPort(), -1);
}

TEST(ServiceChoice, LowestLoadThenLongestIdleAndProvisionalLoad) {
    tvtest::FakeClock clock(2026, 1, 2, 3, 4, 5);
    HostedMonitor host;
    CvServiceProvider a(host.address().c_str(), "RS", "A", "");
    clock.advance(1);
    CvServiceProvider b(host.address().c_str(), "RS", "B", "");
    clock.advance(1);
    a.addResource();
    EXPECT_EQ(a.addResource(), 2);
    EXPECT_EQ(b.addResource(), 1);
    CvServiceUser user(host.address().c_str(), "RS");
    EXPECT_EQ(user.bestProvider(), "B");  // B now 1 + 1 against A's 2 + 0
    clock.advance(1);
    EXPECT_EQ(user.bestProvider(), "A");  // equal sums: A has waited longer

    CvServiceProvider a2(host.address().c_str(), "S2", "A2", "");
    clock.advance(1);
    CvServiceProvider b2(host.address().c_str(), "S2", "B2", "");
    clock.advance(1);
    CvServiceUser user2(host.address().c_str(), "S2");
    EXPECT_EQ(user2.bestProvider(), "A2");
    EXPECT_EQ(user2.bestProvider(), "B2");
    EXPECT_EQ(user2.bestProvider(), "A2");
    // "allocate" clears the provisional load: A2 has 1 + 0, B2 1 + 1.
    EXPECT_EQ(a2.addResource(), 1);
    EXPECT_EQ(user2.bestProvider(), "A2");
}

TEST(ServiceChoice, TraceOfTheChoice) {
    tvtest::FakeClock clock(2026, 1, 2, 3, 4, 5);
    serviceregistry::traceSwitch().putEnv("2");
    HostedMonitor host;
    CvServiceProvider p7(host.address().c_str(), "RS", "P7", "");
    p7.addResource();
    p7.addResource();
    CvServiceUser user(host.address().c_str(), "RS");
    EXPECT_EQ(user.bestProvider(), "P7");
    tvtest::FakeClock::micros() += 12345000;
    tvtest::CaptureStderr err;
    EXPECT_EQ(user.bestProvider(), "P7");
    const std::string text = err.text();
    EXPECT_NE(text.find("Service P7 load = 2, potentialLoad = 1, used 12.345s ago"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Using P7"), std::string::npos);
    serviceregistry::traceSwitch().putEnv("0");
}

TEST(ServiceTasks, FirstClaimantOwnsTheTaskUntilItLeaves) {
    HostedMonitor host;
    CvServiceProvider a(host.address().c_str(), "RS", "A", "");
    CvServiceProvider b(host.address().c_str(), "RS", "B", "");
    EXPECT_EQ(a.freeResource(), -1);
    EXPECT_EQ(a.requestPermission("T"), 1);
    EXPECT_EQ(b.requestPermission("T"), 0);
    EXPECT_EQ(a.requestPermission("T"), 1);
    a.suspend();
    EXPECT_EQ(b.requestPermission("T"), 1);
    EXPECT_EQ(a.requestPermission("T"), 0);
    EXPECT_EQ(b.requestPermission(""), 0);
}

TEST(ServiceTermination, OneGrantInAnyFiveMinutes) {
    tvtest::FakeClock clock(2026, 1, 2, 3, 4, 5);
    HostedMonitor host;
    CvServiceProvider a(host.address().c_str(), "RS", "A", "");
    CvServiceProvider b(host.address().c_str(), "RS", "B", "");
    CvServiceUser user(host.address().c_str(), "RS");
    clock.advance(299);
    EXPECT_FALSE(a.canBeTerminated());
    clock.advance(2);
    EXPECT_TRUE(a.canBeTerminated());
    clock.advance(10);
    EXPECT_FALSE(b.canBeTerminated());
    // The granted provider is never chosen again, also after RESUME; it still answers.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(user.bestProvider(), "B");
    a.resume();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(user.bestProvider(), "B");
    EXPECT_EQ(a.addResource(), 1);
    b.suspend();
    EXPECT_EQ(user.bestProvider(), "");
}

TEST(ServiceRegistration, DuplicateIdentityIsRefusedAndTakesTheListedOneWhenItGoes) {
    HostedMonitor host;
    CvServiceProvider listed(host.address().c_str(), "RS", "D", "");
    CvServiceUser user(host.address().c_str(), "RS");
    {
        tvtest::CaptureStderr err;
        CvServiceProvider duplicate(host.address().c_str(), "RS", "D", "");
        EXPECT_NE(err.text().find("Provider 'D' already registered."), std::string::npos);
        EXPECT_EQ(user.bestProvider(), "D");
    }
    // Removal is by identity: the refused duplicate's end removes the listed provider.
    EXPECT_TRUE(tvtest::eventually([&] { return user.bestProvider() == ""; }));
    listed.resume();
    EXPECT_EQ(user.bestProvider(), "D");
    tvtest::CaptureStderr err;
    listed.resume();
    EXPECT_NE(err.text().find("Provider 'D' already registered."), std::string::npos);
    listed.suspend();
    listed.suspend();
    CvServiceUser lister(host.address().c_str(), "");
    EXPECT_EQ(lister.bestProvider(), "");
}

namespace {

// The monitor in a process of its own under a descriptor limit, its error stream in a file.
// The undefined-behaviour sanitizer's first check of a class needs descriptors of its
// own; a host that has none left runs with that check's false reports suppressed.
class ChildMonitor {
  public:
    ChildMonitor(int descriptorLimit, const std::string& args, bool starved = false)
        : _err(_dir.file("err")),
          _sanitizer("UBSAN_OPTIONS",
                     starved ? std::optional<std::string>(
                                   "print_stacktrace=1:halt_on_error=1:suppressions=" +
                                   _dir.write("ubsan.supp", "vptr_check:*\n"))
                             : std::optional<std::string>(std::getenv("UBSAN_OPTIONS")
                                                              ? std::getenv("UBSAN_OPTIONS")
                                                              : "")),
          _child({"/bin/sh", "-c",
                  "ulimit -n " + std::to_string(descriptorLimit) + " && exec " REGISTRY_HOST " " + args},
                 _err) {
        const std::string first = _child.readLine(30);
        if (first.rfind("PORT ", 0) == 0) port = std::stoi(first.substr(5));
    }
    std::string log() const {
        std::ifstream in(_err);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void stop() { _child.stop(); }

  private:
    tvtest::ScratchDir _dir;
    std::string _err;
    tvtest::EnvVar _sanitizer;
    tvtest::Child _child;

  public:
    int port = -1;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(ServiceMonitor, IdleConnectionsAtALowDescriptorLimitLeaveRoomForProviders) {
    ChildMonitor host(40, "2");
    ASSERT_GT(host.port, 0);
    const std::string out = scenario("crowd", host.port);
    EXPECT_EQ(line(out, "REGISTER"), "<DONE/>");
    EXPECT_NE(line(out, "QUERY").find("Identity=\"crowd@h\""), std::string::npos) << out;
    EXPECT_NE(line(out, "AFTERJUNK").find("Identity=\"crowd@h\""), std::string::npos) << out;
    // The silent ones go; the provider, which said what it is, stays.
    EXPECT_EQ(line(out, "IDLECLOSED"), "60");
    EXPECT_NE(line(out, "STILL").find("<DONE Load=\"1\""), std::string::npos) << out;
    host.stop();
    const std::string log = host.log();
    EXPECT_EQ(count(log, "could not accept"), 0u) << log.substr(0, 2000);
    // One short line for the first frame that is not XML, none for the next.
    EXPECT_EQ(count(log, "Error parsing XML cmd: "), 1u) << log.substr(0, 2000);
    EXPECT_NE(log.find("Error parsing XML cmd: " + std::string(80, 'j') + "... (1000000 bytes)\n"),
              std::string::npos)
        << log.substr(0, 2000);
    EXPECT_LT(log.size(), 4096u);
}

TEST(ServiceMonitor, AFailedAcceptRestsInsteadOfSpinning) {
    ChildMonitor host(40, "60 4", true);
    ASSERT_GT(host.port, 0);
    const std::string out = scenario("hog", host.port);
    EXPECT_EQ(line(out, "HELD"), "10");
    host.stop();
    // About one failure a second while the peers wait three seconds.
    const size_t failures = count(host.log(), "could not accept");
    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 10u);
}
