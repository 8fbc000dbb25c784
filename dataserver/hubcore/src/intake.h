// Helpers of the request intake, open to the tests and the fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "kitext/rwestring.h"

class DataServerContext;

namespace hubcore {

// Blank, tab, line end, carriage return, vertical tab, form feed.
bool isBlank(char c);
// The values of a free-text directive line (after "SET_VALUE " or "ID "): blank-separated,
// a value opening with a double quote runs to the first quote after a non-backslash, and
// escaped quotes inside it become plain.
void splitDirectiveValues(const std::string& line, std::vector<std::string>& out);
// The same, taking at most `most` values: false when the line holds more.
bool splitDirectiveValues(const std::string& line, std::vector<std::string>& out, size_t most);

// The bounds of one request while it is read, from the "DataServer." settings of the
// moment, and its share of the budget of all the requests being read at once:
//   MaxRequestNodes (700,000): elements, attributes and texts of an XML request; entries
//     and values of a parenthesised one; directive lines and values of a free-text one;
//   MaxRequestBytes (64 MiB): a frame, an inflated text, the lines of a free-text request;
//   QueryListLimit (1,000): the items of a query list, counted as they are read;
//   FreeTextSeconds (60): from a free-text request's first line to its SEND_DATA;
//   InflateBudgetBytes (1 GiB): the texts and trees of all requests being read at once.
// The share is given back when the object goes, once the request's tree is built.
class RequestBounds {
  public:
    RequestBounds();
    ~RequestBounds();
    RequestBounds(const RequestBounds&) = delete;
    RequestBounds& operator=(const RequestBounds&) = delete;

    long nodeLimit() const { return _nodeLimit; }
    uint64_t maxBytes() const { return _maxBytes; }
    long listLimit() const { return _listLimit; }
    int freeTextSeconds() const { return _freeTextSeconds; }

    // Counts n more nodes; refused past the node limit.
    void countNodes(long n);
    long nodesLeft() const { return _nodes < _nodeLimit ? _nodeLimit - _nodes : 0; }
    // Counts what the request holds, in bytes; refused when the budget has no more.
    void charge(uint64_t bytes);
    // Takes up to `most` bytes of the budget at once (for a text to be inflated); 0 when
    // none is left.
    uint64_t reserve(uint64_t most);
    // Gives back what was taken beyond what is charged.
    void settle();
    // What is no longer held (a free-text line once it has been read into the request).
    void release(uint64_t bytes);
    // What all requests being read hold of the budget at this moment (for the tests).
    static uint64_t heldByAll();

  private:
    const long _nodeLimit;
    const uint64_t _maxBytes;
    const long _listLimit;
    const int _freeTextSeconds;
    const uint64_t _budget;
    long _nodes = 0;
    uint64_t _granted = 0;
    uint64_t _used = 0;
};

// The time bounds of reading, from the "DataServer." settings of the moment:
//   FrameSeconds (60): from a frame's first byte to its last;
//   IdleSeconds (30): for a connection that has not logged in, from its start (or its
//     last answer) to the first frame of its next request, whole.
int frameSeconds();
int idleSeconds();
// Whether a user has logged in on the connection of the context.
bool loggedIn(DataServerContext& context);

// The refusals of the bounds.
std::string tooManyNodes(long limit);
std::string tooManyNodes(const std::string& parserMessage);
std::string budgetExhausted();
std::string tooLongList(long limit);
std::string tooSlowFrame(int seconds);
std::string tooSlowIdle(int seconds);
std::string tooSlowFreeText(int seconds);
// "RemoteTimeout" in seconds: a negative or non-numeric value (and none) gives 3600.
int remoteTimeoutSeconds(const RWEString& text);
// Whether "host:port" is one of the comma- or blank-separated peers.
bool peerAllowed(const RWEString& peers, const RWEString& host, const RWEString& port);

}  // namespace hubcore
