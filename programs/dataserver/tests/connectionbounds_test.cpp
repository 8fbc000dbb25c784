// The dataserver program against clients that hold frames and connections: a frame that
// trickles in, frames announced large and never finished, a free-text request whose last
// line trickles, connections that send nothing, more connections not logged in than their
// limit, of other local users, and a flood of them. Each is ended (answered, then closed)
// within its bound while logged-in clients are served, and frames cost the server what has
// arrived of them, within the budget of the requests being read at once. The clients are
// independent Python peers (ds_bounds.py, ds_flood.py, ds_evict.py); logins need passwords,
// as in the system's own configurations.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dstest.h"
#include "kitext/logbounds.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using dstest::answered;
using dstest::contains;
using dstest::kAdmin;
using dstest::statusKb;

// The dataserver with these "DataServer." settings (and other entries of its configuration)
// and a user "system" (password "s3cret").
struct Server {
    explicit Server(const std::string& settings, const std::string& entries = "")
        : ds(DATASERVER_PROGRAM, DS_BOUNDS, settings, clients(users) + " " + entries) {}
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
// FreeTextSeconds: while it is held, a request needing more than the rest waits its turn and
// is refused once its wait (BudgetWaitSeconds, 1 s here) has passed; once the trickling
// request has been refused and its connection closed, the same is answered.
TEST(DataServerConnectionBounds, AFreeTextRequestsTrickledLastFrameIsEndedAfterFreeTextSeconds) {
    Server server("(STRING FreeTextSeconds 4) (STRING MaxRequestBytes 1000000) (STRING InflateBudgetBytes 1500000)"
                  " (STRING BudgetWaitSeconds 1)");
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
// byte a second. Each waits its turn for the budget at its header (one user's frames one at
// a time while one still arrives; those whose wait passes are read on and dropped): the
// server holds no more of them than InflateBudgetBytes (64 MiB), where taking each frame's
// length at once held all six (192 MiB); and each is ended after FrameSeconds. The server's peak resident size is measured from before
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
    // A frame larger than a login is let in, to be read as it arrives.
    Server server("(STRING IdleSeconds 3) (STRING LoginRequestBytes 67108864)");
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

// A free-text request of a connection that has not logged in, begun at once and a line of
// it every half second, is refused at the login deadline of the connection's accept (4 s),
// not FreeTextSeconds (60 s) after its first line, and the connection is closed. A logged-in
// client's free-text request of 30 lines, a line every quarter of a second (longer than that
// deadline), is answered in full: its stored command echoes every value.
TEST(DataServerConnectionBounds, AFreeTextRequestNotLoggedInEndsAtTheLoginDeadline) {
    constexpr int kLines = 30;
    std::string command = "echo";
    std::string echoed;
    for (int i = 1; i <= kLines; ++i) {
        command += " $A" + std::to_string(i);
        echoed += (i > 1 ? " v" : "v") + std::to_string(i);
    }
    Server server("(STRING IdleSeconds 4) (STRING FreeTextSeconds 60)",
                  "(QUERIES (SYSTEM lines (COMMAND \"" + command + "\")))");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    const auto holder = server.ds.peer({"send:SYSTEM lines", "paced:0.5:200:SET_VALUE A%d v%d", "read", "eof"});
    const std::vector<std::string> lines =
        server.ds.ask({"login", "send:SYSTEM lines", "paced:0.25:" + std::to_string(kLines) + ":SET_VALUE A%d v%d",
                       "send:SEND_DATA", "read", "read", "read"});
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(loginDone(lines[0])) << lines[0];
    EXPECT_EQ(lines[1], "PACED " + std::to_string(kLines));
    EXPECT_EQ(lines[2], "FRAME 8 \"PACKAGE START\"");
    EXPECT_EQ(lines[3], "FRAME 4 \"" + echoed + "\\n\"");
    EXPECT_EQ(lines[4], "FRAME 8 \"PACKAGE END\"");
    const std::string paced = holder->readLine(90);
    EXPECT_EQ(paced.rfind("PACED ", 0), 0u) << paced << holder->rest();
    endedWith(*holder, "FRAME 0 \"ERROR: execution failed: Request too slow: not logged in within 4 seconds of "
                       "connecting (DataServer.IdleSeconds)\"");
}

// Before a login, where logins need a password, a request is held to LoginRequestBytes
// (8 KiB): a frame that announces 1 MiB is refused at its header, none of it read, and its
// connection closed; a compressed request that inflates past it, and a free-text request
// whose lines pass it, are refused, and count among the connection's refusals (the third
// closes it). A log-in fits, and once logged in the same 1 MiB request is answered.
TEST(DataServerConnectionBounds, ARequestLargerThanALoginIsRefusedBeforeALogin) {
    Server server("");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    // Nothing follows the frame's first bytes: the answer cannot wait for the rest.
    const auto announced = server.ds.peer({"partial:1048576:<QUERY", "read", "eof"});
    endedWith(*announced, "Request too large: a frame of 1048576 bytes, more than 8192 (DataServer.LoginRequestBytes)");
    const std::vector<std::string> refused = server.ds.ask(
        {"genz:pad:20000", "read", "send:ADMIN q", "lines:3:SET_VALUE A " + std::string(3000, 'v'), "send:SEND_DATA",
         "read", "genz:pad:20000", "read", "eof"});
    ASSERT_EQ(refused.size(), 4u) << ::testing::PrintToString(refused);
    const std::string inflated = "Request too large: it inflates to more than 8192 bytes (DataServer.LoginRequestBytes)";
    EXPECT_TRUE(contains(refused[0], inflated)) << refused[0];
    EXPECT_TRUE(contains(refused[1], "ERROR: execution failed: Request too large: its lines hold more than 8192 bytes "
                                     "(DataServer.LoginRequestBytes)"))
        << refused[1];
    EXPECT_TRUE(contains(refused[2], inflated)) << refused[2];
    EXPECT_EQ(refused[3], "EOF");
    const std::vector<std::string> loggedIn = server.ds.ask({"login", "gen:pad:1048576", "read"});
    ASSERT_EQ(loggedIn.size(), 2u) << ::testing::PrintToString(loggedIn);
    EXPECT_TRUE(loginDone(loggedIn[0])) << loggedIn[0];
    EXPECT_TRUE(answered(loggedIn[1])) << loggedIn[1];
}

// A connection that has not logged in asks for a translation of about 10 MB (a request of
// 10 MB that compresses to about 10 KB; LoginRequestBytes raised to let it in) and reads
// the answer 64 KB every half second: the answer's writes end at the login deadline of the
// connection's accept (6 s), as its reads do, and the connection ends there, most of the
// answer untaken, while a logged-in client is served.
TEST(DataServerConnectionBounds, AnAnswerReadSlowlyByAConnectionNotLoggedInEndsAtTheLoginDeadline) {
    constexpr int kDeadline = 6;
    constexpr long kValues = 10000;  // of 1,000 bytes
    Server server("(STRING IdleSeconds " + std::to_string(kDeadline) + ") (STRING LoginRequestBytes 16777216)");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    LoggedInClient client(server);
    const auto reader = server.ds.peer({"genz:translation:" + std::to_string(kValues), "slowread:65536:0.5"});
    EXPECT_TRUE(client.served());
    const std::string line = reader->readLine(180);
    long bytes = 0;
    double seconds = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "SLOWREAD %ld %lf", &bytes, &seconds), 2) << line << reader->rest();
    EXPECT_GT(bytes, 0) << line;
    EXPECT_LT(bytes, kValues * 1000) << line;
    // Not before the deadline; after it, within the delays of a loaded machine (and the
    // second a close gives the peer's last bytes).
    EXPECT_GE(seconds, kDeadline - 0.5) << line;
    EXPECT_LT(seconds, kDeadline + 10.0) << line;
    std::printf("%s\n", line.c_str());
}

