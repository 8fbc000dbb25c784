// The dataserver program against clients that hold frames and connections: a frame that
// trickles in, frames announced large and never finished, a free-text request whose last
// line trickles, connections that send nothing, more connections not logged in than their
// limit, of other local users, and a flood of them. Each is ended (answered, then closed)
// within its bound while logged-in clients are served, and frames cost the server what has
// arrived of them, within the budget of the requests being read at once. The clients are
// independent Python peers (ds_bounds.py, ds_flood.py, ds_evict.py); logins need passwords,
// as in the system's own configurations.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dstest.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using dstest::answered;
using dstest::contains;
using dstest::kAdmin;
using dstest::statusKb;

// The dataserver with these "DataServer." settings and a user "system" (password "s3cret").
struct Server {
    explicit Server(const std::string& settings) : ds(DATASERVER_PROGRAM, DS_BOUNDS, settings, clients(users)) {}
    static std::string clients(const tvtest::ScratchDir& dir) {
        dstest::writeUsers(dir);
        return "(CLIENTS (DIRECTORY " + dir.file("users") + ") (IDFILE " + dir.file("users/ids") + ") (PASSWORD))";
    }
    pid_t pid() const { return ds.child->pid(); }

    tvtest::ScratchDir users;
    dstest::BoundsServer ds;
};

bool loginDone(const std::string& line) {
    return line.rfind("FRAME 4 ", 0) == 0 && contains(line, "<DONE/>");
}

// A client that logs in at once and sends its ADMIN request only when told (served()),
// idle meanwhile.
struct LoggedInClient {
    explicit LoggedInClient(const Server& server)
        : go(server.users.file("go-" + std::to_string(++count))),
          peer(server.ds.peer({"login", "print:IN", "waitfile:" + go, kAdmin, "read"})) {
        EXPECT_TRUE(loginDone(peer->readLine(60))) << peer->rest();
        EXPECT_EQ(peer->readLine(60), "IN") << peer->rest();
    }
    // Whether its request is answered now.
    bool served() {
        std::ofstream(go) << "go";
        const std::string line = peer->readLine(60);
        EXPECT_TRUE(answered(line)) << line << peer->rest();
        return answered(line);
    }
    static inline int count = 0;
    std::string go;
    std::unique_ptr<tvtest::PythonPeer> peer;
};

// A peer's next lines: the refusal holding `text`, then the end of the connection; both
// within the generous bound of the wait.
void endedWith(tvtest::PythonPeer& peer, const std::string& text) {
    const std::string told = peer.readLine(60);
    EXPECT_TRUE(contains(told, text)) << told << peer.rest();
    EXPECT_EQ(peer.readLine(60), "EOF") << peer.rest();
}

const std::string kBudgetRefusal =
    "Request too large: the server is reading as much as it may at once (DataServer.InflateBudgetBytes)";

// A frame whose bytes come one every half second (each well within the sockets' wait for
// the next piece) is refused once it has taken FrameSeconds, and its connection closed.
TEST(DataServerConnectionBounds, ATrickledFrameIsEndedAfterFrameSeconds) {
    Server server("(STRING FrameSeconds 3)");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    LoggedInClient client(server);
    const auto trickler = server.ds.peer({"login", "partial:1000:<QUERY", "drip:0.5:2000", "read", "eof"});
    EXPECT_TRUE(loginDone(trickler->readLine(60))) << trickler->rest();
    EXPECT_EQ(trickler->readLine(60), "DRIPPING");
    EXPECT_TRUE(client.served());
    endedWith(*trickler,
              "Request too slow: a frame not whole within 3 seconds of its first byte (DataServer.FrameSeconds)");
}

// The server stops while a frame trickles in (a byte every 0.2 s, each well within the
// wait for the next): the stop is seen between its bytes, and the client is told
// "Dataserver Shutdown" before its connection closes.
TEST(DataServerConnectionBounds, AStopIsSeenWhileAFrameTrickles) {
    Server server("(STRING FrameSeconds 600)");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    const auto trickler = server.ds.peer({"login", "partial:1000:<QUERY", "drip:0.2:4000", "read", "eof"});
    EXPECT_TRUE(loginDone(trickler->readLine(60))) << trickler->rest();
    EXPECT_EQ(trickler->readLine(60), "DRIPPING");
    server.ds.child->stop();
    const std::string told = trickler->readLine(60);
    EXPECT_TRUE(contains(told, "Dataserver Shutdown")) << told << trickler->rest();
}

