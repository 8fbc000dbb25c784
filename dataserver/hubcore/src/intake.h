// Helpers of the request intake, open to the tests and the fuzz target.
#pragma once

#include <string>
#include <vector>

#include "kitext/exception.h"
#include "kitext/rwestring.h"

namespace hubcore {

// Blank, tab, line end, carriage return, vertical tab, form feed.
bool isBlank(char c);
// The values of a free-text directive line (after "SET_VALUE " or "ID "): blank-separated,
// a value opening with a double quote runs to the first quote after a non-backslash, and
// escaped quotes inside it become plain.
void splitDirectiveValues(const std::string& line, std::vector<std::string>& out);
// "RemoteTimeout" in seconds: a negative or non-numeric value (and none) gives 3600.
int remoteTimeoutSeconds(const RWEString& text);
// Whether "host:port" is one of the comma- or blank-separated peers.
bool peerAllowed(const RWEString& peers, const RWEString& host, const RWEString& port);

}  // namespace hubcore
