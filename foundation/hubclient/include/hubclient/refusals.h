// The data server's answers to a connection it has no place for, as its clients read them:
// the server sends these texts, and a client (cvpm's probe) tells a busy server from any
// other refusal by them.
#pragma once

#include <string_view>

namespace hubclient {

// Every connection place taken (DataServer.MaxConnections).
inline constexpr std::string_view kTooManyConnections = "Connection refused - too many connections";
// Every place of the connections not logged in taken, none may give way.
inline constexpr std::string_view kTooManyNotLoggedIn =
    "Connection refused - too many connections not logged in (DataServer.MaxAnonymousConnections)";
// The newcomer's peer holds its share of those places, none of its own may give way.
inline constexpr std::string_view kTooManyNotLoggedInFromPeer =
    "Connection refused - too many connections not logged in from this peer (DataServer.MaxAnonymousConnections)";
// A connection not logged in, closed to make room for a newcomer.
inline constexpr std::string_view kClosedForNewcomer =
    "Connection closed - too many connections not logged in (DataServer.MaxAnonymousConnections)";

// Whether an error answer's message is one of the refusals for want of a place.
inline bool isPlaceRefusal(std::string_view message) {
    for (std::string_view place : {kTooManyConnections, kTooManyNotLoggedIn, kTooManyNotLoggedInFromPeer,
                                   kClosedForNewcomer})
        if (message == place) return true;
    return false;
}

}  // namespace hubclient