// A free-text request whose last frame trickles holds its share of the budget only up to
// FreeTextSeconds: while it is held, a request needing more than the rest is refused; once
// the trickling request has been refused and its connection closed, the same is answered.
TEST(DataServerConnectionBounds, AFreeTextRequestsTrickledLastFrameIsEndedAfterFreeTextSeconds) {
    Server server("(STRING FreeTextSeconds 4) (STRING MaxRequestBytes 1000000) (STRING InflateBudgetBytes 1500000)");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    LoggedInClient client(server);
    // Five lines of 100,000 bytes: about a megabyte of the budget while the request is read.
    const auto trickler =
        server.ds.peer({"login", "send:ADMIN q", "lines:5:SET_VALUE A " + std::string(100000, 'h'),
                        "partial:1000:SET_VALUE A ", "drip:0.5:4000", "read", "eof"});
    EXPECT_TRUE(loginDone(trickler->readLine(60))) << trickler->rest();
    EXPECT_EQ(trickler->readLine(60), "DRIPPING");
    const std::vector<std::string> refused = server.ds.ask({"login", "refused:400:pad:150000:" + kBudgetRefusal});
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[1].rfind("REFUSED ", 0), 0u) << refused[1];
    EXPECT_TRUE(client.served());
    endedWith(*trickler,
              "Request too slow: no SEND_DATA within 4 seconds of its first line (DataServer.FreeTextSeconds)");
    const std::vector<std::string> after = server.ds.ask({"login", "gen:pad:150000", "read"});
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(answered(after[1])) << after[1];
}

// Six connections announce frames of 32 MiB and send all but 1,000 bytes of them, then a
// byte a second. Their bytes count against the budget as they arrive: the server holds no
// more of them than InflateBudgetBytes (64 MiB; the frames the budget refuses are read on
// and dropped), where taking each frame's length at once held all six (192 MiB); and each
// is ended after FrameSeconds. The server's peak resident size is measured from before
// the frames to when all have been sent (ASan's quarantine of freed memory off).
TEST(DataServerConnectionBounds, FramesAnnouncedLargeAndNotFinishedHoldTheBudgetAndEndAfterFrameSeconds) {
    const char* options = std::getenv("ASAN_OPTIONS");
    tvtest::EnvVar asan("ASAN_OPTIONS", std::string(options ? options : "") + ":quarantine_size_mb=0");
    constexpr long kFrame = 32L << 20;
    constexpr int kFrames = 6;
    constexpr long kBudget = 64L << 20;
    Server server("(STRING FrameSeconds 10) (STRING InflateBudgetBytes " + std::to_string(kBudget) + ")");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    LoggedInClient client(server);
    std::ofstream("/proc/" + std::to_string(server.pid()) + "/clear_refs") << "5";
    const long before = statusKb(server.pid(), "VmHWM");
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<tvtest::PythonPeer>> senders;
    for (int i = 0; i < kFrames; ++i)
        senders.push_back(server.ds.peer({"login", "partial:" + std::to_string(kFrame) + ":<QUERY",
                                          "fill:" + std::to_string(kFrame - 6 - 1000), "print:SENT", "drip:1:100",
                                          "read", "eof"}));
    for (auto& sender : senders) {
        EXPECT_TRUE(loginDone(sender->readLine(60))) << sender->rest();
        EXPECT_EQ(sender->readLine(60), "SENT") << sender->rest();
        EXPECT_EQ(sender->readLine(60), "DRIPPING") << sender->rest();
    }
    const long peak = statusKb(server.pid(), "VmHWM");
    EXPECT_TRUE(client.served());
    // The budget, and a margin for the threads and the allocator's own.
    EXPECT_LT(peak - before, (kBudget >> 10) + 40 * 1024) << "before " << before << " kB, peak " << peak << " kB";
    for (auto& sender : senders)
        endedWith(*sender,
                  "Request too slow: a frame not whole within 10 seconds of its first byte (DataServer.FrameSeconds)");
}

// Connections that have not logged in and send nothing, or only the start of a frame that
// announces 64 MiB, are answered and closed after IdleSeconds; the announced frames take
// address space for what arrived of them only (measured with one allocator arena, so that
// the arenas the threads would each reserve do not count). A logged-in client idle for
// longer is kept and served.
TEST(DataServerConnectionBounds, IdleConnectionsNotLoggedInAreEndedAfterIdleSeconds) {
    tvtest::EnvVar arenas("MALLOC_ARENA_MAX", "1");
    Server server("(STRING IdleSeconds 3)");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    LoggedInClient client(server);
    const long before = statusKb(server.pid(), "VmPeak");
    ASSERT_GT(before, 0);
    const auto idle = server.ds.peer({"many:20:0:", "many:20:67108864:<QUE",
                                      "manyclosed:60:Request too slow: not logged in within 3 seconds of "
                                      "connecting (DataServer.IdleSeconds)"});
    EXPECT_EQ(idle->readLine(60), "OPENED 20");
    EXPECT_EQ(idle->readLine(60), "OPENED 20");
    EXPECT_EQ(idle->readLine(90), "CLOSED 40 ANSWERED 40") << idle->rest();
    // 20 frames of 64 MiB would take 1,280 MiB; 40 threads take their stacks.
    const long peak = statusKb(server.pid(), "VmPeak");
    EXPECT_LT(peak - before, 640L * 1024) << "before " << before << " kB, peak " << peak << " kB";
    EXPECT_TRUE(client.served());
}

