// Helpers of the request intake, open to the tests and the fuzz target.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domtree/xmlparser.h"
#include "kitext/exception.h"
#include "kitext/rwestring.h"

class CvXMLElement;
class DataServerContext;

namespace hubcore {

// Blank, tab, line end, carriage return, vertical tab, form feed.
bool isBlank(char c);
// The values of a free-text directive line (after "SET_VALUE " or "ID "): blank-separated,
// a value opening with a double quote runs to the first quote after a non-backslash, and
// escaped quotes inside it become plain.
void splitDirectiveValues(std::string_view line, std::vector<std::string>& out);
// The same, taking at most `most` values: false when the line holds more.
bool splitDirectiveValues(std::string_view line, std::vector<std::string>& out, size_t most);
// The same, each value given to `each` as it is split off.
bool forEachDirectiveValue(std::string_view line, size_t most, const std::function<void(std::string&&)>& each);

// The bounds of one request while it is read and run, from the "DataServer." settings of
// the moment, and its share of the budget of all the requests of the moment:
//   MaxRequestNodes (700,000): elements, attributes and texts of an XML request; entries
//     and values of a parenthesised one; directive lines and values of a free-text one;
//   MaxRequestBytes (64 MiB): a frame, an inflated text, the lines of a free-text request;
//   LoginRequestBytes (8 KiB): the same for a connection that has not logged in where
//     logins need a password (ample for a log-in); a longer frame of it is refused at
//     its header;
//   QueryListLimit (1,000): the items of a query list, counted as they are read;
//   FreeTextSeconds (60): from a free-text request's first line to its SEND_DATA;
//   InflateBudgetBytes (1 GiB): what all the requests of the moment hold while they are
//     read and run: their texts, what the readers hold, their trees and the copies made
//     of them to run them;
//   RequestShareBytes (256 MiB): what one request, and so one connection, holds of it;
//   LoginReserveBytes (a quarter of the budget): the part of the budget that requests of
//     connections which have not logged in do not take, beyond a first 64 KiB each (what
//     a log-in needs);
//   BudgetWaitSeconds (30): the longest a large request waits its turn for the budget.
// What the request holds is counted as it is made and given back as it is freed; all of
// it goes back with the object. The XML reader counts its own allocations through it.
// A large request is admitted whole before any of it is taken: once its frame's header has
// come, it waits its turn until the budget holds all it may hold (its text, its inflation
// and its tree, from its length), and keeps that until it ends (less what its text shows it
// does not need), so that a request begun is not refused half-read for what others hold.
// The turns go round the users with a large request waiting, first come within a user.
class RequestBounds : public CvXMLParserMeter {
  public:
    // For a request of a connection that has logged in as `user`, or of one that has not
    // (each such request takes its turns alone).
    explicit RequestBounds(bool loggedIn = false, const std::string& user = std::string());
    ~RequestBounds() override;
    RequestBounds(const RequestBounds&) = delete;
    RequestBounds& operator=(const RequestBounds&) = delete;

    long nodeLimit() const { return _nodeLimit; }
    // Whether the request's connection had logged in when the request began.
    bool loggedIn() const { return _loggedIn; }
    uint64_t maxBytes() const { return _maxBytes; }
    // Whether maxBytes is the limit of a connection that has not logged in
    // (LoginRequestBytes), and the setting that maxBytes comes from.
    bool beforeLogin() const { return _beforeLogin; }
    const char* maxBytesSetting() const;
    long listLimit() const { return _listLimit; }
    int freeTextSeconds() const { return _freeTextSeconds; }
    uint64_t share() const { return _share; }

    // Counts n more nodes; refused past the node limit.
    void countNodes(long n);
    long nodesLeft() const { return _nodes < _nodeLimit ? _nodeLimit - _nodes : 0; }
    // Counts `bytes` more held by the request: refused (CvException naming the setting)
    // when the request would hold more than its share or the budget has not got them;
    // a refused count takes nothing.
    void charge(uint64_t bytes);
    // The same, the bytes held by the hold returned (given back when it goes), or added
    // to `held`.
    CvHeldBytes hold(uint64_t bytes);
    void hold(CvHeldBytes& held, uint64_t bytes);
    // The same without the exception: false, and refusal() says why.
    bool take(size_t bytes) override;
    // Waits its turn (at most BudgetWaitSeconds, while `goOn` holds) until the budget
    // holds `bytes` for the request (at most its share), and keeps them for it until it
    // ends; a request expected to hold less than 1 MiB takes its pieces as it goes, without
    // a turn. False, with nothing more taken, when the wait ended first (refusal() says why).
    // A request admitted with more keeps `bytes` of it and gives the rest back at once. One
    // that no turn's room holds (a share above fifteen sixteenths of the budget) is taken
    // once it would be alone in the budget.
    bool admit(uint64_t bytes, const std::function<bool()>& goOn);
    // The same for the first frame of the request, once its header has come: what a text of
    // that length (compressed or not) may hold, read, inflated and made a tree three times
    // over (a compressed one of less than 64 KiB is admitted by a dry inflation before it is
    // inflated instead). The user's other large requests wait until arrived().
    bool admitFrame(bool compressed, uint64_t length, const std::function<bool()>& goOn);
    // The frame admitted by admitFrame is whole, or gone.
    void arrived();
    // What a request whose first frame is of that length may hold (at most its share and
    // what a turn takes beside others).
    uint64_t frameEstimate(bool compressed, uint64_t length) const;
    // What is no longer held.
    void release(uint64_t bytes);
    void give(size_t bytes) override { release(bytes); }
    // Makes what the request holds `bytes`, counting or giving back the difference.
    void holdExactly(uint64_t bytes);
    uint64_t held() const { return _held; }
    // Why the last refused count was refused; empty when none was.
    const std::string& refusal() const { return _refusal; }
    // What all requests hold of the budget at this moment (for the tests).
    static uint64_t heldByAll();
    // How many requests wait their turn at this moment (for the tests).
    static int waitingForTurn();