// A client that has not logged in connects again and again, each time sending three
// compressed requests (164 bytes each) that name a stored query by an Id of 100,000 bytes,
// for 20 s. At the defaults each is refused unread of its size; with LoginRequestBytes
// raised each is read, refused and its Id quoted in the log. Either way the log grows by
// at most about a megabyte (the peer's bound: 16 KiB a second after a burst of 64 KiB), the
// lines held back are counted, and a logged-in client's failure is still logged.
TEST(DataServerConnectionBounds, AClientNotLoggedInThatReconnectsWritesTheLogWithinItsBound) {
    for (const char* settings : {"", "(STRING LoginRequestBytes 1048576)"}) {
        SCOPED_TRACE(settings);
        Server server(settings);
        ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
        const std::string log = server.ds.dir.file("err");
        const auto before = std::filesystem::file_size(log);
        const std::vector<std::string> flood = server.ds.ask({"reconnect:20:3:id:100000"});
        ASSERT_EQ(flood.size(), 1u) << ::testing::PrintToString(flood);
        int connections = 0, sent = 0;
        ASSERT_EQ(std::sscanf(flood[0].c_str(), "RECONNECTED %d %d", &connections, &sent), 2) << flood[0];
        EXPECT_GT(connections, 10) << flood[0];
        // A logged-in client's failure, quoting its own short Id.
        const std::vector<std::string> mine = server.ds.ask({"login", "send:<QUERY Type=\"ADMIN\" Id=\"mine\"/>", "read"});
        ASSERT_EQ(mine.size(), 2u) << ::testing::PrintToString(mine);
        EXPECT_TRUE(contains(mine[1], "No query defined by the id - mine")) << mine[1];
        const std::string text = server.ds.log();
        EXPECT_TRUE(contains(text, "No query defined by the id - mine")) << text.substr(text.size() - std::min<size_t>(text.size(), 4000));
        const auto grown = std::filesystem::file_size(log) - before;
        std::printf("%s: the log grew by %ju bytes\n", flood[0].c_str(), static_cast<uintmax_t>(grown));
        EXPECT_LT(grown, 1100u * 1024) << flood[0];
        if (*settings) {
            EXPECT_TRUE(contains(text, "lines suppressed")) << flood[0];
        }
    }
}