// The seconds a connection not logged in keeps its place from its admission, however fast
// others connect.
constexpr double kEvictionFloor = 5.0;

// The eviction peer's lines, run as root: its holders' sockets belong to two other users.
struct Eviction {
    int rounds = 0, newcomers = 0, in = 0, refused = 0, evicted = 0, cut = 0, holders = 0, told = 0;
    double shortest = 0;
    std::string first, out;
};

Eviction evictions(const Server& server, int rounds, int holders, int newcomers, int broken) {
    const tvtest::ProgramRun run = tvtest::runProgram(
        {tvtest::python3(), DS_EVICT, std::to_string(server.ds.child->port()), std::to_string(rounds),
         std::to_string(holders), std::to_string(newcomers), std::to_string(tvtest::kOtherUid),
         std::to_string(tvtest::kOtherUid - 1), std::to_string(kEvictionFloor), std::to_string(broken)},
        tvtest::ProgramOptions{570000, "", false});
    Eviction e;
    e.out = run.out + run.err;
    const std::vector<std::string> lines = dstest::peerLines(run);
    EXPECT_EQ(lines.size(), 3u) << e.out;
    if (lines.size() != 3u) return e;
    EXPECT_EQ(std::sscanf(lines[0].c_str(), "ROUNDS %d NEWCOMERS %d IN %d REFUSED %d EVICTED %d CUT %d", &e.rounds,
                          &e.newcomers, &e.in, &e.refused, &e.evicted, &e.cut),
              6)
        << lines[0];
    EXPECT_EQ(std::sscanf(lines[1].c_str(), "HOLDERS %d TOLD %d SHORTEST %lf", &e.holders, &e.told, &e.shortest), 3)
        << lines[1];
    e.first = lines[2];
    return e;
}

// With MaxAnonymousConnections 4, two other local users hold two places each, the most one
// peer may hold, with connections that send nothing: a newcomer of the server's own user
// that logs in at once takes the place of one of them once that has held it for the floor,
// and the one closed is told why; round after round each newcomer gets in, each taking one
// place, and no holder loses its place before the floor. A logged-in client is served
// throughout.
TEST(DataServerConnectionBounds, ANewcomerTakesThePlaceOfTheOldestConnectionOfAPeerHoldingMore) {
    if (!tvtest::canRunAsOtherUser()) GTEST_SKIP() << "other users' sockets need root";
    Server server("(STRING MaxAnonymousConnections 4) (STRING IdleSeconds 300)");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    LoggedInClient client(server);
    const Eviction e = evictions(server, 6, 4, 1, 0);
    EXPECT_EQ(e.rounds, 6) << e.out;
    EXPECT_EQ(e.in, e.newcomers) << e.out << server.ds.log().substr(0, 4000);
    EXPECT_EQ(e.told, e.newcomers) << e.out;
    EXPECT_GE(e.shortest, kEvictionFloor) << e.out;
    EXPECT_TRUE(client.served());
}

// With MaxAnonymousConnections 512, two other local users hold every place with connections
// that send nothing. Each round the oldest holder sends a broken frame (the server ends its
// connection) while a newcomer of the server's own user logs in, taking a place: it may get
// the descriptor number of the broken connection as soon as that is closed, and an
// eviction of that connection must not end it. Over eight thousand rounds no newcomer is
// closed for another or cut off, and the holders that lose their places are told why, none
// before the floor.
TEST(DataServerConnectionBounds, AnEvictionEndsOnlyTheConnectionItChoseWhenAHolderBreaksItsFrame) {
    if (!tvtest::canRunAsOtherUser()) GTEST_SKIP() << "other users' sockets need root";
    constexpr int kHolders = 512;
    constexpr int kRounds = 8000;
    Server server("(STRING MaxAnonymousConnections " + std::to_string(kHolders) + ") (STRING IdleSeconds 900)");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    const Eviction e = evictions(server, kRounds, kHolders, 1, 1);
    std::cout << e.out;
    EXPECT_EQ(e.rounds, kRounds) << e.out;
    EXPECT_EQ(e.evicted, 0) << e.out;
    EXPECT_EQ(e.cut, 0) << e.out;
    EXPECT_EQ(e.in + e.refused, e.newcomers) << e.out;
    EXPECT_GT(e.in, 0) << e.out;
    EXPECT_GT(e.told, 0) << e.out;
    EXPECT_GE(e.shortest, kEvictionFloor) << e.out;
}

