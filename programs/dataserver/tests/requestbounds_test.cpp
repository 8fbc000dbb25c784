// The dataserver program against requests of every form past the bounds of one request
// (nodes, frame and inflated bytes, query-list items, free-text lines and time, document
// type declarations, the budget of the requests being read at once): each is refused with
// an error naming its bound and the server goes on serving; what the system's own clients
// send (a list of 1,000 items, a bulk insert of 200,000 rows) is still answered. The client
// is an independent Python peer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dstest.h"
#include "testing/database.h"
#include "testing/dspair.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using dstest::contains;

// The dataserver with these "DataServer." settings (and other entries of its configuration).
struct Server : dstest::BoundsServer {
    explicit Server(const std::string& settings, const std::string& entries = "")
        : BoundsServer(DATASERVER_PROGRAM, DS_BOUNDS, settings, entries) {}
};

using dstest::answered;
using dstest::kAdmin;

// Small bounds, so that each is passed cheaply: every form of request past one is refused
// by name, and the next request on the same connection is answered.
TEST(DataServerRequestBounds, EachFormPastItsBoundIsRefusedByNameAndTheConnectionGoesOn) {
    Server server("(STRING MaxRequestNodes 1000) (STRING MaxRequestBytes 100000) (STRING QueryListLimit 3)"
                  " (STRING MaxSetValues 50)");
    ASSERT_GT(server.child->port(), 0) << server.log();
    const std::string nodes = "Request too large: more than 1000 nodes";
    const std::string xmlNodes = nodes + " at line 1 (DataServer.MaxRequestNodes)";
    const std::string ffeNodes = "ERROR: execution failed: " + nodes + " (DataServer.MaxRequestNodes)";
    const std::string bigLine = "SET_VALUE A " + std::string(60000, 'v');
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::string refusal;
    } cases[] = {
        {"xml elements", {"gen:elements:1001"}, xmlNodes},
        {"xml elements compressed", {"genz:elements:1001"}, xmlNodes},
        {"xml list", {"gen:list:4"}, "Query list too long: more than 3 items (DataServer.QueryListLimit)"},
        {"xml frame", {"gen:pad:150000"}, "Request too large: a frame of 150" },
        {"xml inflated", {"genz:pad:150000"}, "Request too large: it inflates to more than 100000 bytes (DataServer.MaxRequestBytes)"},
        {"ffe entries", {"gen:ffe:1001"}, ffeNodes},
        {"ffe values", {"gen:ffevalues:1001"}, ffeNodes},
        {"ffe list", {"send:(QUERYLIST (ADMIN a) (ADMIN b) (ADMIN c) (ADMIN d))"},
         "ERROR: execution failed: Query list too long: more than 3 items (DataServer.QueryListLimit)"},
        {"free-text values", {"send:ADMIN q", "gen:idvalues:1001", "send:SEND_DATA"}, ffeNodes},
        {"free-text lines", {"send:ADMIN q", "lines:30:ID 1", "lines:21:SET_VALUE A 1", "send:SEND_DATA"},
         "ERROR: execution failed: Too many SET_VALUE and ID lines in the request: 51 (at most 50, "
         "DataServer.MaxSetValues)"},
        {"free-text bytes", {"send:ADMIN q", "lines:2:" + bigLine, "send:SEND_DATA"},
         "ERROR: execution failed: Request too large: its lines hold more than 100000 bytes (DataServer.MaxRequestBytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> steps = c.steps;
        steps.insert(steps.end(), {"read", kAdmin, "read"});
        const std::vector<std::string> lines = server.ask(steps);
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(contains(lines[0], c.refusal)) << lines[0];
        EXPECT_TRUE(answered(lines[1])) << lines[1];
    }
    // The frame refused unread says how long it was.
    const std::vector<std::string> frame = server.ask({"gen:pad:150000", "read"});
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_TRUE(contains(frame[0], "Request too large: a frame of 150099 bytes, more than 100000 "
                                   "(DataServer.MaxRequestBytes)"))
        << frame[0];
}

// A free-text request without SEND_DATA in time is answered with the refusal and its
// connection closed (what else it sends would be taken for requests); others are served.
TEST(DataServerRequestBounds, AFreeTextRequestWithoutSendDataInTimeIsRefusedAndItsConnectionClosed) {
    Server server("(STRING FreeTextSeconds 2)");
    ASSERT_GT(server.child->port(), 0) << server.log();
    const std::vector<std::string> lines = server.ask({"send:ADMIN q", "send:ID 1", "read", "eof"});
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              "FRAME 0 \"ERROR: execution failed: Request too slow: no SEND_DATA within 2 seconds of its first "
              "line (DataServer.FreeTextSeconds)\"");
    EXPECT_EQ(lines[1], "EOF");
    const std::vector<std::string> next = server.ask({kAdmin, "read"});
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(answered(next[0])) << next[0];
}

