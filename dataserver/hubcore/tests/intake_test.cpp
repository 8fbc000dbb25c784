// The request intake's helpers: free-text directive values, the forwarding time-out, the
// list of peers a request may be forwarded to, and the bounds of a request's share of the
// budget of all requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubtest.h"
#include "intake.h"
#include "memorytrim.h"
#include "testing/program.h"

namespace {

TEST(RequestIntake, DirectiveValuesSplitAtBlanksWithQuotedValuesWhole) {
    const struct {
        std::string line;
        std::vector<std::string> values;
    } cases[] = {
        {"A \"x \\\"y\\\" z\" b", {"A", "x \"y\" z", "b"}},
        {"one two", {"one", "two"}},
        {"  \tlead\t trail ", {"lead", "trail"}},
        {"\"quoted\" next", {"quoted", "next"}},
        // An opening quote without its end: the rest of the line, unchanged.
        {"A \"open ended", {"A", "\"open ended"}},
        {"last", {"last"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        hubcore::splitDirectiveValues(c.line, got);
        EXPECT_EQ(got, c.values) << c.line;
        // At most as many values as the line holds: the same; one fewer: refused after those.
        std::vector<std::string> bounded;
        EXPECT_TRUE(hubcore::splitDirectiveValues(c.line, bounded, c.values.size())) << c.line;
        EXPECT_EQ(bounded, c.values) << c.line;
        if (c.values.empty()) continue;
        bounded.clear();
        EXPECT_FALSE(hubcore::splitDirectiveValues(c.line, bounded, c.values.size() - 1)) << c.line;
        EXPECT_EQ(bounded, std::vector<std::string>(c.values.begin(), c.values.end() - 1)) << c.line;
    }
}

TEST(RequestIntake, RemoteTimeoutNegativeOrNotANumberWaitsAnHour) {
    const struct {
        const char* text;
        int seconds;
    } cases[] = {{"", 3600},
                 {"20", 20},
                 {"0", 0},
                 {"-1", 3600},
                 {"abc", 3600},
                 {"12abc", 3600},
                 {"99999999999999", 3600},
                 {" 7", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(hubcore::remoteTimeoutSeconds(c.text), c.seconds) << c.text;
}

TEST(RequestIntake, OnlyListedPeersAreForwardedTo) {
    EXPECT_FALSE(hubcore::peerAllowed("", "127.0.0.1", "5000"));
    EXPECT_TRUE(hubcore::peerAllowed("127.0.0.1:5000", "127.0.0.1", "5000"));
    EXPECT_TRUE(hubcore::peerAllowed("a:1, 127.0.0.1:5000 b:2", "127.0.0.1", "5000"));
    EXPECT_FALSE(hubcore::peerAllowed("127.0.0.1:50001", "127.0.0.1", "5000"));
    EXPECT_FALSE(hubcore::peerAllowed("127.0.0.1:5000", "127.0.0.10", "5000"));
    EXPECT_FALSE(hubcore::peerAllowed("x127.0.0.1:5000", "127.0.0.1", "5000"));
}

// A refused count takes nothing, whether the request's share or the budget refuses it,
// and what was counted goes back with the bounds (what the arenas keep of requests of more
// than 1 MiB, after the trim that follows them).
TEST(RequestBounds, ARefusedCountTakesNothingAndWhatWasHeldGoesBack) {
    hubtest::CurrentParameters parameters(
        "(DataServer (STRING InflateBudgetBytes 10000000) (STRING RequestShareBytes 6000000) "
        "(STRING LoginReserveBytes 0))");
    {
        hubcore::RequestBounds first(true);
        first.charge(5000000);
        EXPECT_FALSE(first.take(1000001));  // past its share
        EXPECT_EQ(first.refusal(),
                  "Request too large: it needs more than 6000000 bytes to be read and run (DataServer.RequestShareBytes)");
        EXPECT_EQ(first.held(), 5000000u);
        hubcore::RequestBounds second(true);
        second.charge(4000000);
        const uint64_t before = hubcore::RequestBounds::heldByAll();
        EXPECT_THROW(second.charge(2000000), CvException);  // past the budget
        EXPECT_EQ(second.refusal(),
                  "Request too large: the server is reading as much as it may at once (DataServer.InflateBudgetBytes)");
        EXPECT_EQ(hubcore::RequestBounds::heldByAll(), before);
        EXPECT_EQ(second.held(), 4000000u);
        first.release(5000000);
        second.charge(2000000);  // what the first gave back
        EXPECT_EQ(second.held(), 6000000u);
    }
    EXPECT_TRUE(tvtest::eventually([] { return hubcore::RequestBounds::heldByAll() == 0; }))
        << hubcore::RequestBounds::heldByAll();
}

// Requests of connections that have not logged in take at most what the reserve leaves,
// beyond a first 64 KiB each (a log-in); a logged-in one takes the rest.
TEST(RequestBounds, TheReserveIsLeftToConnectionsThatHaveLoggedIn) {
    hubtest::CurrentParameters parameters(
        "(DataServer (STRING InflateBudgetBytes 10000000) (STRING LoginReserveBytes 4000000))");
    hubcore::RequestBounds anonymous(false);
    anonymous.charge(6000000 + 65536);
    hubcore::RequestBounds other(false);
    EXPECT_TRUE(other.take(65536));  // its first piece
    EXPECT_FALSE(other.take(1));
    EXPECT_EQ(other.refusal(),
              "Request too large: the server is reading as much as it may at once for connections that have not "
              "logged in (DataServer.LoginReserveBytes)");
    hubcore::RequestBounds loggedIn(true);
    EXPECT_TRUE(loggedIn.take(3800000));
    EXPECT_FALSE(loggedIn.take(200000));  // the budget is full
}

// What the reader counts for a tree is what treeBytes finds in it, and a copy of the tree
// holds as much.
TEST(RequestBounds, ATreeCountsItsNodesWithTheirStrings) {
    std::unique_ptr<CvXMLElement> tree(CvXMLio::elementFromString(
        "<QUERY Type=\"ADMIN\"><A Name=\"a name longer than fifteen\">some text</A><![CDATA[data]]></QUERY>"));
    ASSERT_TRUE(tree);
    const uint64_t expected = hubcore::elementBytes(5) + hubcore::attributeBytes(4, 5) + hubcore::elementBytes(1) +
                              hubcore::attributeBytes(4, 25) + hubcore::textBytes(9) + hubcore::textBytes(4);
    EXPECT_EQ(hubcore::treeBytes(*tree), expected);
    EXPECT_EQ(hubcore::treeBytes(CvXMLElement(*tree)), expected);
    EXPECT_GT(hubcore::attributeBytes(4, 25), hubcore::attributeBytes(4, 5));
}

// Large requests are admitted whole and in turn: while the first holds 8 of 15 MB (the
// budget of 16 MB less the sixteenth left to small requests), a second asking 8 MB waits,
// and a third asking 2 MB, which would fit, waits behind it; a small request meanwhile takes
// its pieces without a turn. When the first ends, the second and then the third are
// admitted. What an admitted request charges and frees within its admission takes nothing
// more of the budget and gives nothing back until it ends.
TEST(RequestBounds, LargeRequestsAreAdmittedWholeAndInTurn) {
    hubtest::CurrentParameters parameters(
        "(DataServer (STRING InflateBudgetBytes 16000000) (STRING RequestShareBytes 16000000) "
        "(STRING LoginReserveBytes 0) (STRING BudgetWaitSeconds 120))");
    auto first = std::make_unique<hubcore::RequestBounds>(true);
    ASSERT_TRUE(first->admit(8000000, nullptr));
    EXPECT_EQ(hubcore::RequestBounds::heldByAll(), 8000000u);
    first->charge(5000000);
    first->release(5000000);
    EXPECT_EQ(hubcore::RequestBounds::heldByAll(), 8000000u);
    std::atomic<int> order{0};
    std::atomic<int> secondAt{0};
    std::atomic<int> thirdAt{0};
    std::thread second([&] {
        hubcore::RequestBounds bounds(true);
        EXPECT_TRUE(bounds.admit(8000000, nullptr));
        secondAt = ++order;
        bounds.charge(8000000);  // within what it was admitted with
        EXPECT_TRUE(tvtest::eventually([&] { return thirdAt != 0; }, 60000));
    });
    ASSERT_TRUE(tvtest::eventually([] { return hubcore::RequestBounds::waitingForTurn() == 1; }, 60000));
    std::thread third([&] {
        hubcore::RequestBounds bounds(true);
        EXPECT_TRUE(bounds.admit(2000000, nullptr));
        thirdAt = ++order;
    });
    ASSERT_TRUE(tvtest::eventually([] { return hubcore::RequestBounds::waitingForTurn() == 2; }, 60000));
    {
        hubcore::RequestBounds small(true);
        EXPECT_TRUE(small.admit(500000, nullptr));  // no turn
        EXPECT_TRUE(small.take(500000));
    }
    EXPECT_EQ(hubcore::RequestBounds::waitingForTurn(), 2);
    EXPECT_EQ(order, 0);
    first.reset();
    second.join();
    third.join();
    EXPECT_EQ(secondAt, 1);
    EXPECT_EQ(thirdAt, 2);
    EXPECT_TRUE(tvtest::eventually([] { return hubcore::RequestBounds::heldByAll() == 0; }))
        << hubcore::RequestBounds::heldByAll();
}

// A budget of 16 MB (15 MB for large requests) of which a first request was admitted with
// 12 MB, the reserve and the wait's bound of these settings.
struct HeldBudget {
    HeldBudget(const std::string& reserve, const std::string& waitSeconds)
        : parameters("(DataServer (STRING InflateBudgetBytes 16000000) (STRING RequestShareBytes 16000000) "
                     "(STRING LoginReserveBytes " + reserve + ") (STRING BudgetWaitSeconds " + waitSeconds + "))") {
        EXPECT_TRUE(first.admit(12000000, nullptr));
    }
    hubtest::CurrentParameters parameters;
    hubcore::RequestBounds first{true};
};

// A turn is waited for at most BudgetWaitSeconds, and not once the caller stops: the request
// is then refused for the budget with nothing more taken, and what it held before (its text,
// 2 MB) goes back as it ends, without waiting for a trim.
TEST(RequestBounds, ATurnIsWaitedForWithinItsBound) {
    const HeldBudget budget("0", "1");
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "waited");
        const uint64_t trims = hubcore::trimsEnded();
        {
            hubcore::RequestBounds other(true);
            other.charge(2000000);
            EXPECT_FALSE(other.admit(10000000, [&] { return !stopped; }));
            EXPECT_EQ(other.refusal(),
                      "Request too large: the server is reading as much as it may at once (DataServer.InflateBudgetBytes)");
            EXPECT_EQ(other.held(), 2000000u);
            EXPECT_EQ(hubcore::RequestBounds::heldByAll(), 14000000u);
            EXPECT_EQ(hubcore::RequestBounds::waitingForTurn(), 0);
        }
        EXPECT_EQ(hubcore::RequestBounds::heldByAll(), 12000000u);
        EXPECT_EQ(hubcore::trimsEnded(), trims);
    }
}

// A request within its share is taken on an empty budget whatever the settings: with the
// share at the whole budget of 16 MB (above the 15 MB a turn takes with others in it), a
// lone request asking 15.5 MB is taken at once, and one of 2 MB behind it waits only its
// turn: until the first ends.
TEST(RequestBounds, ARequestWithinItsShareIsTakenOnAnEmptyBudget) {
    hubtest::CurrentParameters parameters(
        "(DataServer (STRING InflateBudgetBytes 16000000) (STRING RequestShareBytes 16000000) "
        "(STRING LoginReserveBytes 0) (STRING BudgetWaitSeconds 20))");
    auto lone = std::make_unique<hubcore::RequestBounds>(true, "a");
    ASSERT_TRUE(lone->admit(15500000, nullptr)) << lone->refusal();
    EXPECT_EQ(hubcore::RequestBounds::heldByAll(), 15500000u);
    std::atomic<bool> admitted{false};
    std::thread behind([&] {
        hubcore::RequestBounds bounds(true, "b");
        EXPECT_TRUE(bounds.admit(2000000, nullptr)) << bounds.refusal();
        admitted = true;
    });
    ASSERT_TRUE(tvtest::eventually([] { return hubcore::RequestBounds::waitingForTurn() == 1; }, 60000));
    EXPECT_FALSE(admitted);
    lone.reset();
    behind.join();
    EXPECT_TRUE(admitted);
    EXPECT_TRUE(tvtest::eventually([] { return hubcore::RequestBounds::heldByAll() == 0; }))
        << hubcore::RequestBounds::heldByAll();
}

// Waiters of the bounds given, each asking `bytes` in turn behind a first request holding
// 12 MB of a budget of 16 MB (so that one waiter at a time is taken): in the order they
// were taken once the first ends.
std::vector<std::string> turnOrder(const std::vector<std::string>& users, uint64_t bytes) {
    hubtest::CurrentParameters parameters(
        "(DataServer (STRING InflateBudgetBytes 16000000) (STRING RequestShareBytes 16000000) "
        "(STRING LoginReserveBytes 0) (STRING BudgetWaitSeconds 120))");
    auto first = std::make_unique<hubcore::RequestBounds>(true, users.front());
    EXPECT_TRUE(first->admit(12000000, nullptr));
    std::mutex lock;
    std::vector<std::string> order;
    std::vector<std::thread> waiters;
    for (size_t i = 0; i < users.size(); ++i) {
        waiters.emplace_back([&, i] {
            hubcore::RequestBounds bounds(true, users[i]);
            EXPECT_TRUE(bounds.admit(bytes, nullptr)) << bounds.refusal();
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(users[i] + std::to_string(i));
        });
        // Each in its place before the next comes.
        EXPECT_TRUE(tvtest::eventually(
            [&] { return hubcore::RequestBounds::waitingForTurn() == static_cast<int>(i) + 1; }, 60000));
    }
    first.reset();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_TRUE(tvtest::eventually([] { return hubcore::RequestBounds::heldByAll() == 0; }));
    return order;
}

// The turns go round the users that have a large request waiting, first come within a
// user: one user's four requests waiting before another user's one leave it the second
// turn, not the fifth; requests of connections that have not logged in take theirs alone.
TEST(RequestBounds, TheTurnsGoRoundTheUsers) {
    EXPECT_EQ(turnOrder({"x", "x", "x", "x", "y"}, 8000000), (std::vector<std::string>{"x0", "y4", "x1", "x2", "x3"}));
    EXPECT_EQ(turnOrder({"x", "x", "y", "y", "x"}, 8000000), (std::vector<std::string>{"x0", "y2", "x1", "y3", "x4"}));
}

// A user whose admitted frame is still arriving gets no other turn until it is whole: its
// next large frame waits (the budget holding plenty), while another user's is taken; once
// the first has arrived, the next is taken. What a frame of that length may hold is
// admitted before any of it is read, and the request gives back what its text shows it does
// not need.
TEST(RequestBounds, AUsersFrameStillArrivingHoldsOnlyThatUsersTurns) {
    hubtest::CurrentParameters parameters(
        "(DataServer (STRING InflateBudgetBytes 200000000) (STRING RequestShareBytes 20000000) "
        "(STRING LoginReserveBytes 0) (STRING BudgetWaitSeconds 120))");
    auto arriving = std::make_unique<hubcore::RequestBounds>(true, "x");
    ASSERT_TRUE(arriving->admitFrame(false, 3000000, nullptr));
    EXPECT_EQ(hubcore::RequestBounds::heldByAll(), arriving->frameEstimate(false, 3000000));
    EXPECT_EQ(arriving->frameEstimate(false, 3000000), 20000000u);  // at most the share
    std::atomic<bool> next{false};
    std::thread same([&] {
        hubcore::RequestBounds bounds(true, "x");
        EXPECT_TRUE(bounds.admitFrame(true, 100000, nullptr));
        next = true;
        bounds.arrived();
    });
    ASSERT_TRUE(tvtest::eventually([] { return hubcore::RequestBounds::waitingForTurn() == 1; }, 60000));
    {
        hubcore::RequestBounds other(true, "y");
        EXPECT_TRUE(other.admitFrame(false, 3000000, nullptr));
        other.arrived();
    }
    EXPECT_FALSE(next);
    arriving->arrived();
    same.join();
    EXPECT_TRUE(next);
    // Its text shows it needs 5 MB: the rest goes back.
    ASSERT_TRUE(arriving->admit(5000000, nullptr));
    EXPECT_LE(hubcore::RequestBounds::heldByAll(), 5000000u + 65536);
    arriving.reset();
    EXPECT_TRUE(tvtest::eventually([] { return hubcore::RequestBounds::heldByAll() == 0; }))
        << hubcore::RequestBounds::heldByAll();
}

// A large request of a connection that has not logged in, past the reserve, is refused at
// once (long before its wait's bound) rather than keep the requests behind it from their
// turn.
TEST(RequestBounds, ARequestPastTheReserveIsRefusedWithoutWaitingItsTurn) {
    const HeldBudget budget("12000000", "600");
    std::atomic<bool> done{false};
    std::atomic<bool> giveUp{false};
    std::thread anonymous([&] {
        hubcore::RequestBounds other(false);
        EXPECT_FALSE(other.admit(8000000, [&] { return !giveUp; }));
        EXPECT_EQ(other.refusal(),
                  "Request too large: the server is reading as much as it may at once for connections that have not "
                  "logged in (DataServer.LoginReserveBytes)");
        done = true;
    });
    EXPECT_TRUE(tvtest::eventually([&] { return done.load(); }, 60000));
    giveUp = true;
    anonymous.join();
    EXPECT_EQ(hubcore::RequestBounds::heldByAll(), 12000000u);
}

// What a request is expected to hold is at least what its tree holds once read, and for
// many small nodes not more than twice that, for XML and parenthesised texts of every kind
// of node.
TEST(RequestBounds, ATextsExpectedTreeHoldsAtLeastItsTree) {
    const auto repeat = [](const std::string& part, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += part;
        return text;
    };
    const std::string deep = repeat("<X>", 999) + repeat("</X>", 999);
    const struct {
        std::string text;
        bool tight;  // many small nodes
    } cases[] = {
        {"<QUERY Type=\"ADMIN\">" + repeat("<X/>", 30000) + "</QUERY>", true},
        {"<QUERY Type=\"ADMIN\">" + repeat(deep, 20) + "</QUERY>", true},
        {"<QUERY Type=\"ADMIN\">" + repeat("<X a=\"1\" bb=\"22\"/>", 10000) + "</QUERY>", true},
        {"<QUERY Type=\"ADMIN\">" + repeat("<X/>text", 10000) + "</QUERY>", true},
        {"<QUERY Type=\"ADMIN\"><X><![CDATA[" + std::string(100000, 'c') + "]]></X></QUERY>", false},
        {"<QUERY Type=\"ADMIN\" Pad=\"" + std::string(100000, 'v') + "\"/>", false},
        {"<QUERY Type=\"ADMIN\"><!--" + std::string(100000, '<') + "--></QUERY>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        std::unique_ptr<CvXMLElement> tree(CvXMLio::elementFromString(c.text.c_str()));
        ASSERT_TRUE(tree);
        const uint64_t held = hubcore::treeBytes(*tree);
        const uint64_t expected = hubcore::expectedTreeBytes(c.text);
        EXPECT_GE(expected, held);
        if (c.tight) {
            EXPECT_LE(expected, 2 * held);
        }
    }
    // A parenthesised request: an entry for each bracket, a value for each word.
    const std::string ffe = "(SYSTEM q" + repeat(" (X a b)", 1000) + ")";
    EXPECT_GE(hubcore::expectedTreeBytes(ffe),
              1001 * hubcore::elementBytes(0) + 3001 * hubcore::attributeBytes(0, 0));
    EXPECT_EQ(hubcore::expectedTreeBytes(""), 0u);
    EXPECT_EQ(hubcore::expectedTreeBytes("<"), hubcore::elementBytes(0) + 1);
}

}  // namespace