// Connections that never log in, of another local user, reopened as soon as they are closed
// or opened at a rate: 128, then 400, each sending a small request every second and a half
// (a translation, which is answered, or a failed login); 400 a second that send nothing;
// 400 that each send a broken frame a second and a half after connecting. The user holds at
// most half the places of the default limit of 128: the rest of its connections are refused
// as too many of one peer. Each is closed within the login deadline of its accept (4 s here;
// the bound allows for the peer's and the server's delays under load), told why (a broken
// frame is answered with nothing); meanwhile a client of the server's own user that sends
// its login 0, 0.5 or 2 s after connecting gets in within 5 s at every try but a few, and a
// logged-in client's request is answered throughout.
TEST(DataServerConnectionBounds, AFloodOfConnectionsNotLoggedInHoldsNoPlace) {
    if (!tvtest::canRunAsOtherUser()) GTEST_SKIP() << "the flood comes from another user";
    constexpr int kDeadline = 4;
    constexpr int kTries = 100;
    constexpr int kSeconds = 25;
    Server server("(STRING IdleSeconds " + std::to_string(kDeadline) + ")");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    const std::string port = std::to_string(server.ds.child->port());
    const struct {
        const char* kind;
        int connections;
        int rate;  // new connections a second; 0: each reopened when closed
        bool deadlineReached;
    } cases[] = {{"requests", 128, 0, true}, {"requests", 400, 0, true}, {"silent", 2000, 400, true},
                 {"broken", 400, 0, false}};
    for (const auto& [kind, connections, rate, deadlineReached] : cases) {
        SCOPED_TRACE(std::string(kind) + " " + std::to_string(connections) + " at " + std::to_string(rate));
        // The python3 on the other user's path: the tests' own may sit in a private home.
        tvtest::Child flood(tvtest::asOtherUser({"/usr/bin/env", "python3", DS_FLOOD, "flood", port,
                                                 std::to_string(kSeconds), kind, std::to_string(connections),
                                                 std::to_string(rate), "1.5"}));
        const tvtest::ProgramRun run =
            tvtest::runProgram({tvtest::python3(), DS_FLOOD, "clients", port, std::to_string(kSeconds),
                                std::to_string(kTries), "0,0.5,2"},
                               tvtest::ProgramOptions{180000, "", false});
        std::string floodOut;
        EXPECT_EQ(flood.finish(120, &floodOut), 0) << floodOut;
        const std::vector<std::string> lines = dstest::split(floodOut, '\n');
        const std::vector<std::string> clientLines = dstest::peerLines(run);
        std::cout << floodOut << run.out;
        ASSERT_EQ(lines.size(), 3u) << floodOut;
        ASSERT_EQ(lines[2], "END") << floodOut;
        ASSERT_EQ(clientLines.size(), 2u) << run.out << run.err;
        int opened = 0, ended = 0, why = 0, slow = 0, closed = 0, refused = 0, broke = 0, untold = 0, logins = 0,
            tries = 0, served = 0, requests = 0;
        double longest = 0, oldest = 0, longestLogin = 0;
        ASSERT_EQ(std::sscanf(lines[0].c_str(), "FLOOD %d %d %lf %lf", &opened, &ended, &longest, &oldest), 4)
            << lines[0];
        ASSERT_EQ(std::sscanf(lines[1].c_str(), "WHY %d %d %d %d %d %d", &why, &slow, &closed, &refused, &broke,
                              &untold),
                  6)
            << lines[1];
        ASSERT_EQ(std::sscanf(clientLines[0].c_str(), "LOGINS %d %d %lf", &logins, &tries, &longestLogin), 3)
            << clientLines[0];
        ASSERT_EQ(std::sscanf(clientLines[1].c_str(), "SERVED %d %d", &served, &requests), 2) << clientLines[1];
        EXPECT_GE(opened, std::min(connections, 64));
        // None outlives the deadline by more than the delays of a loaded machine.
        EXPECT_LT(longest, kDeadline + 6.0) << floodOut;
        EXPECT_LT(oldest, kDeadline + 6.0) << floodOut;
        if (deadlineReached) {
            EXPECT_GT(slow, 0) << floodOut;
        }
        // One user's connections take no place from another's.
        EXPECT_EQ(closed, 0) << floodOut;
        EXPECT_GT(refused, 0) << floodOut;
        EXPECT_EQ(untold, 0) << floodOut;
        EXPECT_EQ(tries, kTries);
        EXPECT_GE(logins, kTries * 95 / 100) << run.out << floodOut << server.ds.log().substr(0, 4000);
        EXPECT_GT(requests, 0);
        EXPECT_EQ(served, requests) << run.out;
    }
}

}  // namespace