// With every translation traced (XMLFFETRANSLATE), a connection that has not logged in sends
// 20 translations, each answered: at most 8 of its lines are written. A client that logs in
// and sends the same has every line of them written; the next line of a connection of the
// same peer that has not logged in is preceded by the count of the lines held back.
TEST(DataServerConnectionBounds, AConnectionNotLoggedInGetsAFewLogLines) {
    tvtest::EnvVar traced("XMLFFETRANSLATE", "1");
    Server server("");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    std::vector<std::string> steps;
    for (int i = 0; i < 20; ++i) steps.insert(steps.end(), {"send:(TRANSLATE (ADMIN q a))", "read"});
    const std::vector<std::string> unproven = server.ds.ask(steps);
    ASSERT_EQ(unproven.size(), 20u);
    for (const std::string& line : unproven) EXPECT_TRUE(contains(line, "q a")) << line;
    const std::string line = "QueryController::translateQuery(ffe)";
    const int written = dstest::count(server.ds.log(), line);
    EXPECT_GT(written, 0);
    EXPECT_LE(written, 8);
    steps.insert(steps.begin(), "login");
    const std::vector<std::string> loggedIn = server.ds.ask(steps);
    ASSERT_EQ(loggedIn.size(), 21u);
    EXPECT_EQ(dstest::count(server.ds.log(), line) - written, 20);
    const std::vector<std::string> next = server.ds.ask({"send:(TRANSLATE (ADMIN q b))", "read"});
    ASSERT_EQ(next.size(), 1u);
    const std::string text = server.ds.log();
    EXPECT_TRUE(contains(text, std::to_string(20 - written) + " lines suppressed\n"))
        << text.substr(text.size() - std::min<size_t>(text.size(), 4000));
}

