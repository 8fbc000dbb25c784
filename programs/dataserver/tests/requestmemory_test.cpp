// What requests cost the real dataserver program, started with its defaults: its peak
// resident memory (VmHWM, reset before each step) less what it held before, as an
// independent Python peer measures it. One request of any shape, plain or compressed, is
// held to 256 MiB (DataServer.RequestShareBytes); sixteen and then thirty-two of the worst,
// chains nested deep from up to 128 clients and bulk inserts of many at once, to about the
// budget of all requests (DataServer.InflateBudgetBytes, 1 GiB); and while requests of
// connections that have not logged in hold all they may, what the server holds stays
// within the budget. The size limit holds resident memory, not the image the arenas reserve.
// Large requests of up to 65 senders at once, 16 large values at once, one user's hundreds of
// connections beside another user, and stalled frames of one user beside another's request
// are admitted whole and in turn (the turns going round the users), none refused.
// The trim after large requests holds neither their connections nor, past
// it, the budget, and costs four senders of large requests little; and many clients of small
// queries cost the server no more CPU than with the allocator's own number of arenas (each
// against the same program with an allocator call replaced, the shim preloaded). Only a
// build without sanitizers is measured (their allocator's memory is not the program's):
// elsewhere the tests skip themselves. Each shape gets a fresh server, so what one left
// with the allocator does not lower the next one's growth; the tables take about three
// minutes, the trim and arena cases another five, the rows of turns another four.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dstest.h"
#include "testing/database.h"
#include "testing/dspair.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using dstest::contains;

constexpr long long kShare = 256LL << 20;
constexpr long long kBudget = 1LL << 30;
// What many requests at once hold: the budget counts what they hold, and the allocator's
// own bookkeeping in each connection's arena comes on top (a few per cent measured).
constexpr long long kBudgetAtOnce = kBudget + kBudget / 8;

// The dataserver with its defaults (and the user file of dstest when `users`), these
// "DataServer." settings, and the allocator shim preloaded with these ALLOCSHIM_ settings
// (name and value) when there are any.
struct Server {
    // `parameters`: more entries of the server's parameter set.
    explicit Server(bool users = false, std::string entries = "", const std::string& settings = "",
                    const std::vector<std::pair<std::string, std::string>>& shim = {},
                    const std::string& parameters = "") {
        if (users) {
            dstest::writeUsers(dir);
            // And a second user, "other" (password "0ther"), for the rows of two users.
            dir.write("users/ids",
                      "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin))\n"
                      " (CLIENT other (Password \"0ther\") (UserType admin)))\n");
            ::chmod(dir.file("users/ids").c_str(), 0600);
            entries += " (CLIENTS (DIRECTORY " + dir.file("users") + ") (IDFILE " + dir.file("users/ids") +
                      ") (PASSWORD))";
        }
        const std::string values = settings.empty() ? "" : " (DataServer " + settings + ")";
        const std::string cfg = dir.write(
            "ds.cfg",
            "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0)" + values + parameters + "))" + entries + ")");
        std::vector<std::unique_ptr<tvtest::EnvVar>> env;
        if (!shim.empty()) env.push_back(std::make_unique<tvtest::EnvVar>("LD_PRELOAD", ALLOC_SHIM));
        for (const auto& [name, value] : shim) env.push_back(std::make_unique<tvtest::EnvVar>(name.c_str(), value));
        child = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, cfg, dir.file("err"));
    }
    std::vector<std::string> args(const std::vector<std::string>& steps) const {
        std::vector<std::string> all{tvtest::python3(), DS_MEMORY, std::to_string(child->port()),
                                     std::to_string(child->pid())};
        all.insert(all.end(), steps.begin(), steps.end());
        return all;
    }
    // The peer's lines for the steps, "END" checked and dropped.
    std::vector<std::string> measure(const std::vector<std::string>& steps) const {
        return dstest::peerLines(tvtest::runProgram(args(steps), tvtest::ProgramOptions{600000, "", false}));
    }
    std::string log() const { return tvtest::readText(dir.file("err")); }

    tvtest::ScratchDir dir;
    std::unique_ptr<tvtest::DataServerChild> child;
};

