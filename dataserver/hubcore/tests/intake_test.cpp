// The request intake's helpers: free-text directive values, the forwarding time-out, the
// list of peers a request may be forwarded to, and the bounds of a request's share of the
// budget of all requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubtest.h"
#include "intake.h"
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

}  // namespace