// Texts and CDATA sections in turn are counted once each: a section is joined to the text
// before it (and counted as its growth) only when it continues a "]]>" the writer split. A
// request of 1,000 texts of 2,000 bytes, each followed by a section, needs about 7 MB to be
// read and run, and is answered within a share of 8 MB.
TEST(DataServerRequestBounds, TextsAndSectionsInTurnAreCountedOnce) {
    Server server("(STRING RequestShareBytes 8000000)");
    ASSERT_GT(server.child->port(), 0) << server.log();
    const std::vector<std::string> lines = server.ask({"gen:mixed:1000", "read"});
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(answered(lines[0])) << lines[0];
}

// Entities that would expand to a million elements, plain or compressed, and an external
// entity: no document type declaration is read, whatever its size.
TEST(DataServerRequestBounds, DocumentTypeDeclarationsAreRefused) {
    Server server("");
    ASSERT_GT(server.child->port(), 0) << server.log();
    const std::string refusal = "XML parse error: document type declarations are not accepted at line 1";
    for (const std::string& request :
         {std::string("gen:laughs:0"), std::string("genz:laughs:0"),
          std::string("send:<!DOCTYPE Q [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><QUERY Type=\"ADMIN\">&e;</QUERY>")}) {
        const std::vector<std::string> lines = server.ask({request, "read", kAdmin, "read"});
        ASSERT_EQ(lines.size(), 2u) << request;
        EXPECT_TRUE(contains(lines[0], refusal)) << request << lines[0];
        EXPECT_TRUE(answered(lines[1])) << lines[1];
    }
}

// What the requests of the moment hold has one budget: while one connection's free-text
// request holds a quarter of it, a request that needs more than the rest is refused; once
// that request has been read and answered, the same request is answered.
TEST(DataServerRequestBounds, RequestsBeingReadAtOnceShareOneBudget) {
    Server server("(STRING MaxRequestBytes 6000000) (STRING InflateBudgetBytes 20000000) (STRING LoginReserveBytes 0)");
    ASSERT_GT(server.child->port(), 0) << server.log();
    const std::string go = server.dir.file("go");
    // Five lines of 1,000,000 bytes: about 5 MB of the budget while the request is read.
    tvtest::PythonPeer holder(DS_BOUNDS, {std::to_string(server.child->port()), "send:ADMIN q",
                                          "genlines:5:setvalue:1000000", "print:HELD",
                                          "waitfile:" + go, "send:SEND_DATA", "read"});
    ASSERT_EQ(holder.readLine(60), "HELD") << holder.rest();
    const std::string refusal = "Request too large: the server is reading as much as it may at once";
    // The other request of 43,000 elements needs about 17.5 MB to be read and run (its tree
    // and two copies of it): refused as soon as the holder's lines are read.
    const std::vector<std::string> refused = server.ask({"refused:400:padded:43000:" + refusal});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind("REFUSED ", 0), 0u) << refused[0];
    std::ofstream(go) << "go";
    const std::string held = holder.readLine(60);
    EXPECT_EQ(held.rfind("FRAME ", 0), 0u) << held << holder.rest();
    EXPECT_FALSE(contains(held, "Request too large")) << held;
    const std::vector<std::string> after = server.ask({"gen:padded:43000", "read"});
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(answered(after[0])) << after[0];
}