// The words of a peer's line.
std::vector<std::string> words(const std::string& line) {
    return dstest::split(line, ' ');
}

bool measurable() {
    return TELVORA_MEMORY_MEASURABLE != 0;
}

// Every shape of one request, plain and compressed, each on a fresh server: its growth is
// at most the share of one request, and the server answers a small request after it.
TEST(DataServerRequestMemory, OneRequestOfAnyShapeIsHeldToItsShare) {
    if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    const char* const shapes[] = {"elements",  "longelements", "longname",  "attributes", "longvalue",
                                  "longtext",  "texts",        "longcdata", "comment",    "comments",
                                  "ffeentries", "ffevalues",   "ffename",   "ffemidname", "ffevalue",
                                  "freetext",   "freelong",    "longid",    "longtype",   "ffeid",
                                  "freeid"};
    for (const char* shape : shapes) {
        for (const char* form : {"plain", "zlib"}) {
            SCOPED_TRACE(std::string(shape) + " " + form);
            Server server;
            ASSERT_GT(server.child->port(), 0) << server.log();
            const std::vector<std::string> lines =
                server.measure({"one:" + std::string(shape) + ":" + form, "ask:admin:plain"});
            ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
            const std::vector<std::string> w = words(lines[0]);
            ASSERT_GE(w.size(), 5u) << lines[0];
            const long long growth = std::stoll(w[3]);
            std::cout << "growth " << shape << " " << form << " " << growth << " " << w[4] << std::endl;
            EXPECT_LE(growth, kShare) << lines[0];
            EXPECT_NE(w[4], "EOF") << lines[0];
            EXPECT_EQ(lines[1], "ASKED admin ANSWER");
        }
    }
}

// The worst shapes sixteen and then thirty-two at once, from connections that have not
// logged in, thirty-two of some from logged-in ones (which may take the whole budget), and
// up to 128 of chains nested deep from logged-in ones:
// what they all hold stays within the budget of all requests, and each is answered or
// refused as too large.
TEST(DataServerRequestMemory, ManyOfTheWorstAtOnceAreHeldToTheBudget) {
    if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    const std::vector<int> anonymous{16, 32};
    const std::vector<int> logged{32};
    // Chains nested 999 deep (each request refused past its share): what the threads free
    // while others read is not left in their arenas beside what the others hold.
    const std::vector<int> deep{32, 64, 128};
    const struct {
        const char* shape;
        const char* form;
        bool loggedIn;
        const std::vector<int>& counts;
    } worst[] = {{"elements", "zlib", false, anonymous},   {"elements", "plain", false, anonymous},
                 {"attributes", "zlib", false, anonymous}, {"texts", "zlib", false, anonymous},
                 {"longname", "zlib", false, anonymous},   {"ffeentries", "zlib", false, anonymous},
                 {"ffename", "zlib", false, anonymous},    {"freelong", "zlib", false, anonymous},
                 {"elements", "zlib", true, logged},       {"elements", "plain", true, logged},
                 {"ffeentries", "zlib", true, logged},     {"longname", "zlib", true, logged},
                 {"deep700", "zlib", true, deep}};
    for (const auto& w : worst) {
        for (const int n : w.counts) {
            SCOPED_TRACE(std::to_string(n) + " " + w.shape + " " + w.form + (w.loggedIn ? " logged in" : ""));
            Server server(w.loggedIn);
            ASSERT_GT(server.child->port(), 0) << server.log();
            std::vector<std::string> steps{"many:" + std::to_string(n) + ":" + w.shape + ":" + w.form,
                                           "ask:admin:plain"};
            if (w.loggedIn) steps.insert(steps.begin(), "login:system:s3cret");
            const std::vector<std::string> lines = server.measure(steps);
            ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
            const std::vector<std::string> x = words(lines[0]);
            ASSERT_GE(x.size(), 8u) << lines[0];
            const long long growth = std::stoll(x[4]);
            std::cout << "growth " << n << " " << w.shape << " " << w.form << (w.loggedIn ? " logged in " : " ")
                      << growth << std::endl;
            EXPECT_LE(growth, kBudgetAtOnce) << lines[0];
            EXPECT_EQ(std::stoi(x[5]) + std::stoi(x[6]), n) << lines[0];
            EXPECT_EQ(lines[1], "ASKED admin ANSWER");
        }
    }
}