// Connections that never log in, of another local user, reopened as soon as they are closed
// or opened at a rate, against the default limit of 128, each holding its place one way:
// 128, then 400, each sending a small request every second and a half (a translation, which
// is answered, or a failed login); 400 a second that send nothing; 400 that each send a
// broken frame a second and a half after connecting; 128, then 400, each beginning a
// free-text request and sending a line of it every second and a half, never its end; the
// same beginning a frame of 2,000 bytes and sending a byte of it each time; the same
// beginning a frame of 64 MiB and sending 1,000 bytes of it each time (refused at its
// header). The user holds at most its share of the places (all of them while it is alone):
// the rest of its connections are refused as too many of one peer. Each is closed within
// the login deadline of its accept (4 s here; the bound allows for the peer's and the
// server's delays under load), told why (a broken frame is answered with nothing), or gives
// its place to a newcomer of the client's user; meanwhile a client of the server's own user that sends
// its login 0, 0.5 or 2 s after connecting gets in within 5 s at every try but a few, and a
// logged-in client's request is answered throughout.
TEST(DataServerConnectionBounds, AFloodOfConnectionsNotLoggedInHoldsNoPlace) {
    if (tvtest::otherUsersPython().empty()) GTEST_SKIP() << "the flood comes from another user";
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
        bool refusedAtOnce;  // a frame announced larger than a login is refused at its header
    } cases[] = {{"requests", 128, 0, true, false},   {"requests", 400, 0, true, false},
                 {"silent", 2000, 400, true, false},  {"broken", 400, 0, false, false},
                 {"freetext", 128, 0, true, false},   {"freetext", 400, 0, true, false},
                 {"trickle", 128, 0, true, false},    {"trickle", 400, 0, true, false},
                 {"announced", 128, 0, false, true},  {"announced", 400, 0, false, true}};
    for (const auto& [kind, connections, rate, deadlineReached, refusedAtOnce] : cases) {
        SCOPED_TRACE(std::string(kind) + " " + std::to_string(connections) + " at " + std::to_string(rate));
        tvtest::Child flood(tvtest::asOtherUser({tvtest::otherUsersPython(), DS_FLOOD, "flood", port,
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
        int opened = 0, ended = 0, why = 0, slow = 0, closed = 0, refused = 0, broke = 0, large = 0, untold = 0,
            logins = 0, tries = 0, served = 0, requests = 0;
        double longest = 0, oldest = 0, longestLogin = 0;
        ASSERT_EQ(std::sscanf(lines[0].c_str(), "FLOOD %d %d %lf %lf", &opened, &ended, &longest, &oldest), 4)
            << lines[0];
        ASSERT_EQ(std::sscanf(lines[1].c_str(), "WHY %d %d %d %d %d %d %d", &why, &slow, &closed, &refused, &broke,
                              &large, &untold),
                  7)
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
        if (refusedAtOnce) {
            EXPECT_GT(large, 0) << floodOut;
        } else {
            EXPECT_GT(refused, 0) << floodOut;
        }
        // Alone the user may hold every place; a newcomer of the client's user takes one of
        // them (the one closed is told why, or cut off, told nothing, when a request of it
        // ran), and only such newcomers do.
        EXPECT_LE(closed + untold, kTries + 1) << floodOut;
        EXPECT_EQ(tries, kTries);
        EXPECT_GE(logins, kTries * 95 / 100) << run.out << floodOut << server.ds.log().substr(0, 4000);
        EXPECT_GT(requests, 0);
        EXPECT_EQ(served, requests) << run.out;
    }
}

// ---- Flood shapes against the per-peer rule ----

// Whether `uid` may run the flood peer (its python and the script).
bool userRunsFloods(long uid) {
    const std::string python = tvtest::otherUsersPython();
    if (python.empty()) return false;
    tvtest::ProgramOptions options;
    options.limitMillis = 30000;
    return tvtest::runProgram(tvtest::asUser(uid, {python, "-c", "open('" DS_FAIR "').close()"}), options).status == 0;
}

// One shape: the settings, the flood processes (made for the server's port) and how many
// peers they are.
struct Shape {
    const char* name;
    std::string settings;
    std::function<std::vector<std::vector<std::string>>(const std::string& port)> floods;
    int peers;
    bool fills = true;  // whether the flood fills the places (some of it refused or closed)
};

// Each shape against its own server: once the flood has run kWarmUp seconds, a client of
// the server's own user that sends its login 0.5 s after connecting, 100 times one after
// another, gets in at least 95 times, each within 5 s of sending it; and the log grows
// within the bound of the peers before their login (each peer's bytes a second after its
// burst, no more than the bound of all of them). The flood runs until the client is done.
void floodShapes(const std::vector<Shape>& shapes) {
    constexpr int kWarmUp = 8;
    constexpr int kTries = 100;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Server server(shape.settings);
        ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
        const std::string port = std::to_string(server.ds.child->port());
        const std::string log = server.ds.dir.file("err");
        const auto before = std::filesystem::file_size(log);
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<tvtest::Child>> floods;
        for (const std::vector<std::string>& command : shape.floods(port))
            floods.push_back(std::make_unique<tvtest::Child>(command));
        // The shape has a history before the client comes (holders older than the floor,
        // places filled): the flood's own seconds, not a wait for a result.
        tvtest::sleepMillis(kWarmUp * 1000);
        const tvtest::ProgramRun run =
            tvtest::runProgram({tvtest::python3(), DS_FAIR, "logins", port, std::to_string(kTries), "0.5", "240"},
                               tvtest::ProgramOptions{600000, "", false});
        int refusedOrClosed = 0;
        for (const auto& flood : floods) {
            ::kill(flood->pid(), SIGTERM);
            std::string out;
            EXPECT_EQ(flood->finish(120, &out), 0) << out;
            const std::vector<std::string> lines = dstest::split(out, '\n');
            std::cout << shape.name << ": " << out;
            ASSERT_EQ(lines.size(), 2u) << out;
            ASSERT_EQ(lines[1], "END") << out;
            int opened = 0, ended = 0, refused = 0, closed = 0, failed = 0;
            ASSERT_EQ(std::sscanf(lines[0].c_str(), "OPENED %d ENDED %d REFUSED %d CLOSED %d FAILED %d", &opened,
                                  &ended, &refused, &closed, &failed),
                      5)
                << lines[0];
            EXPECT_GT(opened, 0) << lines[0];
            refusedOrClosed += refused + closed;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::vector<std::string> clientLines = dstest::peerLines(run);
        std::cout << shape.name << ": " << run.out;
        ASSERT_EQ(clientLines.size(), 1u) << run.out << run.err;
        int logins = 0, tries = 0;
        double longest = 0;
        ASSERT_EQ(std::sscanf(clientLines[0].c_str(), "LOGINS %d %d %lf", &logins, &tries, &longest), 3)
            << clientLines[0];
        EXPECT_EQ(tries, kTries);
        EXPECT_GE(logins, kTries * 95 / 100) << run.out << server.ds.log().substr(0, 4000);
        // The places were filled: the rule, not room to spare, let the client in.
        if (shape.fills) {
            EXPECT_GT(refusedOrClosed, 0);
        }
        // The flood's peers and the client's, each within its bound, all within the total
        // (a line's "N lines suppressed" before it is beyond the bound: a few KiB allowed).
        const kitext::LogBound& bound = kitext::kLinesBeforeLogin;
        const double each = static_cast<double>(bound.burstBytes) + seconds * static_cast<double>(bound.bytesPerSecond);
        const double all = static_cast<double>(bound.totalBurstBytes) +
                           seconds * static_cast<double>(bound.totalBytesPerSecond);
        const auto grown = std::filesystem::file_size(log) - before;
        std::printf("%s: %d of %d logged in, the log grew by %ju bytes in %.0f s\n", shape.name, logins, tries,
                    static_cast<uintmax_t>(grown), seconds);
        EXPECT_LT(static_cast<double>(grown), std::min(all, each * (shape.peers + 1)) + 32 * 1024);
    }
}

constexpr int kFloodSeconds = 400;  // at most: each flood is ended once the client is done

// The connections the kernel holds established to the loopback port `port` (accepted by
// the server or waiting to be).
int connectionsTo(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    int n = 0;
    while (std::getline(table, line)) {
        char local[64] = {}, state[8] = {};
        unsigned slot = 0;
        if (std::sscanf(line.c_str(), "%u: %63s %*s %7s", &slot, local, state) != 3) continue;
        const char* colon = std::strchr(local, ':');
        if (colon && std::strcmp(state, "01") == 0 && std::strtol(colon + 1, nullptr, 16) == port) ++n;
    }
    return n;
}

// Three other users each holding one connection that never logs in (opened again when the
// server ends it): a burst of 40, then of 60, clients of the server's own user, opened at
// once and each sending its login 0.5 s after connecting, all get in while places are free
// (128): the share decides only who gives way once every place is taken.
TEST(DataServerConnectionBounds, ABurstOfTheServersUserGetsInBesideOtherUsersHoldingOnePlaceEach) {
    if (!userRunsFloods(tvtest::kOtherUid) || !userRunsFloods(1) || !userRunsFloods(2))
        GTEST_SKIP() << "the holders are other local users (uid 65534, 1 and 2): needs root and a checkout they "
                        "can read";
    Server server("");
    ASSERT_GT(server.ds.child->port(), 0) << server.ds.log();
    const int port = server.ds.child->port();
    std::vector<std::unique_ptr<tvtest::Child>> holders;
    for (long uid : {tvtest::kOtherUid, 1L, 2L})
        holders.push_back(std::make_unique<tvtest::Child>(tvtest::asUser(
            uid, {tvtest::otherUsersPython(), DS_FAIR, "churn", std::to_string(port), "300", "1", "1000"})));
    // Accepted in the order they came: the holders before any of the burst.
    ASSERT_TRUE(tvtest::eventually([&] { return connectionsTo(port) == 3; })) << connectionsTo(port);
    for (int burst : {40, 60}) {
        const tvtest::ProgramRun run = tvtest::runProgram(
            {tvtest::python3(), DS_FAIR, "burst", std::to_string(port), std::to_string(burst), "0.5"},
            tvtest::ProgramOptions{120000, "", false});
        const std::vector<std::string> lines = dstest::peerLines(run);
        ASSERT_EQ(lines.size(), 1u) << run.out << run.err;
        int in = 0, of = 0;
        ASSERT_EQ(std::sscanf(lines[0].c_str(), "BURST %d %d", &in, &of), 2) << lines[0];
        std::printf("a burst of %d beside three other users' holders: %d logged in\n", of, in);
        EXPECT_EQ(of, burst);
        EXPECT_EQ(in, burst) << server.ds.log().substr(0, 4000);
    }
    for (const auto& holder : holders) {
        ::kill(holder->pid(), SIGTERM);
        std::string out;
        EXPECT_EQ(holder->finish(60, &out), 0) << out;
        EXPECT_EQ(out.find("OPENED 0 "), std::string::npos) << out;
    }
}

// The server's own user flooding itself with silent connections at 10 a second; two and
// three other users each keeping 64 connections that close 4 s after opening, under the
// floor; another user connecting from random loopback addresses and closing at once.
TEST(DataServerConnectionBounds, FloodShapesOfLocalUsersKeepOutNoClientThatLogsInAtOnce) {
    if (!userRunsFloods(tvtest::kOtherUid) || !userRunsFloods(1) || !userRunsFloods(2))
        GTEST_SKIP() << "the floods come from other local users (uid 65534, 1 and 2): needs root and a checkout "
                        "they can read";
    const std::string python = tvtest::otherUsersPython();
    const std::string seconds = std::to_string(kFloodSeconds);
    auto churn = [&](std::vector<long> uids) {
        return [=](const std::string& port) {
            std::vector<std::vector<std::string>> out;
            for (long uid : uids) out.push_back(tvtest::asUser(uid, {python, DS_FAIR, "churn", port, seconds, "64", "4"}));
            return out;
        };
    };
    floodShapes({
        {"the server's own user at 10 a second", "",
         [&](const std::string& port) {
             return std::vector<std::vector<std::string>>{{tvtest::python3(), DS_FAIR, "silent", port, seconds, "10"}};
         },
         1},
        {"two other users churning under the floor", "", churn({tvtest::kOtherUid, 1}), 2},
        {"three other users churning under the floor", "", churn({tvtest::kOtherUid, 1, 2}), 3},
        {"another user from random loopback addresses, closing at once", "",
         [&](const std::string& port) {
             return std::vector<std::vector<std::string>>{
                 tvtest::asUser(tvtest::kOtherUid, {python, DS_FAIR, "blink", port, seconds, "1000"})};
         },
         2, false},
    });
}

// Peers holding one place each, from addresses of their own (10.9.0.x, in a network
// namespace of the test's own): 4 of MaxAnonymousConnections 4 (IdleSeconds 25), and 128
// of the default 128, each address connecting again every 30 s.
TEST(DataServerConnectionBounds, PeersHoldingOnePlaceEachKeepOutNoClientThatLogsInAtOnce) {
    const std::string why = tvtest::ownNetwork();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string seconds = std::to_string(kFloodSeconds);
    auto holders = [&](const char* addresses) {
        return [=](const std::string& port) {
            return std::vector<std::vector<std::string>>{
                {tvtest::python3(), DS_FAIR, "holders", port, seconds, addresses, "30"}};
        };
    };
    // Listening on every address: the holders come to 10.9.0.1, the client to 127.0.0.1.
    floodShapes({
        {"4 peers holding one place each",
         "(STRING BindAddress 0.0.0.0) (STRING MaxAnonymousConnections 4) (STRING IdleSeconds 25)",
         holders("10.9.0.2-4"), 4},
        {"128 peers holding one place each", "(STRING BindAddress 0.0.0.0)", holders("10.9.0.2-128"), 128},
    });
}

}  // namespace
