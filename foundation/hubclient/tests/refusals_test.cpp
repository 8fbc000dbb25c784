// The refusals for want of a place, as a client tells them from any other refusal: the
// server's own texts, each whole.
#include "hubclient/refusals.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlaceRefusals, TheServersTextsForWantOfAPlaceAndNoOther) {
    const struct {
        std::string message;
        bool place;
    } cases[] = {
        {std::string(hubclient::kTooManyConnections), true},
        {std::string(hubclient::kTooManyNotLoggedIn), true},
        {std::string(hubclient::kTooManyNotLoggedInFromPeer), true},
        {std::string(hubclient::kClosedForNewcomer), true},
        {"Connection refused - too many connections not logged in from this peer "
         "(DataServer.MaxAnonymousConnections)",
         true},
        {"Login Failed", false},
        {"", false},
        {"Connection refused", false},
        {"Request too slow: not logged in within 30 seconds of connecting (DataServer.IdleSeconds)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hubclient::isPlaceRefusal(c.message), c.place) << c.message;
}

}  // namespace