// "ServiceSizeLimitMb" holds the server's resident memory, not its image: 64 logged-in
// clients of deep requests take the image (the address space that each allocator arena
// reserves) past a limit of 2 GiB while what the server holds stays within the budget, and
// the server, idle between the rounds of its loop (no service load), is not recycled; with
// a limit of 1 MiB it is. Once the image is past the limit, the check of every round would
// recycle the server within a round or two: a few more rounds are watched for it.
TEST(DataServerRequestMemory, TheSizeLimitHoldsResidentMemoryNotTheImage) {
    if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    const std::string recycled = "ServiceState transition: IDLE -> SUSPENDED";
    for (const long limitMb : {2048L, 1L}) {
        SCOPED_TRACE("ServiceSizeLimitMb " + std::to_string(limitMb));
        Server server(true, "", "", {},
                      " (STRING ServiceIdleSeconds 1) (STRING ServiceSizeLimitMb " + std::to_string(limitMb) +
                          ") (Trace (STRING DataServer 1))");
        ASSERT_GT(server.child->port(), 0) << server.log();
        const pid_t pid = server.child->pid();
        if (limitMb == 1) {
            EXPECT_TRUE(tvtest::eventually([&] { return contains(server.log(), recycled); }, 60000))
                << server.log().substr(0, 3000);
            continue;
        }
        const std::vector<std::string> lines =
            server.measure({"login:system:s3cret", "many:64:deep700:zlib", "ask:admin:plain"});
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[1], "ASKED admin ANSWER");
        const long image = dstest::statusKb(pid, "VmSize");
        const long resident = dstest::statusKb(pid, "VmRSS");
        std::cout << "image " << image << " kB, resident " << resident << " kB" << std::endl;
        EXPECT_GT(image, limitMb << 10);
        EXPECT_LT(resident, limitMb << 10);
        // Five more rounds at least (a round waits at most a second for a connection).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until && !contains(server.log(), recycled))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(contains(server.log(), recycled));
        EXPECT_EQ(server.measure({"login:system:s3cret", "ask:admin:plain"}),
                  std::vector<std::string>{"ASKED admin ANSWER"});
    }
}

// Bulk inserts of rows of eleven columns into a table of the test database, from logged-in
// clients, with what the inserter copies of their rows counted. One of 200,000 rows needs
// more than its share (its tree, held three times while it runs, and the inserter's rows):
// it is refused as too large for the share, and what it held before stays within it.
// 4 x 200,000, 8 x 100,000 and 16 x 60,000 at once are held to about the budget; each is
// answered or refused as too large. The table holds the rows of those answered.
class DataServerBulkMemory : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<dstest::DatabaseLogin>();
        ASSERT_EQ(sql("DROP TABLE IF EXISTS memory_rows; CREATE TABLE memory_rows (id integer" + texts() + ")"),
                  "");
    }
    void TearDown() override {
        if (login) sql("DROP TABLE IF EXISTS memory_rows");
    }
    static std::string sql(const std::string& statement) {
        const tvtest::ProgramRun run =
            tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d",
                                tvtest::TestDatabase::instance().name().data(), "-c", statement});
        return run.status == 0 ? run.out : "ERROR: " + run.err;
    }
    // The text columns the peer's rows fill (the first ones of them).
    static std::string texts() {
        std::string columns;
        for (int k = 0; k < 10; ++k) columns += ", t" + std::to_string(k) + " varchar(12)";
        return columns;
    }
    std::unique_ptr<dstest::DatabaseLogin> login;
};

