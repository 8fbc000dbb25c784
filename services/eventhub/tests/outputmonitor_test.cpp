// The output monitor: its OUTPUTS entry, a service that cannot listen, heartbeats on
// their period, a pipe directory that goes away at run time, and the client allow list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "outputside.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

using namespace outputtest;
using Clock = std::chrono::steady_clock;

namespace {

// A current parameter set with the given values (inside VALUES).
class CurrentSet {
  public:
    explicit CurrentSet(const std::string& values) {
        FormFileEntry sets;
        EXPECT_TRUE(sets.readFromString(
            ("(CONFIGURATIONS (DEFAULT t) (CONFIGURATION t (VALUES " + values + ")))").c_str()));
        _manager.readEntry(sets, 1, 1);
        _manager.currentConfiguration("t", 1);
    }

  private:
    ConfigurationManager _manager;
};

struct EntryCase {
    const char* outputs;  // the OUTPUTS entries
    int result;
    const char* message;  // on the error stream, or ""
};

}  // namespace

TEST(EventOutputMonitor, ReadsItsOutputsEntry) {
    CurrentSet set("(Trace (REAL All 0) (REAL EventServer 1)) (Events (STRING port \"4567\"))");
    const EntryCase cases[] = {
        {"", 1, ""},
        {"(OUTPUTS (PIPEDIR /tmp/p1)) (OUTPUTS (PIPEDIR /tmp/p2))", 0,
         "readPipeDirectoryEntry()|ERROR: cannot specify more than one output directory"},
        {"(OUTPUTS (PIPEDIR /tmp/p1 /tmp/p2))", 0, "ERROR: EVENTS/OUTPUTS/DIRECTORY entry has invalid filename: /tmp/p1"},
        {"(OUTPUTS (pipedir /tmp/p1))", 0, "ERROR: unrecognised EVENTS/OUTPUTS entry:\n        /tmp/p1"},
        {"(OUTPUTS (SERVICE 1) (SERVICE 2))", 0, "ERROR: cannot specifiy more than one output SERVICE"},
        {"(OUTPUTS (SERVICE $Events.port) (PIPEDIR /tmp/p1))", 1, ""},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.outputs);
        OutputSide side(Settings().on(""));
        FormFileEntry entry;
        ASSERT_TRUE(entry.readFromString(("(DATASERVER (OTHER x) (EVENTS (INPUTS) " + std::string(c.outputs) + "))").c_str()));
        tvtest::CaptureStderr err;
        EXPECT_EQ(side.monitor.readEntry(entry), c.result);
        EXPECT_NE(err.text().find(c.message), std::string::npos) << err.text();
        if (c.result == 1 && *c.outputs) {
            EXPECT_EQ(std::string(side.params.getOutputPort().data()), "4567");
            EXPECT_EQ(std::string(side.params.getPipeDirectory().data()), "/tmp/p1");
        }
    }
    // An entry without its value fails with the entry's index error.
    OutputSide side(Settings().on(""));
    FormFileEntry entry;
    ASSERT_TRUE(entry.readFromString("(DATASERVER (EVENTS (OUTPUTS (SERVICE))))"));
    EXPECT_THROW(side.monitor.readEntry(entry), RWxmsg);
}

TEST(EventOutputMonitor, AServiceThatCannotListenFailsUnlessReadOnly) {
    OutputSide holder{Settings()};
    holder.monitor.initialise();
    const std::string busy = std::to_string(holder.port());
    {
        tvtest::CaptureStderr err;
        OutputSide side(Settings().on(busy));
        EXPECT_EQ(tvtest::messageOf([&] { side.monitor.initialise(); }),
                  "EventOutputMonitor::initialise(..),Error: Unable to accept client connections.");
        EXPECT_NE(err.text().find("Error: Unable to monitor service - " + busy), std::string::npos) << err.text();
    }
    OutputSide readOnly(Settings().on(busy).readOnlyParams());
    EXPECT_EQ(tvtest::messageOf([&] { readOnly.monitor.initialise(); }), "(no exception)");
    EXPECT_TRUE(readOnly.monitor.initialised());
}

TEST(EventOutputMonitor, WithoutAServiceNothingListensAndNothingIsSaid) {
    tvtest::CaptureStdout out;
    tvtest::CaptureStderr err;
    {
        OutputSide side(Settings().on(""));
        side.monitor.initialise();
        EXPECT_TRUE(side.monitor.initialised());
        EXPECT_LT(side.monitor.getEventOutputProcessor()->listenFd(), 0);
    }
    // Trace lines of other units may come; no complaint about a port.
    EXPECT_EQ(out.text().find("port"), std::string::npos) << out.text();
    EXPECT_EQ(err.text().find("service"), std::string::npos) << err.text();
}

TEST(EventOutputMonitor, HeartbeatsGoOutEveryPeriodFromTheStart) {
    OutputSide side(Settings().every(2));
    const auto start = Clock::now();
    side.monitor.initialise();
    auto c = client(side.port(), {"connect=" + connectRequest("N", ""), "read=1", "read=1:10", "read=1:10"});
    const auto connected = linesUntil(c, "CONNECTED");
    ASSERT_FALSE(outputIdOf(connected.back()).empty());
    ASSERT_NE(linesUntil(c, "HEARTBEAT").back().find("FRAME 1 <HEARTBEAT"), std::string::npos);
    const auto first = Clock::now() - start;
    ASSERT_NE(linesUntil(c, "HEARTBEAT").back().find("FRAME 1 <HEARTBEAT"), std::string::npos);
    const auto second = Clock::now() - start;
    // The period is counted on the whole-second clock from the start, then from each
    // heartbeat: the first goes more than one second after the start, the second more than
    // one second after the first. A late read can only add to both times.
    EXPECT_GE(first, std::chrono::milliseconds(1000));
    EXPECT_GE(second, std::chrono::milliseconds(2000));
}

TEST(EventOutputMonitor, APipeDirectoryRemovedAtRunTimeAsksForTerminationOnce) {
    tvtest::ScratchDir scratch;
    const std::string dir = scratch.str() + "/pipes";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    tvtest::CaptureStderr err;
    OutputSide side(Settings().on("").pipes(dir));
    side.monitor.initialise();
    ASSERT_EQ(::rmdir(dir.c_str()), 0);
    EXPECT_TRUE(tvtest::eventually([&] { return terminateRequests.load() == 1; }));
    EXPECT_NE(err.text().find("|ERROR: invalid event output processor"),
              std::string::npos)
        << err.text();
    EXPECT_FALSE(side.monitor.happy());
    tvtest::sleepMillis(2500);
    EXPECT_EQ(terminateRequests.load(), 1);
}

TEST(EventOutputMonitor, ClientsOutsideTheAllowListAreRefusedAtAccept) {
    CurrentSet set("(Events (STRING allowedClients \"10.0.0.0/8, 192.168.1.7\"))");
    tvtest::CaptureStderr err;
    OutputSide side{Settings()};
    side.monitor.initialise();
    EventOutputProcessor& p = *side.monitor.getEventOutputProcessor();
    EXPECT_TRUE(p.isAllowedClient(htonl(0x0A010203)));
    EXPECT_TRUE(p.isAllowedClient(htonl(0xC0A80107)));
    EXPECT_FALSE(p.isAllowedClient(htonl(0xC0A80108)));
    auto refused = client(side.port(), {"connect=" + connectRequest("N", ""), "eof=20"});
    EXPECT_EQ(linesUntil(refused, "EOF").back(), "EOF");
    EXPECT_NE(err.text().find("Error: Refused event client connection from 127.0.0.1"), std::string::npos)
        << err.text();
}
