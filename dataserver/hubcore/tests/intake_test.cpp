// The request intake's helpers: free-text directive values, the forwarding time-out, the
// list of peers a request may be forwarded to, and the bounds of a request's share of the
// budget of all requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