TEST_F(DataServerBulkMemory, BulkInsertsAreHeldToTheShareAndTheBudget) {
    if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    const struct {
        int clients;
        int rows;
        int texts;  // text columns beside the integer
    } cases[] = {{1, 200000, 10}, {4, 200000, 10}, {8, 100000, 10}, {16, 60000, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.clients) + " x " + std::to_string(c.rows));
        ASSERT_EQ(sql("TRUNCATE memory_rows"), "");
        Server server(true, " (DB.MAIN " + dstest::databaseItems() + ")");
        ASSERT_GT(server.child->port(), 0) << server.log();
        const std::string shape = "bulk" + std::to_string(c.rows) + "x" + std::to_string(c.texts);
        const std::string step = c.clients == 1 ? "one:" + shape + ":plain"
                                                : "many:" + std::to_string(c.clients) + ":" + shape + ":plain";
        const std::vector<std::string> lines = server.measure({"login:system:s3cret", step, "ask:admin:plain"});
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines) << server.log();
        const std::vector<std::string> w = words(lines[0]);
        long long growth = 0;
        int answered = 0;
        if (c.clients == 1) {
            ASSERT_GE(w.size(), 5u) << lines[0];
            growth = std::stoll(w[3]);
            EXPECT_EQ(w[4], "REFUSED") << lines[0] << server.log();
            EXPECT_TRUE(contains(lines[0], "(DataServer.RequestShareBytes)")) << lines[0];
            answered = w[4] == "ANSWER" ? 1 : 0;
            EXPECT_LE(growth, kShare) << lines[0];
        } else {
            ASSERT_GE(w.size(), 8u) << lines[0];
            growth = std::stoll(w[4]);
            answered = std::stoi(w[5]);
            EXPECT_EQ(answered + std::stoi(w[6]), c.clients) << lines[0];
            EXPECT_LE(growth, kBudgetAtOnce) << lines[0];
        }
        std::cout << "growth " << c.clients << " x " << c.rows << " " << growth << " answered " << answered
                  << std::endl;
        EXPECT_EQ(sql("SELECT count(*) FROM memory_rows"), std::to_string(answered * c.rows) + "\n");
        EXPECT_EQ(lines[1], "ASKED admin ANSWER");
    }
}

// Seven connections that have not logged in each hold a free-text request of one ID line
// of 699,990 values (compressed, 9.7 KB; as many values as a request may have; requests
// larger than a login let in) and send no SEND_DATA: while they hold what they may, a
// client that logs in is answered a request of about 100 MB, and what the server holds
// stays within the budget (that the client is answered under the reserve's bound is the
// bounds test's).
TEST(DataServerRequestMemory, AnonymousRequestsHoldingWhatTheyMayAndALoggedInRequestStayWithinTheBudget) {
    if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    Server server(true, "", "(STRING LoginRequestBytes 67108864)");
    ASSERT_GT(server.child->port(), 0) << server.log();
    const std::string go = server.dir.file("go");
    tvtest::PythonPeer holders(DS_MEMORY, {std::to_string(server.child->port()), std::to_string(server.child->pid()),
                                           "hold:7:freetext:zlib:" + go});
    ASSERT_EQ(holders.readLine(120), "HELD 7") << holders.rest();
    const std::vector<std::string> lines =
        server.measure({"login:system:s3cret", "ask:medium:plain", "ask:admin:zlib"});
    std::ofstream(go) << "go";
    const std::vector<std::string> grown = words(holders.readLine(60));
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "ASKED medium ANSWER");
    EXPECT_EQ(lines[1], "ASKED admin ANSWER");
    ASSERT_EQ(grown.size(), 2u);
    EXPECT_EQ(grown[0], "GROWN");
    std::cout << "growth while held " << grown[1] << std::endl;
    EXPECT_LE(std::stoll(grown[1]), kBudgetAtOnce);
}

// The requests of 300,000 empty elements that follow (about 120 MB to read and run each).
const std::string kLarge = "admin300000";

