// The request intake's helpers: free-text directive values, the forwarding time-out and the
// list of peers a request may be forwarded to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake.h"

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

}  // namespace