  private:
    // admit, the user's other large requests waiting until arrived() when `arriving`.
    bool admitWhole(uint64_t bytes, bool arriving, const std::function<bool()>& goOn);
    // Takes `bytes` more of the budget; false when it has not got them.
    bool grant(uint64_t bytes);
    // The same without waiting for a trim, within `limit` of the budget.
    bool grantNow(uint64_t bytes, uint64_t limit);
    // Gives `bytes` of what was taken back to the budget.
    void ungrant(uint64_t bytes);

    const long _nodeLimit;
    const bool _beforeLogin;
    const uint64_t _maxBytes;
    const long _listLimit;
    const int _freeTextSeconds;
    const uint64_t _budget;
    const uint64_t _share;
    const uint64_t _reserve;
    const int _waitSeconds;
    const bool _loggedIn;
    const std::string _user;  // whose turns the request takes
    long _nodes = 0;
    bool _framed = false;     // its first frame was announced
    bool _arriving = false;   // its admitted frame is still arriving
    uint64_t _granted = 0;    // taken of the budget
    uint64_t _anonymous = 0;  // of which beyond the first piece of a request not logged in
    uint64_t _admitted = 0;   // kept taken until the request ends
    bool _refusedTurn = false;  // refused before it was read, for the budget
    uint64_t _held = 0;       // held by the request
    uint64_t _peak = 0;       // the most it held
    std::string _refusal;
};

// One request text: the payload of its frame as it was read, or the inflation of a
// compressed one; `counted` holds what it holds of the request's bounds until it is
// cleared or goes.
struct RequestText {
    std::unique_ptr<char[]> payload;
    size_t length = 0;
    std::string inflated;
    CvHeldBytes counted;

    std::string_view text() const {
        return payload ? std::string_view(payload.get(), length) : std::string_view(inflated);
    }
    void clear() {
        payload.reset();
        length = 0;
        std::string().swap(inflated);
        counted.clear();
    }
};

// What the reader counts for the nodes of a request's tree: an element, an attribute, a
// text or CDATA section, each with its strings and its place in its parent's list; and
// their sum over a tree (what a copy of it holds).
uint64_t elementBytes(size_t nameLength);
uint64_t attributeBytes(size_t nameLength, size_t valueLength);
uint64_t textBytes(size_t length);
uint64_t treeBytes(const CvXMLElement& root);
// What the tree of a request text (XML or parenthesised) is expected to hold, from its
// markup: an element for each start tag or opening bracket, an attribute for each equals
// sign or value, a text for each run of characters after a tag, and the text's length for
// their strings.
uint64_t expectedTreeBytes(std::string_view text);
// The most that expectedTreeBytes gives for a text of this length.
uint64_t mostTreeBytes(uint64_t length);

// The time bounds of reading, from the "DataServer." settings of the moment:
//   FrameSeconds (60): from a frame's first byte to its last;
//   IdleSeconds (30): for a connection that has not logged in, from its start (or its
//     last answer) to the first frame of its next request, whole; where logins need a
//     password, from its accept to its first login, renewed by nothing.
int frameSeconds();
int idleSeconds();
// Whether a user has logged in on the connection of the context.
bool loggedIn(DataServerContext& context);

// The refusals of the bounds, each naming its setting.
std::string tooManyNodes(long limit);
std::string tooSlowLogin(int seconds);
std::string closedForNewcomer();
std::string tooManyNodes(long limit, long line);
std::string budgetExhausted();
std::string reserveExhausted();
std::string shareExceeded(uint64_t share);
// `setting`: the one the limit comes from (RequestBounds::maxBytesSetting).
std::string frameTooLarge(long long length, long long limit, const char* setting = "DataServer.MaxRequestBytes");
std::string inflatesTooLarge(uint64_t limit, const char* setting = "DataServer.MaxRequestBytes");
std::string linesTooLarge(uint64_t limit, const char* setting = "DataServer.MaxRequestBytes");
std::string tooLongList(long limit);
// `what` ("SET_VALUE directives", "SET_VALUE and ID lines") past DataServer.MaxSetValues.
std::string tooManySetValues(const char* what, size_t count, long most);
std::string tooSlowFrame(int seconds);
std::string tooSlowIdle(int seconds);
std::string tooSlowFreeText(int seconds);
// "RemoteTimeout" in seconds: a negative or non-numeric value (and none) gives 3600.
int remoteTimeoutSeconds(const RWEString& text);
// Whether "host:port" is one of the comma- or blank-separated peers.
bool peerAllowed(const RWEString& peers, const RWEString& host, const RWEString& port);

}  // namespace hubcore