// A large request's trim waits on neither its connection nor the next request of that
// connection: while the trim that follows it is held (the shim's gate), the sender's next
// large request and a small one are answered. What the request's arena keeps stays in the
// budget until the trim (another client's large request, with a budget of 200 MB, waits
// for the held trim and is refused) and comes back after it (that request is then answered).
TEST(DataServerRequestMemory, ALargeRequestsTrimHoldsNeitherItsConnectionNorWhatItKeptPastTheTrim) {
    if (!measurable()) GTEST_SKIP() << "the allocator's trim is measured only without sanitizers";
    tvtest::ScratchDir gate;
    Server server(true, "", "(STRING InflateBudgetBytes 200000000)", {{"ALLOCSHIM_TRIM", "gate:" + gate.path().string()}});
    ASSERT_GT(server.child->port(), 0) << server.log();
    const std::vector<std::string> lines =
        server.measure({"login:system:s3cret", "stalled:" + gate.path().string() + ":" + kLarge + ":plain"});
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "FIRST ANSWER");
    EXPECT_EQ(lines[1], "TRIMMING");
    EXPECT_EQ(lines[2], "AGAIN ANSWER");
    EXPECT_EQ(lines[3], "SMALL ANSWER");
    EXPECT_TRUE(contains(lines[4], "OTHER REFUSED") && contains(lines[4], "(DataServer.InflateBudgetBytes)"))
        << lines[4];
    EXPECT_EQ(lines[5].rfind("AFTER ", 0), 0u);
    EXPECT_FALSE(contains(lines[5], "NONE")) << lines[5];
}

// 4, 16, 32, 48 and 64 logged-in clients each send a request of 300,000 empty elements (5.9 KB
// compressed, about 120 MB to read and run) and three small ones, in a loop, for 20 s, and
// one more client sends the large request every 0.5 s. A large request is admitted to the
// budget whole, in turn: at least as many are answered as the budget holds at once, none is
// refused (each waits its turn, and none is refused half-read for what the others hold),
// every sender and the other client are answered, each turn is within the wait's bound
// (30 s, with the run of the request on top), every small request is answered, and the
// peak growth stays within the budget.
TEST(DataServerRequestMemory, LargeRequestsOfManySendersAreAdmittedWholeAndInTurn) {
    if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    for (const int n : {4, 16, 32, 48, 64}) {
        SCOPED_TRACE(std::to_string(n) + " senders");
        Server server(true);
        ASSERT_GT(server.child->port(), 0) << server.log();
        const std::vector<std::string> lines = server.measure(
            {"login:system:s3cret", "senders:" + std::to_string(n) + ":20:" + kLarge + ":zlib", "ask:admin:plain"});
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        std::cout << lines[0] << std::endl;
        const std::vector<std::string> w = words(lines[0]);
        ASSERT_GE(w.size(), 12u) << lines[0];
        EXPECT_GE(std::stoll(w[2]), 8) << lines[0];  // 1 GiB holds eight at once
        EXPECT_EQ(w[3], "0") << lines[0];
        EXPECT_GT(std::stoll(w[4]), 0) << lines[0];
        EXPECT_EQ(w[5], "0") << lines[0];
        EXPECT_LE(std::stod(w[6]), 60.0) << lines[0];
        EXPECT_GE(std::stoll(w[7]), 1) << lines[0];
        EXPECT_GE(std::stoll(w[8]), 1) << lines[0];
        EXPECT_EQ(w[9], "0") << lines[0];
        EXPECT_LE(std::stoll(w[10]), kBudgetAtOnce) << lines[0];
        EXPECT_EQ(lines[1], "ASKED admin ANSWER");
    }
}

// 16 logged-in clients each send a request of one attribute value of 16 MiB at the same
// moment, compressed (about 16 KB) and plain: the whole of each (its text, its inflation,
// its tree) is admitted in its turn before any of it is taken, so every one is answered,
// none refused, and the peak growth stays within the budget.
TEST(DataServerRequestMemory, SixteenLargeValuesAtOnceAreEachAnsweredInTurn) {
    if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    for (const char* form : {"zlib", "plain"}) {
        SCOPED_TRACE(form);
        Server server(true);
        ASSERT_GT(server.child->port(), 0) << server.log();
        const std::vector<std::string> lines = server.measure(
            {"login:system:s3cret", "many:16:value" + std::to_string(16 << 20) + ":" + form, "ask:admin:plain"});
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        std::cout << lines[0].substr(0, 300) << std::endl;
        const std::vector<std::string> x = words(lines[0]);
        ASSERT_GE(x.size(), 8u) << lines[0].substr(0, 300);
        EXPECT_EQ(x[5], "16") << lines[0].substr(0, 300);
        EXPECT_EQ(x[6], "0") << lines[0].substr(0, 300);
        EXPECT_LE(std::stoll(x[4]), kBudgetAtOnce) << lines[0].substr(0, 300);
        EXPECT_EQ(lines[1], "ASKED admin ANSWER");
    }
}

