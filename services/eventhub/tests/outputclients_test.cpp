// Event clients over loopback, each an independent Python process with its own frame
// code: connect requests and their accepts, selections, heartbeats, and clients that
// misbehave (bad requests, huge frames, resets, clients that stop reading).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "outputside.h"
#include "testing/capture.h"
#include "testing/program.h"

using namespace outputtest;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> frames(const std::vector<std::string>& lines, int kind) {
    std::vector<std::string> out;
    const std::string prefix = "FRAME " + std::to_string(kind) + " ";
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool hasId(const std::string& frame, const std::string& id) {
    return frame.find("Id=\"" + id + "\"") != std::string::npos;
}

}  // namespace

TEST(EventOutputClients, SelectionsAcceptsAndHeartbeatAnswers) {
    OutputSide side{Settings()};
    side.monitor.initialise();
    const int port = side.port();
    ASSERT_GT(port, 0);

    auto byName = client(port, {"connect=" + connectRequest("N", "LOAD_.*"), "read=1", "read=2:20", "frame=1:",
                                "read=1:20"});
    auto byId = client(port, {"connect=" + connectRequest("Y", "LOAD_.*"), "read=1", "read=1:20"});
    auto all = client(port, {"connect=" + connectRequest("N", ""), "read=1", "read=4:20"});

    const std::string idA = outputIdOf(linesUntil(byName, "FRAME 1").back());
    const std::string idB = outputIdOf(linesUntil(byId, "FRAME 1").back());
    const std::string idC = outputIdOf(linesUntil(all, "FRAME 1").back());
    const std::regex hex("[0-9a-f]+");
    for (const std::string& id : {idA, idB, idC}) EXPECT_TRUE(std::regex_match(id, hex)) << "'" << id << "'";
    EXPECT_EQ(std::set<std::string>({idA, idB, idC}).size(), 3u);

    side.post({"LOAD_1", "X", "LOAD_2", idB});

    const auto a = linesUntil(byName, "DONE");
    const auto events = frames(a, 19);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(hasId(events[0], "LOAD_1")) << events[0];
    EXPECT_TRUE(hasId(events[1], "LOAD_2")) << events[1];
    // The heartbeat frame it sent is answered with a heartbeat, which carries no attributes.
    const auto beats = frames(a, 1);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_NE(beats[0].find("<HEARTBEAT"), std::string::npos) << beats[0];

    const auto b = frames(linesUntil(byId, "DONE"), 19);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(hasId(b[0], idB)) << b[0];

    const auto c = frames(linesUntil(all, "DONE"), 19);
    ASSERT_EQ(c.size(), 4u);
    EXPECT_TRUE(hasId(c[0], "LOAD_1") && hasId(c[1], "X") && hasId(c[2], "LOAD_2") && hasId(c[3], idB));
}

TEST(EventOutputClients, ASecondConnectRequestAddsItsFilterAndIsAcceptedAgain) {
    OutputSide side{Settings()};
    side.monitor.initialise();
    auto twice = client(side.port(), {"connect=" + connectRequest("N", "A"), "read=1",
                                      "connect=" + connectRequest("N", "B"), "read=1", "read=2:20"});
    const std::string first = outputIdOf(linesUntil(twice, "FRAME 1").back());
    const std::string second = outputIdOf(linesUntil(twice, "FRAME 1").back());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(second, first);
    side.post({"A", "AB", "B", "C"});
    const auto got = frames(linesUntil(twice, "DONE"), 19);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(hasId(got[0], "A") && hasId(got[1], "B"));
}