// Part of the budget is kept for connections that have logged in: seven connections that
// have not each hold a free-text request of two ID lines of 20,000 values (about 2.9 MB
// each, less than one request's share of 4 MB) and together all that such connections may
// take (15 of 20 MB), so that another such request is refused; a client that logs in is
// answered the same request.
TEST(DataServerRequestBounds, ALoggedInClientIsAnsweredWhileAnonymousRequestsHoldWhatTheyMay) {
    tvtest::ScratchDir users;
    dstest::writeUsers(users);
    // Requests larger than a login are let in before it, to hold what they may.
    Server server("(STRING InflateBudgetBytes 20000000) (STRING RequestShareBytes 4000000)"
                  " (STRING LoginRequestBytes 4000000)",
                  "(CLIENTS (DIRECTORY " + users.file("users") + ") (IDFILE " + users.file("users/ids") +
                      ") (PASSWORD))");
    ASSERT_GT(server.child->port(), 0) << server.log();
    const std::string go = server.dir.file("go");
    std::vector<std::unique_ptr<tvtest::PythonPeer>> holders;
    for (int i = 0; i < 7; ++i) {
        holders.push_back(std::make_unique<tvtest::PythonPeer>(
            DS_BOUNDS, std::vector<std::string>{std::to_string(server.child->port()), "send:ADMIN q",
                                                "genlines:2:idvalues:20000", "print:HELD", "waitfile:" + go}));
        ASSERT_EQ(holders.back()->readLine(60), "HELD") << holders.back()->rest();
    }
    // 8,000 more elements: about 3.3 MB to read and run.
    const std::vector<std::string> refused = server.ask(
        {"refused:400:padded:8000:Request too large: the server is reading as much as it may at once for "
         "connections that have not logged in (DataServer.LoginReserveBytes)"});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind("REFUSED ", 0), 0u) << refused[0];
    const std::vector<std::string> logged = server.ask({"login:system:s3cret", "gen:padded:8000", "read"});
    std::ofstream(go) << "go";
    ASSERT_EQ(logged.size(), 2u) << ::testing::PrintToString(logged);
    EXPECT_TRUE(contains(logged[0], "<DONE")) << logged[0];
    EXPECT_TRUE(answered(logged[1])) << logged[1];
}

// A request names a stored query by an Id of 10 MB (about 10 KB compressed): no such query
// is answered, and what the log holds of each of 100 such requests is an excerpt of the Id
// with its size, at the default trace level.
TEST(DataServerRequestBounds, AHugeIdOfAStoredQueryReachesTheLogAsAnExcerpt) {
    constexpr long kId = 10000000;
    Server server("");
    ASSERT_GT(server.child->port(), 0) << server.log();
    const auto before = std::filesystem::file_size(server.dir.file("err"));
    const std::vector<std::string> lines =
        server.ask({"genlinesz:100:id:" + std::to_string(kId), "frames:100", kAdmin, "read"});
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "FRAMES 100 ERRORS 100");
    EXPECT_TRUE(answered(lines[1])) << lines[1];
    const std::string log = server.log();
    EXPECT_LE(log.size() - before, 1u << 20);
    EXPECT_TRUE(contains(log, "... (" + std::to_string(kId) + " bytes)")) << log.substr(0, 3000);
}

// With the default bounds, what the system's clients send is answered: a query list of
// 1,000 items (one more is refused) and a bulk insert of 200,000 rows, all of which reach
// the table; a request of a million elements is refused.
class DataServerDefaultBounds : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<dstest::DatabaseLogin>();
        ASSERT_EQ(sql("DROP TABLE IF EXISTS bounds_rows; CREATE TABLE bounds_rows (id integer, name varchar(40))"), "");
        server = std::make_unique<Server>("", "(DB.MAIN " + dstest::databaseItems() + ")");
        ASSERT_GT(server->child->port(), 0) << server->log();
    }
    void TearDown() override {
        server.reset();
        if (login) sql("DROP TABLE IF EXISTS bounds_rows");
    }
    static std::string sql(const std::string& statement) {
        const tvtest::ProgramRun run =
            tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d",
                                tvtest::TestDatabase::instance().name().data(), "-c", statement});
        return run.status == 0 ? run.out : "ERROR: " + run.err;
    }
    std::unique_ptr<dstest::DatabaseLogin> login;
    std::unique_ptr<Server> server;
};

TEST_F(DataServerDefaultBounds, AListOf1000ItemsAndABulkInsertOf200000RowsAreAnswered) {
    const std::vector<std::string> lists = server->ask({"gen:list:1000", "frames:1000", "gen:list:1001", "read"});
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], "FRAMES 1000 ERRORS 0");
    EXPECT_TRUE(contains(lists[1], "Query list too long: more than 1000 items (DataServer.QueryListLimit)")) << lists[1];

    const std::vector<std::string> bulk = server->ask({"gen:bulk:200000", "read", "genz:elements:1000000", "read"});
    ASSERT_EQ(bulk.size(), 2u);
    EXPECT_TRUE(contains(bulk[0], "<DONE/>")) << bulk[0] << server->log();
    EXPECT_EQ(sql("SELECT count(*), count(DISTINCT id), min(id), max(id), sum(id) FROM bounds_rows"
                  " WHERE name = 'row ' || id"),
              "200000|200000|1|200000|20000100000\n");
    EXPECT_TRUE(contains(bulk[1], "Request too large: more than 700000 nodes at line 1 (DataServer.MaxRequestNodes)"))
        << bulk[1];
}

}  // namespace