// One user's 200 and then 400 connections each send the request of 300,000 elements in a
// loop for 20 s, while another user sends it every 2 s: the turns go round the users, so
// the other user's requests are each answered within the turn's bound (BudgetWaitSeconds,
// 10 s here, with the run of the request on top), none refused; logins and small requests
// are answered throughout, and the peak growth stays within the budget.
TEST(DataServerRequestMemory, OneUsersManyConnectionsLeaveAnotherUserItsTurns) {
    if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    for (const int n : {200, 400}) {
        SCOPED_TRACE(std::to_string(n) + " connections");
        Server server(true, "", "(STRING BudgetWaitSeconds 10)");
        ASSERT_GT(server.child->port(), 0) << server.log();
        const std::vector<std::string> lines =
            server.measure({"login:system:s3cret", "other:other:0ther",
                            "crowd:" + std::to_string(n) + ":20:" + kLarge + ":zlib:2", "ask:admin:plain"});
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        std::cout << lines[0] << std::endl;
        const std::vector<std::string> w = words(lines[0]);
        ASSERT_GE(w.size(), 10u) << lines[0];
        EXPECT_GT(std::stoll(w[2]), 0) << lines[0];
        EXPECT_GE(std::stoll(w[4]), 5) << lines[0];  // one every 2 s, each within its turn
        EXPECT_EQ(w[5], "0") << lines[0];
        EXPECT_LE(std::stod(w[6]), 20.0) << lines[0];
        EXPECT_GT(std::stoll(w[7]), 0) << lines[0];
        EXPECT_EQ(w[8], "0") << lines[0];
        EXPECT_LE(std::stoll(w[9]), kBudgetAtOnce) << lines[0];
        EXPECT_EQ(lines[1], "ASKED admin ANSWER");
    }
}

// 16 connections of one user each announce a frame of 67,000,000 bytes, send half of it
// (and 64 KiB more, past the first 32 MiB of its buffer) and stop: a frame still arriving holds what has arrived and a piece beyond it, within its
// user's turn, so another user's large request is answered within a few seconds (well
// before the stalled frames' FrameSeconds, 60 s, or its own wait, 30 s), and the peak
// growth stays within the budget.
TEST(DataServerRequestMemory, StalledHalfSentFramesOfOneUserLeaveAnotherUsersRequestItsTurn) {
    if (!measurable()) GTEST_SKIP() << "resident memory is measured only without sanitizers";
    Server server(true);
    ASSERT_GT(server.child->port(), 0) << server.log();
    const std::vector<std::string> lines = server.measure(
        {"login:system:s3cret", "other:other:0ther", "stallers:16:67000000:" + kLarge + ":zlib", "ask:admin:plain"});
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    std::cout << lines[0] << std::endl;
    const std::vector<std::string> w = words(lines[0]);
    ASSERT_GE(w.size(), 6u) << lines[0];
    EXPECT_EQ(w[5], "ANSWER") << lines[0];
    EXPECT_LE(std::stod(w[3]), 10.0) << lines[0];
    EXPECT_LE(std::stoll(w[4]), kBudgetAtOnce) << lines[0];
    EXPECT_EQ(lines[1], "ASKED admin ANSWER");
}

// What `clients` logged-in connections sending `shape` for `seconds` got answered (and
// not), the server's CPU seconds meanwhile and its peak growth.
struct Rate {
    long long answered = 0;
    long long others = 0;
    double cpu = 0;
    long long growth = 0;
};