TEST(EventOutputClients, AFloodingClientIsRefusedWhileAnotherConnectsAndGetsHeartbeats) {
    OutputSide side(Settings().every(1).io(30));
    side.monitor.initialise();
    const int port = side.port();
    tvtest::CaptureStdout out;
    tvtest::CaptureStderr err;
    // Connect requests with long filters, as fast as the socket takes them, never reading.
    auto flooder = client(port, {"rcvbuf=4096", "flood=2000:" + connectRequest("N", std::string(1000, 'f')), "eof=60"});
    ASSERT_EQ(flooder.readLine(20), "READY");
    tvtest::sleepMillis(300);
    auto good = client(port, {"connect=" + connectRequest("N", ""), "read=1:15", "read=1:15"});
    const auto lines = linesUntil(good, "DONE", 40);
    const auto kind1 = frames(lines, 1);
    ASSERT_EQ(kind1.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(kind1[0].find("<CONNECTED"), std::string::npos) << kind1[0];
    EXPECT_NE(kind1[1].find("<HEARTBEAT"), std::string::npos) << kind1[1];

    // The flooder got its accepts up to the bound, then the server closed it.
    // The server's log line below fixes the bound. The flooder's count is at most the bound:
    // a heartbeat (also of kind 1) may come between the answers on a busy machine, and the
    // last answers can be lost when the server closes on the unread requests (a reset).
    const auto flood = linesUntil(flooder, "DONE", 70);
    const auto answers = frames(flood, 1);
    const auto connected = std::count_if(answers.begin(), answers.end(), [](const std::string& f) {
        return f.find("<CONNECTED") != std::string::npos;
    });
    EXPECT_GE(connected, 1) << ::testing::PrintToString(flood);
    EXPECT_LE(connected, EventOutputSocket::MAX_CONNECT_REQUESTS) << ::testing::PrintToString(flood);
    EXPECT_NE(std::find(flood.begin(), flood.end(), "EOF"), flood.end()) << ::testing::PrintToString(flood);
    const std::string said = out.text() + err.text();
    EXPECT_EQ(countOf(said, "refused: more than 16 connect requests"), 1u) << said;
    EXPECT_EQ(countOf(said, "repeats its connect request"), 1u) << said;
    EXPECT_EQ(countOf(said, ") established with process"), 2u) << said;
}

TEST(EventOutputClients, AConnectRequestAfterTwoHeartbeatPeriodsStillGetsEventsAndHeartbeats) {
    OutputSide side(Settings().every(1));
    side.monitor.initialise();
    auto late = client(side.port(), {"sleep=2.5", "connect=" + connectRequest("N", ""), "read=1", "until=19:20",
                                     "until=1:20"});
    ASSERT_FALSE(outputIdOf(linesUntil(late, "FRAME 1").back()).empty());
    std::vector<std::string> seen;
    ASSERT_TRUE(tvtest::eventually([&] {
        side.post({"LATE"});
        const auto more = linesUntil(late, "FRAME", 2);
        seen.insert(seen.end(), more.begin(), more.end());
        return !frames(seen, 19).empty();
    }));
    const auto rest = linesUntil(late, "DONE");
    seen.insert(seen.end(), rest.begin(), rest.end());
    EXPECT_TRUE(hasId(frames(seen, 19).at(0), "LATE"));
    EXPECT_FALSE(frames(seen, 1).empty());  // a heartbeat after the events
}

TEST(EventOutputClients, BadRequestsAndHugeFramesCloseOnlyTheirConnection) {
    tvtest::CaptureStderr err;
    OutputSide side{Settings()};
    side.monitor.initialise();
    const int port = side.port();
    auto good = client(port, {"connect=" + connectRequest("N", ""), "read=1", "read=1:30"});
    ASSERT_FALSE(outputIdOf(linesUntil(good, "FRAME 1").back()).empty());

    auto noHost = client(port, {"connect=<CONNECT ProcessId=\"7\" Port=\"svc\"/>", "eof=20"});
    EXPECT_EQ(linesUntil(noHost, "EOF").back(), "EOF");
    auto longFilter = client(port, {"connect=" + connectRequest("N", std::string(1025, 'a')), "eof=20"});
    EXPECT_EQ(linesUntil(longFilter, "EOF").back(), "EOF");
    auto huge = client(port, {"raw=027000007fffffff", "eof=20"});
    EXPECT_EQ(linesUntil(huge, "EOF").back(), "EOF");

    EXPECT_TRUE(tvtest::eventually([&] {
        const std::string text = err.text();
        size_t n = 0;
        for (size_t at = text.find("Invalid Event connection request from client"); at != std::string::npos;
             at = text.find("Invalid Event connection request from client", at + 1))
            ++n;
        return n == 2 && side.monitor.getEventOutputProcessor()->numDevices() == 1;
    })) << err.text();
    EXPECT_NE(err.text().find(") lost with process @"), std::string::npos) << err.text();

    side.post({"STILL"});
    const auto g = frames(linesUntil(good, "DONE"), 19);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_TRUE(hasId(g[0], "STILL"));
}

TEST(EventOutputClients, AResetClientIsDroppedWithItsLostLine) {
    tvtest::CaptureStderr err;
    OutputSide side{Settings()};
    side.monitor.initialise();
    auto gone = client(side.port(), {"connect=" + connectRequest("N", ""), "read=1", "reset"});
    const auto lines = linesUntil(gone, "DONE");
    const std::string id = outputIdOf(lines.at(1));
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(tvtest::eventually([&] {
        return err.text().find("Info: Event Connection (" + id + ") lost with process 1@h monitoring svc") !=
               std::string::npos;
    })) << err.text();
    EXPECT_EQ(side.monitor.getEventOutputProcessor()->numDevices(), 0);
}

TEST(EventOutputClients, AClientThatStopsReadingIsDroppedWhileAnotherKeepsReceiving) {
    tvtest::CaptureStderr err;
    OutputSide side(Settings().io(2));
    side.monitor.initialise();
    const int port = side.port();
    auto stalled = client(port, {"rcvbuf=4096", "connect=" + connectRequest("N", ""), "read=1"});
    auto reader = client(port, {"connect=" + connectRequest("N", "KEEP"), "read=1", "until=19:60"});
    const std::string stalledId = outputIdOf(linesUntil(stalled, "FRAME 1").back());
    ASSERT_FALSE(stalledId.empty());
    ASSERT_FALSE(outputIdOf(linesUntil(reader, "FRAME 1").back()).empty());

    const std::string big(4096, 'E');
    const auto start = Clock::now();
    bool dropped = false;
    while (!dropped && Clock::now() - start < std::chrono::seconds(60)) {
        side.post(std::vector<std::string>(50, big));
        tvtest::sleepMillis(20);
        dropped = err.text().find("Info: Event Connection (" + stalledId + ") lost") != std::string::npos;
    }
    EXPECT_TRUE(dropped) << err.text();
    const std::string text = err.text();
    EXPECT_TRUE(text.find("ERROR: Failed to send event to client at - svc@h") != std::string::npos ||
                text.find("ERROR: Event client svc@h (" + stalledId + ") dropped") != std::string::npos)
        << text;

    side.post({"KEEP"});
    const auto got = frames(linesUntil(reader, "DONE", 30), 19);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(hasId(got[0], "KEEP"));
}

TEST(EventOutputClients, TerminateWithAStalledClientEndsWithinTheIoTimeout) {
    tvtest::CaptureStderr err;
    auto side = std::make_unique<OutputSide>(Settings().io(5));
    side->monitor.initialise();
    auto stalled = client(side->port(), {"rcvbuf=4096", "connect=" + connectRequest("N", ""), "read=1"});
    ASSERT_FALSE(outputIdOf(linesUntil(stalled, "FRAME 1").back()).empty());
    // Enough to fill both socket buffers, so that the sending thread waits in a write.
    for (int i = 0; i < 20; ++i) side->post(std::vector<std::string>(50, std::string(4096, 'S')));
    tvtest::sleepMillis(1000);
    const auto start = Clock::now();
    side->monitor.terminate();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
    side.reset();
    EXPECT_EQ(terminateRequests.load(), 0);
}