// The rate of a fresh server with users: with the shim's `name` set to `value` when
// `replaced`, else the program as it is.
Rate rate(bool replaced, const std::string& name, const std::string& value, int clients, int seconds,
          const std::string& shape) {
    Server server(true, "", "", replaced ? std::vector<std::pair<std::string, std::string>>{{name, value}}
                                         : std::vector<std::pair<std::string, std::string>>{});
    Rate r;
    if (server.child->port() <= 0) {
        ADD_FAILURE() << server.log();
        return r;
    }
    const std::vector<std::string> lines = server.measure(
        {"login:system:s3cret", "rate:" + std::to_string(clients) + ":" + std::to_string(seconds) + ":" + shape + ":plain"});
    if (lines.size() != 1) {
        ADD_FAILURE() << ::testing::PrintToString(lines) << server.log();
        return r;
    }
    const std::vector<std::string> w = words(lines[0]);
    if (w.size() != 8 || w[0] != "RATE") {
        ADD_FAILURE() << lines[0];
        return r;
    }
    r.answered = std::stoll(w[4]);
    r.others = std::stoll(w[5]);
    r.cpu = std::stod(w[6]);
    r.growth = std::stoll(w[7]);
    return r;
}

// Four logged-in clients sending requests of 300,000 empty elements for 20 s get at least
// nine tenths as many answers as from the same program without its trim (the shim's
// malloc_trim does nothing), turn about, twice each; the peak growth of either stays within
// the budget.
TEST(DataServerRequestMemory, FourSendersOfLargeRequestsAreAnsweredNearlyAsOftenAsWithoutTheTrim) {
    if (!measurable()) GTEST_SKIP() << "the allocator's trim is measured only without sanitizers";
    long long trimmed = 0;
    long long untrimmed = 0;
    for (int round = 0; round < 2; ++round) {
        for (const bool trim : {true, false}) {
            const Rate r = rate(!trim, "ALLOCSHIM_TRIM", "off", 4, 20, kLarge);
            std::cout << (trim ? "trimmed" : "untrimmed") << " answered " << r.answered << " others " << r.others
                      << " growth " << r.growth << std::endl;
            EXPECT_EQ(r.others, 0);
            EXPECT_LE(r.growth, kBudgetAtOnce);
            (trim ? trimmed : untrimmed) += r.answered;
        }
    }
    std::cout << "answered in 2 x 20 s: trimmed " << trimmed << ", untrimmed " << untrimmed << std::endl;
    EXPECT_GT(untrimmed, 0);
    EXPECT_GE(10 * trimmed, 9 * untrimmed);
}

// 16 and 64 logged-in clients of small queries for 5 s, three times each, turn about with
// the same program whose mallopt(M_ARENA_MAX) is dropped (the shim): the server's CPU a
// request is printed, and with 64 clients it is within a fifth of the other's (measured
// within 1 % here, where eight arenas cost 42 % more; the margin is a loaded machine's).
TEST(DataServerRequestMemory, ManyClientsOfSmallQueriesCostTheServerWhatTheAllocatorsOwnArenasCost) {
    if (!measurable()) GTEST_SKIP() << "the allocator's arenas are measured only without sanitizers";
    for (const int clients : {16, 64}) {
        Rate program;
        Rate ignored;
        for (int round = 0; round < 3; ++round) {
            for (const bool asIs : {true, false}) {
                const Rate r = rate(!asIs, "ALLOCSHIM_ARENA_MAX", "ignore", clients, 5, "admin");
                EXPECT_EQ(r.others, 0);
                Rate& sum = asIs ? program : ignored;
                sum.answered += r.answered;
                sum.cpu += r.cpu;
            }
        }
        ASSERT_GT(program.answered, 0);
        ASSERT_GT(ignored.answered, 0);
        const double mine = 1e6 * program.cpu / static_cast<double>(program.answered);
        const double theirs = 1e6 * ignored.cpu / static_cast<double>(ignored.answered);
        std::cout << clients << " clients: CPU a request " << mine << " us (" << program.answered
                  << " answered), with M_ARENA_MAX ignored " << theirs << " us (" << ignored.answered
                  << " answered), ratio " << mine / theirs << std::endl;
        if (clients == 64) {
            EXPECT_LE(mine, 1.2 * theirs);
        }
    }
}

}  // namespace
