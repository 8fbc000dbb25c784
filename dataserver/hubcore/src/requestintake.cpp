// The request side of a connection: waiting for and reading frames, the three request
// forms made XML, dispatch to forwarding, query lists or the templates of one request,
// and the context check.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

#include "dbext/bulkinserter.h"
#include "domtree/loggedxml.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/refusals.h"
#include "hubcore/connectioncontextitem.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/dsuser.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/queryexecutor.h"
#include "hubcore/remotequery.h"
#include "hubcore/resultstreamer.h"
#include "hubcore/serverstream.h"
#include "hubcore/servicestate.h"
#include "hubcore/userquery.h"
#include "hubtrace.h"
#include "intake.h"
#include "kit/collectable.h"
#include "kit/exceptions.h"
#include "kit/leadingnumber.h"
#include "kit/thread.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "memorytrim.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sockipc/socket.h"
#include "sysutil/formfile.h"
#include "sysutil/timeval.h"
#include "templstore/querystore.h"
#include "templstore/querytemplate.h"

namespace {

hubcore::TraceLevel& inputTrace() {
    static hubcore::TraceLevel level("Trace.Input");
    return level;
}
int inputLevel() {
    return std::max(inputTrace().level(), hubcore::dataServerTrace().level());
}
hubcore::TraceLevel& timeTrace() {
    static hubcore::TraceLevel level("Trace.DataServerTime");
    return level;
}
hubcore::TraceLevel& plainTimeTrace() {
    static hubcore::TraceLevel level(TraceParameters{"Trace.Time"});
    return level;
}
bool timeOn() {
    return timeTrace().level() != 0 || plainTimeTrace().level() != 0;
}
hubcore::TraceLevel& checkContextTrace() {
    static hubcore::TraceLevel level("Trace.CheckContext");
    return level;
}
bool contextTraceOn() {
    return checkContextTrace().level() != 0 || hubcore::dataServerTrace().on();
}

std::string seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5lf", value);
    return text;
}

RWEString currentText(const char* name) {
    RWEString text;
    if (GlobalCurrentConfig) GlobalCurrentConfig->parameterValueAsString(name, text, nullptr);
    return text;
}

// A byte count of the current set ("DataServer." settings): a whole number above 0 and
// nothing after it but blanks, else `fallback` (a text such as "64M" or one beyond the
// 64-bit range is not taken for a smaller number).
uint64_t currentBytes(const char* name, uint64_t fallback, long long least = 1) {
    const RWEString text = currentText(name);
    if (text.isNull()) return fallback;
    const RWLeadingInteger n = rwLeadingInteger(text.data(), least, LLONG_MAX);
    if (!n.valid()) return fallback;
    for (const char* rest = text.data() + n.length; *rest; ++rest)
        if (!hubcore::isBlank(*rest)) return fallback;
    return static_cast<uint64_t>(n.value);
}

// What the requests of the moment hold of the budget, server-wide: all of them, and the
// requests of connections that have not logged in beyond their first piece.
std::atomic<uint64_t> heldByAllRequests{0};
std::atomic<uint64_t> heldAnonymously{0};

// The budget is taken in pieces of up to this size.
constexpr uint64_t budgetPiece = uint64_t{64} << 10;
// A request expected to hold this much or more waits its turn for all of it; a
// sixteenth of the budget is left to smaller requests and to pieces beyond an estimate.
constexpr uint64_t admittedFrom = uint64_t{1} << 20;
constexpr uint64_t smallRoomShare = 16;
// The most that zlib's deflate inflates to, for each byte of its stream.
constexpr uint64_t inflateRatio = 1032;
// zlib's state and its window, and the piece inflated at a time.
constexpr uint64_t inflaterBytes = uint64_t{48} << 10;
constexpr size_t inflatePiece = size_t{64} << 10;
// What a request of a connection that has not logged in may take of the reserve: a log-in.
constexpr uint64_t anonymousFloor = uint64_t{64} << 10;
// A request that held more than an arena keeps free at its end (the allocator policy's
// threshold) leaves the memory it freed to the next trim, and the budget counts it till then.
constexpr uint64_t trimAfter = uint64_t{1} << 20;
// The most of a failure's text that its error answer quotes.
constexpr size_t quotedFailureBytes = size_t{64} << 10;

// "DataServer.MaxRequestBytes": the most of a frame, an inflated text, a free-text
// request's lines; "DataServer.LoginRequestBytes": the same before a login, where logins
// need a password.
uint64_t requestBytes() {
    return std::min<uint64_t>(currentBytes("DataServer.MaxRequestBytes", uint64_t{64} << 20), INT_MAX);
}
uint64_t loginRequestBytes() {
    return std::min<uint64_t>(currentBytes("DataServer.LoginRequestBytes", uint64_t{8} << 10), INT_MAX);
}

// Adds `bytes` to `counter` when the sum stays within `limit`.
bool addWithin(std::atomic<uint64_t>& counter, uint64_t bytes, uint64_t limit) {
    uint64_t now = counter.load();
    do {
        if (now > limit || bytes > limit - now) return false;
    } while (!counter.compare_exchange_weak(now, now + bytes));
    return true;
}

// Large requests waiting for the budget to hold the whole of what they are expected to
// hold. The turns go round the users that have a request waiting, one at a time each and
// first come within a user, and only the request whose turn it is asks the budget: requests
// begun are finished, the others follow in turn, and a user's many connections hold one
// place in the round. A user whose admitted frame is still arriving gets no other turn
// until it is whole.
class Turns {
  public:
    enum class Take { Taken, Wait, Refused };

    // Calls `take` whenever it is the caller's turn, until it answers other than Wait, or
    // `until` passes or `goOn` turns false; whether it answered Taken. Taken with
    // `arriving`: the user's frame is arriving until arrived(user).
    bool wait(const std::string& user, bool arriving, std::chrono::steady_clock::time_point until,
              const std::function<Take()>& take, const std::function<bool()>& goOn) {
        std::unique_lock<std::mutex> lock(_mutex);
        const uint64_t mine = _next++;
        _waiting.push_back({mine, user});
        if (std::find(_round.begin(), _round.end(), user) == _round.end()) _round.push_back(user);
        ++_count;
        settle();
        bool taken = false;
        for (;;) {
            if (_first == mine) {
                const Take answer = take();
                taken = answer == Take::Taken;
                if (answer != Take::Wait) break;
                // What the arenas keep for the trim comes back at once.
                hubcore::trimSoon();
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= until || (goOn && !goOn())) break;
            // Woken when the budget gets something back; looked at again at least this often
            // (a wake-up may come between the look and the wait).
            _wake.wait_until(lock, std::min(until, now + std::chrono::milliseconds(50)));
        }
        _waiting.erase(std::find_if(_waiting.begin(), _waiting.end(), [mine](const Waiter& w) { return w.id == mine; }));
        // A user served goes to the end of the round; one with nothing left waiting leaves it.
        if (taken || !waits(user)) _round.erase(std::find(_round.begin(), _round.end(), user));
        if (taken && waits(user)) _round.push_back(user);
        if (taken && arriving) ++_arriving[user];
        --_count;
        settle();
        lock.unlock();
        _wake.notify_all();  // the next one's turn
        return taken;
    }

    // The user's admitted frame is whole (or gone).
    void arrived(const std::string& user) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto at = _arriving.find(user);
            if (at != _arriving.end() && --at->second == 0) _arriving.erase(at);
            settle();
        }
        _wake.notify_all();
    }

    // Called when the budget got something back.
    void given() {
        if (_count.load() > 0) _wake.notify_all();
    }

    int waiting() const { return _count.load(); }

  private:
    struct Waiter {
        uint64_t id;
        std::string user;
    };
    bool waits(const std::string& user) const {
        return std::any_of(_waiting.begin(), _waiting.end(), [&](const Waiter& w) { return w.user == user; });
    }
    // Whose turn it is: the first waiter of the first user in the round whose frame is not
    // arriving; none when every such user's is.
    void settle() {
        _first = UINT64_MAX;
        for (const std::string& user : _round) {
            if (_arriving.count(user)) continue;
            const auto at = std::find_if(_waiting.begin(), _waiting.end(), [&](const Waiter& w) { return w.user == user; });
            if (at != _waiting.end()) {
                _first = at->id;
                return;
            }
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Waiter> _waiting;             // first come first
    std::deque<std::string> _round;          // the users waiting, in the order of their turns
    std::map<std::string, int> _arriving;    // users with an admitted frame still arriving
    uint64_t _first = UINT64_MAX;            // whose turn it is
    uint64_t _next = 0;
    std::atomic<int> _count{0};
};

Turns& turns() {
    static Turns* const one = new Turns;  // connection threads may wait while the process exits
    return *one;
}

// What the arenas kept of large requests until a trim gave it back to the system.
void giveBackKept(uint64_t bytes) {
    heldByAllRequests.fetch_sub(bytes);
    turns().given();
}

uint64_t blockBytes(size_t size) {
    return CvXMLParser::blockBytes(size);
}
// A node's place in its parent's list: the list grows to twice its length, and the old
// room is held while it moves.
constexpr uint64_t listPlace = 3 * sizeof(void*);

// What the entries and values of the parenthesised and free-text forms hold: an entry of
// `size` bytes with room for `values` values and `entries` entries made at once.
uint64_t entryBytes(size_t size, size_t values, size_t entries, size_t nameRoom) {
    return blockBytes(size) + (values ? blockBytes(values * sizeof(void*)) : 0) +
           (entries ? blockBytes(entries * sizeof(void*)) : 0) + listPlace + CvXMLParser::heapBytes(nameRoom);
}
uint64_t valueBytes(size_t room) {
    return blockBytes(sizeof(RWCollectableString)) + listPlace + CvXMLParser::heapBytes(room);
}

// Whether the rules of the entry (of each item of a query list) may carry sub-entries over
// as text.
bool writesText(FormFileEntry& top) {
    if (top.name() != "QUERYLIST") {
        QueryController* controller = QueryControllerManager::getInstance().controllerForQuery(top);
        return controller && controller->translationWritesText(top);
    }
    for (int i = 0; i < top.numberOfNodes(); ++i)
        if (writesText(*top.entry(i))) return true;
    return false;
}

// What translating an entry to XML may hold at most, whatever its rules: an element for
// each entry and an attribute for each value; the values of one entry joined (grown to
// twice their length, and copied once); and, with rules that carry sub-entries over as
// text, their written form (each line indented by its depth, each value quoted and
// escaped), grown and copied as it is written: at most five times its length.
uint64_t translationBytes(const FormFileEntry& top, bool writesText) {
    uint64_t nodes = 0;
    uint64_t joined = 0;
    uint64_t written = 0;
    std::vector<std::pair<const FormFileEntry*, uint64_t>> open{{&top, 0}};
    while (!open.empty()) {
        const auto [entry, depth] = open.back();
        open.pop_back();
        const size_t name = entry->name().length();
        nodes += hubcore::elementBytes(name);
        // A line's indent, its closing indent, the name quoted and escaped, brackets and ends.
        written += 4 * depth + 2 * name + 6;
        uint64_t values = 0;
        for (int i = 0; i < entry->numberOfStrings(); ++i) {
            const size_t length = entry->string(i).length();
            nodes += hubcore::attributeBytes(0, length);
            values += length + 1;
            written += 2 * length + 3;
        }
        joined = std::max(joined, values);
        for (int i = 0; i < entry->numberOfNodes(); ++i) open.emplace_back(entry->entry(i), depth + 1);
    }
    return nodes + 3 * joined + (writesText ? 5 * written : 0);
}

// Inflates a compressed request piece by piece, at most "DataServer.MaxRequestBytes" of it,
// giving each piece to `each`; zlib's state and the piece are counted against the request's
// bounds.
void inflatePieces(const char* data, unsigned length, hubcore::RequestBounds& bounds,
                   const std::function<void(const char*, size_t)>& each) {
    const uint64_t limit = bounds.maxBytes();
    const CvHeldBytes inflater = bounds.hold(inflaterBytes + inflatePiece);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw CvException("ZLIB decompression failure");
    struct End {
        z_stream& zs;
        ~End() { inflateEnd(&zs); }
    } end{zs};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = length;
    std::vector<char> out(inflatePiece);
    uint64_t total = 0;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = out.size() - zs.avail_out;
        if (total + produced > limit) throw CvException(hubcore::inflatesTooLarge(limit, bounds.maxBytesSetting()));
        total += produced;
        each(out.data(), produced);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) throw CvException("ZLIB decompression failure");
    }
}

// Inflates a compressed request: the text's room is counted against the request's bounds
// before it grows (the old room is held while the text moves).
std::string inflateRequest(const char* data, unsigned length, hubcore::RequestBounds& bounds,
                           CvHeldBytes& counted) {
    const uint64_t limit = bounds.maxBytes();
    CvHeldBytes room(&bounds, 0);
    std::string text;
    inflatePieces(data, length, bounds, [&](const char* piece, size_t produced) {
        if (text.size() + produced > text.capacity()) {
            // At least twice the room, at first four times the compressed text.
            const size_t wanted = std::max({text.size() + produced, 2 * text.capacity(), 4 * size_t{length} + 500});
            const size_t grown = std::min<size_t>(wanted, static_cast<size_t>(limit));
            CvHeldBytes next = bounds.hold(CvXMLParser::heapBytes(grown));
            text.reserve(grown);
            room = std::move(next);  // the old room goes back
        }
        text.append(piece, produced);
    });
    if (CvXMLParser::heapBytes(text.capacity()) > room.bytes())
        bounds.hold(room, CvXMLParser::heapBytes(text.capacity()) - room.bytes());
    counted = std::move(room);
    return text;
}

// A frame's buffer as the request's bounds see it: the first frame of a request that may be
// large waits its turn for the whole request before its payload is read; otherwise what
// arrives (and a piece beyond it) is charged as it comes. A frame the budget refuses is read
// to its end and dropped, and leaves nothing taken.
class FrameShare : public FrameBudget {
  public:
    FrameShare(hubcore::RequestBounds& bounds, std::function<bool()> goOn) : _bounds(bounds), _goOn(std::move(goOn)) {}
    // A large request's whole is admitted before its payload is read.
    bool announce(int type, uint64_t length) override { return _bounds.admitFrame(type == 5, length, _goOn); }
    bool take(uint64_t bytes) override { return _bounds.take(static_cast<size_t>(bytes)); }
    void give(uint64_t bytes) override { _bounds.release(bytes); }

  private:
    hubcore::RequestBounds& _bounds;
    const std::function<bool()> _goOn;
};

// What the tree of a text given in pieces is expected to hold (expectedTreeBytes).
class MarkupCount {
  public:
    void feed(std::string_view piece) {
        if (_tail.empty()) {
            _tail = piece.substr(count(piece, false));
        } else {
            _tail.append(piece);
            _tail.erase(0, count(_tail, false));
        }
    }
    // What the whole text's tree is expected to hold.
    uint64_t bytes() {
        count(_tail, true);
        _tail.clear();
        return _elements * hubcore::elementBytes(0) + _attributes * hubcore::attributeBytes(0, 0) +
               _texts * hubcore::textBytes(0) + _size;
    }

  private:
    // Counts the characters of `text` that have the eight after them ("<![CDATA[") there,
    // or all at the end; how many it counted.
    size_t count(std::string_view text, bool end) {
        const size_t n = end ? text.size() : (text.size() < 8 ? 0 : text.size() - 8);
        for (size_t i = 0; i < n; ++i) {
            const char c = text[i];
            if (_form == Form::Unknown) {
                if (hubcore::isBlank(c)) continue;
                _form = c == '(' ? Form::Entries : Form::Xml;
            }
            if (_form == Form::Entries) {
                // Entries and their values (an entry's name is counted as a value too).
                if (c == '(') ++_elements;
                const bool valueChar = c != '(' && c != ')' && !hubcore::isBlank(c);
                if (valueChar && !_inValue) ++_attributes;
                _inValue = valueChar;
                continue;
            }
            const char next = i + 1 < text.size() ? text[i + 1] : '\0';
            if (c == '<') {
                if (next == '!' && text.compare(i, 9, "<![CDATA[") == 0)
                    ++_texts;
                else if (next != '/' && next != '!' && next != '?')
                    ++_elements;
            } else if (c == '=') {
                ++_attributes;
            } else if (c == '>' && next != '<' && next != '\0') {
                ++_texts;
            }
        }
        _size += n;
        return n;
    }

    enum class Form { Unknown, Entries, Xml };
    Form _form = Form::Unknown;
    bool _inValue = false;
    uint64_t _elements = 0;
    uint64_t _attributes = 0;
    uint64_t _texts = 0;
    uint64_t _size = 0;
    std::string _tail;  // what waits for the characters after it
};

// What reading and running a text of `length` whose tree is expected to hold `tree` holds
// beside the text: the tree three times over (the tree and its copy while the templates are
// made, then the templates' copies while they run), and the reader's room for a long token
// beyond what the tree keeps of it (expat's buffer of it, grown to twice it with the old
// room held while it moves, its copy in expat's pool and the copy handed to the tree).
uint64_t readingBytes(uint64_t length, uint64_t tree) {
    return 3 * tree + 4 * length;
}

// What a compressed request holds while it is inflated and read, from a dry inflation that
// keeps nothing: its text's room (grown to twice the text, the old room held while it moves)
// and zlib's, and the tree its markup makes three times over.
uint64_t inflatedEstimate(const char* data, unsigned length, hubcore::RequestBounds& bounds) {
    MarkupCount count;
    uint64_t size = 0;
    inflatePieces(data, length, bounds, [&](const char* piece, size_t produced) {
        count.feed(std::string_view(piece, produced));
        size += produced;
    });
    return 3 * CvXMLParser::heapBytes(static_cast<size_t>(size)) + inflaterBytes + inflatePiece +
           readingBytes(size, count.bytes());
}

// Whether a user has logged in on the connection of the context, and who.
bool contextUser(DataServerContext& context, std::string& name) {
    DSUser user;
    if (!UserQuery::getContextUser(context, user)) return false;
    name = user.username().str();
    return true;
}

// What the run of a request holds beside its copies (a bulk insert's rows), counted against
// its bounds from the threads that run its items.
class RunMeter : public BulkMeter {
  public:
    explicit RunMeter(hubcore::RequestBounds& bounds) : _bounds(bounds) {}
    void charge(uint64_t bytes) override {
        std::lock_guard<std::mutex> lock(_lock);
        _bounds.charge(bytes);
    }
    void release(uint64_t bytes) override {
        std::lock_guard<std::mutex> lock(_lock);
        _bounds.release(bytes);
    }

  private:
    std::mutex _lock;
    hubcore::RequestBounds& _bounds;
};

// The parser of XML requests, within the bounds of the request: the node limit, the
// budget (the parser's own allocations and copies, and each node of the tree counted
// before it is made), the items of a query list, and the SET_VALUE children of each
// element; each refuses the request at the first node past it, before the rest is built.
class RequestReader : public CvXMLio {
  public:
    explicit RequestReader(hubcore::RequestBounds& bounds) : _bounds(bounds) {}

    void startElement(const RWEString& name, const CvNamedValuePairs& attributes) override {
        if (_open.empty()) {
            _list = name == "QUERYLIST";
        } else if (_list && _open.size() == 1 && ++_items > _bounds.listLimit()) {
            throw CvException(hubcore::tooLongList(_bounds.listLimit()));
        }
        uint64_t bytes = hubcore::elementBytes(name.length());
        for (int i = 0; i < attributes.entries(); ++i)
            bytes += hubcore::attributeBytes(attributes.nameAt(i).length(), attributes.valueAt(i).length());
        _bounds.charge(bytes);
        if (name == "SET_VALUE" && !_open.empty() && ++_open.back().setValues > _most)
            DataQuery::checkSetValues(_open.back().setValues);
        CvXMLio::startElement(name, attributes);
        CvXMLElement* made = _open.empty() ? document()->getDocumentElement() : lastElementOf(*_open.back().element);
        _open.push_back({made, 0});
    }
    void endElement(const RWEString& name) override {
        if (!_open.empty()) _open.pop_back();
        CvXMLio::endElement(name);
    }
    void text(const RWEString& text) override {
        _bounds.charge(hubcore::textBytes(text.length()));
        CvXMLio::text(text);
    }
    void CData(const RWEString& text) override {
        // A section that the reader joins to the data before it grows that data.
        uint64_t bytes = hubcore::textBytes(text.length());
        if (!_open.empty())
            if (const CvXMLCharacterData* previous = CvXMLio::joinedBy(*_open.back().element, text))
                bytes += CvXMLParser::heapBytes(2 * (previous->getData().length() + text.length()));
        _bounds.charge(bytes);
        CvXMLio::CData(text);
    }

    // The request's element, which the caller owns; null with `error` set when the text
    // is not well-formed, and refused when it passes a bound.
    CvXMLElement* read(std::string_view text, RWEString& error) {
        document(new CvXMLDocument);
        std::unique_ptr<CvXMLDocument> made(document());
        CvXMLParser::StopReason stopped = CvXMLParser::NotStopped;
        long line = 0;
        {
            CvXMLParser parser(*this, CvXMLParser::ELEMENTS | CvXMLParser::TEXT | CvXMLParser::CDATA, &_bounds);
            parser.nodeLimit(_bounds.nodeLimit());
            if (!parser.parse(text.data(), text.size(), 1)) {
                stopped = parser.stopReason();
                error = parser.errorMessage();
                line = parser.stopLine();
            }
        }
        document(nullptr);
        if (stopped == CvXMLParser::TooManyNodes) throw CvException(hubcore::tooManyNodes(_bounds.nodeLimit(), line));
        if (stopped == CvXMLParser::Refused) throw CvException(_bounds.refusal());
        if (stopped != CvXMLParser::NotStopped) return nullptr;
        CvXMLElement* root = made->getDocumentElement();
        made->setDocumentElement(nullptr);
        if (!root) error = "no element";
        return root;
    }

  private:
    struct Open {
        CvXMLElement* element;
        size_t setValues;  // its SET_VALUE children so far
    };
    static CvXMLElement* lastElementOf(const CvXMLElement& element) {
        return static_cast<CvXMLElement*>(element.getChildNode(element.getChildCount() - 1));
    }

    hubcore::RequestBounds& _bounds;
    const size_t _most = static_cast<size_t>(DataQuery::maxSetValues());
    std::vector<Open> _open;  // the elements being read, outermost first
    bool _list = false;       // the request is a query list
    long _items = 0;          // its items so far
};

// The entry of a parenthesised request: its children are read as entries of this kind.
// Entries and values count against the request's bounds as they are read (what each
// holds, its name and value with the room they were read into), the items of a query
// list against the list limit, and an entry with more SET_VALUE children than the
// directive bound refuses the request at the first one too many, before the rest is read.
class RequestEntry : public FormFileEntry {
  public:
    RequestEntry(size_t most, hubcore::RequestBounds& bounds, bool top)
        : _most(most), _bounds(bounds), _top(top) {
        if (top) {
            _bounds.countNodes(1);
            _bounds.charge(bytes(0));
        }
    }
    using FormFileEntry::newentry;
    FormFileEntry* newentry(std::istream& is) override {
        _bounds.countNodes(1);
        _bounds.charge(bytes(0));
        if (_top && name() == "QUERYLIST" && ++_items > _bounds.listLimit())
            throw CvException(hubcore::tooLongList(_bounds.listLimit()));
        auto* child = new RequestEntry(_most, _bounds, false);
        FormFileEntry::newentry(child, -1);
        child->shallowRead(is);
        child->chargeName();
        if (child->name() == "SET_VALUE" && ++_setValues > _most) DataQuery::checkSetValues(_setValues);
        return child;
    }
    // Counts the entry's name, once it has been read.
    void chargeName() { _bounds.charge(CvXMLParser::heapBytes(name().capacity())); }
    // What an entry of this kind holds, made with room for two values and eight entries.
    static uint64_t bytes(size_t nameRoom) { return entryBytes(sizeof(RequestEntry), 2, 8, nameRoom); }

  protected:
    void readValue(RWCString&& text) override {
        _bounds.countNodes(1);
        _bounds.charge(valueBytes(text.capacity()));
        FormFileEntry::readValue(std::move(text));
    }

  private:
    const size_t _most;
    hubcore::RequestBounds& _bounds;
    const bool _top;
    size_t _setValues = 0;
    long _items = 0;
};

}  // namespace

namespace hubcore {

RequestBounds::RequestBounds(bool loggedIn, const std::string& user)
    : _nodeLimit(static_cast<long>(std::min<uint64_t>(currentBytes("DataServer.MaxRequestNodes", 700000), LONG_MAX))),
      _beforeLogin(!loggedIn && UserQueryController::passwordsRequired() != 0 && loginRequestBytes() < requestBytes()),
      _maxBytes(_beforeLogin ? loginRequestBytes() : requestBytes()),
      _listLimit(QueryParallelExecutor::itemLimit()),
      _freeTextSeconds(static_cast<int>(std::min<uint64_t>(currentBytes("DataServer.FreeTextSeconds", 60), 86400))),
      _budget(currentBytes("DataServer.InflateBudgetBytes", uint64_t{1} << 30)),
      _share(std::min(currentBytes("DataServer.RequestShareBytes", uint64_t{256} << 20), _budget)),
      _reserve(std::min(currentBytes("DataServer.LoginReserveBytes", _budget / 4, 0), _budget)),
      _waitSeconds(static_cast<int>(std::min<uint64_t>(currentBytes("DataServer.BudgetWaitSeconds", 30, 0), 86400))),
      _loggedIn(loggedIn),
      _user(loggedIn && !user.empty() ? "user " + user
                                      : "request " + std::to_string(reinterpret_cast<uintptr_t>(this))) {}

RequestBounds::~RequestBounds() {
    arrived();
    // Memory freed by a request that held much stays with the allocator's arenas until a
    // trim gives it back to the system, on the trimmer's thread rather than this one: what
    // the connection thread's arena keeps stays in the budget of all requests till then
    // (what it held at most, of what it took), the rest goes back now.
    const uint64_t kept =
        _peak >= trimAfter && !_refusedTurn ? hubcore::keepUntilTrim(std::min(_granted, _peak), giveBackKept) : 0;
    ungrant(_granted - kept);
    if (_anonymous > 0) heldAnonymously.fetch_sub(_anonymous);
}

const char* RequestBounds::maxBytesSetting() const {
    return _beforeLogin ? "DataServer.LoginRequestBytes" : "DataServer.MaxRequestBytes";
}

void RequestBounds::countNodes(long n) {
    _nodes += n;
    if (_nodes > _nodeLimit) throw CvException(tooManyNodes(_nodeLimit));
}

bool RequestBounds::grant(uint64_t bytes) {
    // Refused while the budget counts what arenas keep, the request waits for their trim.
    const uint64_t trimsBefore = hubcore::trimsEnded();
    if (grantNow(bytes, _budget)) return true;
    const std::string refusal = _refusal;
    if (refusal == budgetExhausted() && hubcore::awaitTrim(trimsBefore) && grantNow(bytes, _budget)) return true;
    _refusal = refusal;
    return false;
}

bool RequestBounds::grantNow(uint64_t bytes, uint64_t limit) {
    // Beyond its first piece, a request of a connection that has not logged in takes only
    // what the reserve leaves.
    uint64_t anonymous = 0;
    if (!_loggedIn) {
        const uint64_t first = _granted - _anonymous;
        const uint64_t floorLeft = first < anonymousFloor ? anonymousFloor - first : 0;
        anonymous = bytes > floorLeft ? bytes - floorLeft : 0;
        if (anonymous > 0 && !addWithin(heldAnonymously, anonymous, _budget - _reserve)) {
            _refusal = reserveExhausted();
            return false;
        }
    }
    // What the thread's arena keeps of its earlier requests is taken first (counted already).
    const auto fromBudget = [limit](uint64_t rest) {
        return rest == 0 || addWithin(heldByAllRequests, rest, limit);
    };
    if (!hubcore::takeKeptFirst(bytes, fromBudget)) {
        if (anonymous > 0) heldAnonymously.fetch_sub(anonymous);
        _refusal = budgetExhausted();
        return false;
    }
    _granted += bytes;
    _anonymous += anonymous;
    return true;
}

bool RequestBounds::admit(uint64_t bytes, const std::function<bool()>& goOn) {
    return admitWhole(bytes, false, goOn);
}

bool RequestBounds::admitFrame(bool compressed, uint64_t length, const std::function<bool()>& goOn) {
    if (_framed) return true;
    _framed = true;
    // A compressed text of less than a piece is admitted once a dry inflation has shown
    // what it holds, before it is inflated.
    if (compressed && length < budgetPiece) return true;
    const uint64_t bytes = frameEstimate(compressed, length);
    if (bytes < admittedFrom) return true;
    return admitWhole(bytes, true, goOn);
}

uint64_t RequestBounds::frameEstimate(bool compressed, uint64_t length) const {
    // The frame's buffer; a compressed one's inflation (its room grows to twice the text and
    // is held beside the old while it moves) and zlib's own; the most tree a text of that
    // length makes, read and run (readingBytes).
    const uint64_t text = compressed ? std::min(inflateRatio * length, _maxBytes) : length;
    uint64_t bytes = blockBytes(static_cast<size_t>(length) + 1) + readingBytes(text, mostTreeBytes(text));
    if (compressed) bytes += 3 * CvXMLParser::heapBytes(static_cast<size_t>(text)) + inflaterBytes + inflatePiece;
    // At most what a turn takes beside others: what its text shows it needs beyond that is
    // asked for once it is there.
    return std::min({bytes, _share, _budget - _budget / smallRoomShare});
}

void RequestBounds::arrived() {
    if (!_arriving) return;
    _arriving = false;
    turns().arrived(_user);
}

bool RequestBounds::admitWhole(uint64_t bytes, bool arriving, const std::function<bool()>& goOn) {
    bytes = std::min(bytes, _share);
    if (_admitted > 0 && bytes <= _admitted) {
        // Admitted with more than its text shows it needs: the rest goes back.
        _admitted = bytes;
        release(0);
        return true;
    }
    if (bytes < admittedFrom) return true;
    if (bytes > _granted) {
        const uint64_t more = bytes - _granted;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(_waitSeconds);
        const uint64_t room = _budget - _budget / smallRoomShare;
        // A request past the reserve of connections that have not logged in is refused at
        // once: it would keep the others from their turn. One that no turn's room holds is
        // taken once nothing else holds the budget.
        const auto take = [&] {
            if (grantNow(more, room)) return Turns::Take::Taken;
            if (_refusal == reserveExhausted()) return Turns::Take::Refused;
            if (bytes > room && heldByAllRequests.load() == _granted && grantNow(more, _budget))
                return Turns::Take::Taken;
            return Turns::Take::Wait;
        };
        _refusal.clear();
        if (!turns().wait(_user, arriving, until, take, goOn)) {
            if (_refusal.empty()) _refusal = budgetExhausted();
            // What it held is its text, in blocks mapped for themselves (given back to the
            // system as they are freed) or too small to count: none of it waits for a trim.
            _refusedTurn = true;
            return false;
        }
        _arriving = arriving;
    }
    _admitted = bytes;
    return true;
}

void RequestBounds::ungrant(uint64_t bytes) {
    bytes = std::min(bytes, _granted);
    const uint64_t anonymous = std::min(bytes, _anonymous);
    if (anonymous > 0) heldAnonymously.fetch_sub(anonymous);
    if (bytes > 0) {
        heldByAllRequests.fetch_sub(bytes);
        turns().given();
    }
    _anonymous -= anonymous;
    _granted -= bytes;
}

bool RequestBounds::take(size_t bytes) {
    if (bytes > _share || _held > _share - bytes) {
        _refusal = shareExceeded(_share);
        return false;
    }
    const uint64_t after = _held + bytes;
    if (after > _granted) {
        // A piece at a time, within the share; a refusal takes nothing.
        const uint64_t needed = after - _granted;
        const uint64_t piece = std::min(std::max(needed, budgetPiece), _share - _granted);
        if (!grant(piece) && (piece == needed || !grant(needed))) return false;
    }
    _held = after;
    _peak = std::max(_peak, _held);
    return true;
}

void RequestBounds::charge(uint64_t bytes) {
    if (!take(static_cast<size_t>(bytes))) throw CvException(_refusal);
}

CvHeldBytes RequestBounds::hold(uint64_t bytes) {
    charge(bytes);
    return CvHeldBytes(this, static_cast<size_t>(bytes));
}

void RequestBounds::hold(CvHeldBytes& held, uint64_t bytes) {
    charge(bytes);
    held = CvHeldBytes(this, held.keep() + static_cast<size_t>(bytes));
}

void RequestBounds::release(uint64_t bytes) {
    _held -= std::min(bytes, _held);
    // At most a piece is kept beyond what is held and what the request was admitted with
    // (what its arena keeps of what it freed, till it ends).
    const uint64_t kept = std::max(_held, _admitted) + budgetPiece;
    if (_granted > kept) ungrant(_granted - kept);
}

void RequestBounds::holdExactly(uint64_t bytes) {
    if (bytes > _held)
        charge(bytes - _held);
    else
        release(_held - bytes);
}

uint64_t RequestBounds::heldByAll() {
    return heldByAllRequests.load();
}

int RequestBounds::waitingForTurn() {
    return turns().waiting();
}

uint64_t elementBytes(size_t nameLength) {
    return blockBytes(sizeof(CvXMLElement)) + listPlace + CvXMLParser::heapBytes(nameLength);
}

uint64_t attributeBytes(size_t nameLength, size_t valueLength) {
    return blockBytes(sizeof(CvXMLAttr)) + listPlace + CvXMLParser::heapBytes(nameLength) +
           CvXMLParser::heapBytes(valueLength);
}

uint64_t textBytes(size_t length) {
    return blockBytes(sizeof(CvXMLText)) + listPlace + CvXMLParser::heapBytes(length);
}

uint64_t treeBytes(const CvXMLElement& root) {
    uint64_t bytes = 0;
    std::vector<const CvXMLElement*> open{&root};
    while (!open.empty()) {
        const CvXMLElement& element = *open.back();
        open.pop_back();
        bytes += elementBytes(element.getNodeName().length());
        for (int i = 0; i < element.getAttributeCount(); ++i) {
            const CvXMLAttr& a = *element.getAttributeNode(i);
            bytes += attributeBytes(a.name().length(), a.value().length());
        }
        for (int i = 0; i < element.getChildCount(); ++i) {
            const CvXMLNode* child = element.getChildNode(i);
            if (child->getNodeType() == CvXMLNode::ELEMENT_NODE)
                open.push_back(static_cast<const CvXMLElement*>(child));
            else
                bytes += textBytes(static_cast<const CvXMLCharacterData*>(child)->getData().length());
        }
    }
    return bytes;
}

uint64_t expectedTreeBytes(std::string_view text) {
    MarkupCount count;
    count.feed(text);
    return count.bytes();
}

uint64_t mostTreeBytes(uint64_t length) {
    // Each character counts at most one node, and itself.
    const uint64_t node = std::max({elementBytes(0), attributeBytes(0, 0), textBytes(0)});
    return length * (node + 1);
}

std::string tooManyNodes(long limit) {
    return "Request too large: more than " + std::to_string(limit) + " nodes (DataServer.MaxRequestNodes)";
}

std::string tooManyNodes(long limit, long line) {
    return "Request too large: more than " + std::to_string(limit) + " nodes at line " + std::to_string(line) +
           " (DataServer.MaxRequestNodes)";
}

std::string budgetExhausted() {
    return "Request too large: the server is reading as much as it may at once (DataServer.InflateBudgetBytes)";
}

std::string reserveExhausted() {
    return "Request too large: the server is reading as much as it may at once for connections that have not "
           "logged in (DataServer.LoginReserveBytes)";
}

std::string shareExceeded(uint64_t share) {
    return "Request too large: it needs more than " + std::to_string(share) +
           " bytes to be read and run (DataServer.RequestShareBytes)";
}

std::string frameTooLarge(long long length, long long limit, const char* setting) {
    return "Request too large: a frame of " + std::to_string(length) + " bytes, more than " + std::to_string(limit) +
           " (" + setting + ")";
}

std::string inflatesTooLarge(uint64_t limit, const char* setting) {
    return "Request too large: it inflates to more than " + std::to_string(limit) + " bytes (" + setting + ")";
}

std::string linesTooLarge(uint64_t limit, const char* setting) {
    return "Request too large: its lines hold more than " + std::to_string(limit) + " bytes (" + setting + ")";
}

std::string tooLongList(long limit) {
    return "Query list too long: more than " + std::to_string(limit) + " items (DataServer.QueryListLimit)";
}

std::string tooManySetValues(const char* what, size_t count, long most) {
    return std::string("Too many ") + what + " in the request: " + std::to_string(count) + " (at most " +
           std::to_string(most) + ", DataServer.MaxSetValues)";
}

std::string tooSlowFrame(int seconds) {
    return "Request too slow: a frame not whole within " + std::to_string(seconds) +
           " seconds of its first byte (DataServer.FrameSeconds)";
}

std::string tooSlowIdle(int seconds) {
    return "Request too slow: no whole request within " + std::to_string(seconds) +
           " seconds on a connection not logged in (DataServer.IdleSeconds)";
}

std::string tooSlowLogin(int seconds) {
    return "Request too slow: not logged in within " + std::to_string(seconds) +
           " seconds of connecting (DataServer.IdleSeconds)";
}

std::string closedForNewcomer() {
    return std::string(hubclient::kClosedForNewcomer);
}

std::string tooSlowFreeText(int seconds) {
    return "Request too slow: no SEND_DATA within " + std::to_string(seconds) +
           " seconds of its first line (DataServer.FreeTextSeconds)";
}

int frameSeconds() {
    return static_cast<int>(std::min<uint64_t>(currentBytes("DataServer.FrameSeconds", 60), 86400));
}

int idleSeconds() {
    return static_cast<int>(std::min<uint64_t>(currentBytes("DataServer.IdleSeconds", 30), 86400));
}

bool loggedIn(DataServerContext& context) {
    DSUser user;
    return UserQuery::getContextUser(context, user);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void splitDirectiveValues(std::string_view line, std::vector<std::string>& out) {
    splitDirectiveValues(line, out, std::string::npos);
}

bool splitDirectiveValues(std::string_view line, std::vector<std::string>& out, size_t most) {
    return forEachDirectiveValue(line, most, [&out](std::string&& value) { out.push_back(std::move(value)); });
}

bool forEachDirectiveValue(std::string_view line, size_t most, const std::function<void(std::string&&)>& each) {
    size_t pos = 0;
    const size_t n = line.size();
    size_t taken = 0;
    while (pos < n) {
        while (pos < n && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= n) break;
        if (taken++ == most) return false;
        size_t end = std::string::npos;  // the character after the value
        size_t resume = std::string::npos;
        if (line[pos] == '"') {
            // The first double quote after a character that is not a backslash.
            for (size_t i = pos + 1; i + 1 < n; ++i) {
                if (line[i] != '\\' && line[i + 1] == '"') {
                    end = i + 1;
                    resume = i + 2;
                    break;
                }
            }
        } else {
            const size_t blank = line.find_first_of(" \t", pos);
            if (blank != std::string::npos) end = resume = blank;
        }
        if (end == std::string::npos) {
            each(std::string(line.substr(pos)));
            return true;
        }
        std::string_view value = line.substr(pos, end - pos);
        const size_t first = value.find_first_not_of('"');
        value = first == std::string::npos ? std::string_view() : value.substr(first);
        std::string plain;
        if (value.find('"') == std::string::npos) {
            plain = value;
        } else {
            for (size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '"') continue;
                plain += value[i];
            }
        }
        each(std::move(plain));
        pos = resume;
    }
    return true;
}

int remoteTimeoutSeconds(const RWEString& text) {
    if (text.isNull()) return 3600;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.data(), &end, 10);
    if (end == text.data() || errno == ERANGE || value < 0 || value > 1000000000L) return 3600;
    while (*end && isBlank(*end)) ++end;
    if (*end) return 3600;
    return static_cast<int>(value);
}

bool peerAllowed(const RWEString& peers, const RWEString& host, const RWEString& port) {
    const std::string wanted = (host + ":" + port).str();
    const std::string list = peers.str();
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find_first_of(", \t", pos);
        if (end == std::string::npos) end = list.size();
        if (end > pos && list.compare(pos, end - pos, wanted) == 0) return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace hubcore

hubcore::RequestText DataServer::getMessage(MTServerSocketStream& stream, Stopwatch* watch,
                                            hubcore::RequestBounds& bounds, const RequestDeadline* deadline) {
    FrameAssembler& frames = stream.frames();
    // A longer frame (within the sockets' own limit) is read to its end and dropped: the
    // connection goes on.
    const int64_t frameLimit = std::min(static_cast<int64_t>(bounds.maxBytes()), SocketSettings::maxPayload());
    frames.maxPayload(frameLimit);
    // Before a login, a longer one is refused at its header: none of it is read.
    frames.stopAtLonger(bounds.beforeLogin());
    // The request's first frame waits its turn at its header when the request may be large;
    // the frame's buffer is charged to this request as it grows. A frame still partial
    // when this returns (a refusal, the stop) is given back before the bounds go.
    // A turn is waited for while the server is happy and the caller's deadline has not passed.
    const std::function<bool()> goOn = [this, deadline] {
        return happy() && (!deadline || std::chrono::steady_clock::now() < deadline->at);
    };
    FrameShare share(bounds, goOn);
    struct Share {
        FrameAssembler& frames;
        hubcore::RequestBounds& bounds;
        ~Share() {
            frames.clear();
            frames.budget(nullptr);
            bounds.arrived();
        }
    } shared{frames, bounds};
    frames.budget(&share);
    const int frameSeconds = hubcore::frameSeconds();
    // The frame is gathered as it arrives, in waits of at most a second, so that its time,
    // the caller's deadline, a cancellation and the health flag are seen while it trickles.
    bool timing = false;
    for (;;) {
        if (stream.gather()) break;  // a whole frame, the end of the connection or a broken frame
        if (watch && !timing && frames.started()) {
            watch->start();
            timing = true;
        }
        const auto now = std::chrono::steady_clock::now();
        int64_t left = 1000;
        if (deadline) {
            const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(deadline->at - now).count();
            if (until <= 0) throw DSRequestTooSlow(deadline->refusal);
            left = std::min<int64_t>(left, until);
        }
        if (frames.started() && frameSeconds > 0) {
            const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   frames.begun() + std::chrono::seconds(frameSeconds) - now)
                                   .count();
            if (until <= 0) throw DSRequestTooSlow(hubcore::tooSlowFrame(frameSeconds));
            left = std::min<int64_t>(left, until);
        }
        const int ready = stream.select(static_cast<unsigned long>(left));
        if (ready < 0 || (ready == 0 && stream.remoteEndClosed())) throw DSSocketClosed();
        // After every wait, whether bytes came or not.
        rwServiceCancellation();
        if (!happy()) throw DSServerStopping();
        // Closed for a newcomer (only a connection not logged in can be): what it still
        // sends is not read.
        if (!bounds.loggedIn() && closedForNewcomer(stream)) throw DSSocketClosed();
    }
    bounds.arrived();
    if (!happy()) throw DSServerStopping();  // a turn's wait ends with the stop
    if (watch && !timing) watch->start();
    if (hubcore::dataServerTrace().level() >= 2)
        hubcore::trace("DataServer::getMessage()", "getting message from stream");
    hubcore::RequestText message;
    message.payload.reset(stream.getmsg());
    if (hubcore::dataServerTrace().level() >= 2)
        hubcore::trace("DataServer::getMessage()", "got message from stream");
    if (!message.payload) {
        // Told even when the peer has closed its side after the header.
        if (frames.unread())
            throw DSRequestNotRead(
                hubcore::frameTooLarge(stream.hdr.length, static_cast<long long>(frameLimit), bounds.maxBytesSetting()));
        if (!stream.ok() || stream.remoteEndClosed()) throw DSSocketClosed();
        if (frames.overBudget())
            throw CvException(bounds.refusal().empty() ? hubcore::budgetExhausted() : bounds.refusal());
        if (!frames.refused().empty())
            throw CvException(hubcore::frameTooLarge(stream.hdr.length, static_cast<long long>(frameLimit),
                                                     bounds.maxBytesSetting()));
        if (stream.hdr.length == 0 && stream.hdr.isValid()) return message;
        throw CvException("stream read failed - no data returned");
    }
    const unsigned length = stream.hdr.length > 0 ? static_cast<unsigned>(stream.hdr.length) : 0;
    // The payload is the text as it came (it is not copied), and came charged with its
    // length and the zero after it; the allocator's block is counted beside that.
    message.length = length;
    message.counted = CvHeldBytes(&bounds, size_t{length} + 1);
    const uint64_t block = blockBytes(size_t{length} + 1);
    if (block > message.counted.bytes()) bounds.hold(message.counted, block - message.counted.bytes());
    if (stream.hdr.signedType() == 5) {
        if (hubcore::dataServerTrace().on())
            hubcore::trace("DataServer::getMessage()",
                           "compressed message, length: " + std::to_string(length));
        // The whole of the request is admitted before it is inflated.
        if (!bounds.admit(bounds.held() + inflatedEstimate(message.payload.get(), length, bounds), goOn)) {
            if (!happy()) throw DSServerStopping();
            if (deadline && std::chrono::steady_clock::now() >= deadline->at) throw DSRequestTooSlow(deadline->refusal);
            throw CvException(bounds.refusal());
        }
        CvHeldBytes inflated;
        message.inflated = inflateRequest(message.payload.get(), length, bounds, inflated);
        message.payload.reset();
        message.counted = std::move(inflated);  // the payload's count goes back
    }
    return message;
}

SmartPtr<CvXMLElement> DataServer::getInputEntry(MTServerSocketStream& stream, DataServerContext& context) {
    std::string user;
    hubcore::RequestBounds bounds(contextUser(context, user), user);
    return getInputEntry(stream, context, bounds);
}

SmartPtr<CvXMLElement> DataServer::getInputEntry(MTServerSocketStream& stream, DataServerContext& context,
                                                 hubcore::RequestBounds& bounds) {
    static const char* const where = "DataServer::getInputEntry(...)";
    if (hubcore::dataServerTrace().level() >= 2) hubcore::trace(where, "locking stream");
    RWMutexLock::LockGuard guard(stream.streamLock());
    if (hubcore::dataServerTrace().level() >= 2) hubcore::trace(where, "locked stream");
    Stopwatch watch;
    // A connection that has not logged in sends its next request within a short time;
    // one that must log in does so by the deadline of its accept, whatever it sends.
    std::unique_ptr<RequestDeadline> idle;
    bool loginDue = false;
    if (!hubcore::loggedIn(context)) {
        const int seconds = hubcore::idleSeconds();
        std::chrono::steady_clock::time_point by;
        if ((loginDue = loginDeadline(context, by)))
            idle.reset(new RequestDeadline{by, hubcore::tooSlowLogin(seconds)});
        else if (seconds > 0)
            idle.reset(new RequestDeadline{std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                                           hubcore::tooSlowIdle(seconds)});
    }
    // The text goes once the request's tree is made (on every way out).
    hubcore::RequestText message = getMessage(stream, &watch, bounds, idle.get());
    if (timeOn()) hubcore::trace(where, "data receive (seconds): " + seconds(watch.lapse()));
    const std::string_view raw = message.text();
    size_t first = 0;
    while (first < raw.size() && hubcore::isBlank(raw[first])) ++first;
    const bool freeText = first >= raw.size() || (raw[first] != '<' && raw[first] != '(');
    // Closed for a newcomer while the frame came: nothing more is read or written. The
    // lines of a free-text request are read as its first frame was, still open to a
    // newcomer (nothing is written meanwhile), and it begins once they are all there.
    if (!freeText && !requestBegun(context)) throw DSSocketClosed();
    // A large request waits its turn for all it is expected to hold: its text, and what
    // reading and running it holds beside (readingBytes); one admitted with more gives the
    // rest back. A free-text request keeps only what it holds: its lines are charged as
    // they come.
    const std::string_view markup = raw.substr(first);
    const uint64_t expected =
        freeText ? 0 : bounds.held() + readingBytes(markup.size(), hubcore::expectedTreeBytes(markup));
    if (!bounds.admit(expected, [this] { return happy(); })) {
        if (!happy()) throw DSServerStopping();
        throw CvException(bounds.refusal());
    }
    SmartPtr<CvXMLElement> element;
    if (first < raw.size() && raw[first] == '<') {
        context.format(DataContent::XML);
        RWEString error;
        element = SmartPtr<CvXMLElement>(RequestReader(bounds).read(raw, error));
        if (!element) {
            const RWEString text = "XML parse error: " + error;
            if (hubcore::dataServerTrace().on()) hubcore::trace(where, kitext::loggedText(text).str());
            if (hubcore::dataServerTrace().level() >= 2)
                hubcore::trace(where, "Erroneous XML: " + loggedRequest(raw).str());
            throw CvException(text);
        }
        message.clear();
        if (element->getAttribute("Type").isNull()) {
            if (hubcore::dataServerTrace().on())
                hubcore::trace(where, "No query type specified - defaulting to 'GATEWAY'");
            bounds.charge(hubcore::attributeBytes(4, 7));
            element->setAttribute("Type", "GATEWAY", 1);
        }
    } else {
        context.format(DataContent::FFE);
        // What the entry holds (without the text, which goes once the entry is read) goes
        // with it.
        const uint64_t before = bounds.held() - message.counted.bytes();
        std::unique_ptr<FormFileEntry> entry;
        if (first < raw.size() && raw[first] == '(') {
            // The reader's copy of the text, and the room of the token it reads: up to
            // twice the text as it grows, and the old room held while it moves.
            const size_t length = raw.size() - first;
            CvHeldBytes reading = bounds.hold(blockBytes(length + 1) + 3 * uint64_t{length});
            auto top = std::make_unique<RequestEntry>(static_cast<size_t>(DataQuery::maxSetValues()), bounds, true);
            // The payload ends with a zero byte.
            const bool read = top->readFromString(raw.data() + first);
            reading.clear();
            if (!read) throw CvException("message is not a valid, single, complete Hierarchical Entry.");
            top->chargeName();
            entry = std::move(top);
        } else {
            entry.reset(getInputEntry_freetext(stream, raw, bounds, loginDue ? idle.get() : nullptr));
            if (!requestBegun(context)) throw DSSocketClosed();
        }
        message.clear();
        CvHeldBytes held(&bounds, bounds.held() - before);
        if (entry->numberOfNodes() > 0 && entry->name() == "TRANSLATE") {
            std::unique_ptr<CvXMLElement> translated(translateEntry(*entry->entry(0), 0, bounds));
            entry.reset();
            held.clear();
            const RWEString text = CvXMLio::writeToString(translated.get());
            stream << text.data();
            return SmartPtr<CvXMLElement>();
        }
        element = SmartPtr<CvXMLElement>(translateEntry(*entry, 1, bounds));
        entry.reset();
        held.clear();
    }
    DataQuery::checkSetValues(*element);  // before the request is copied
    // From now on the request holds its tree.
    bounds.holdExactly(hubcore::treeBytes(*element));
    if (inputLevel() != 0) {
        std::string shown = "result: \n" + loggedRequest(element.get()).str();
        if (shown.size() > 500 && inputLevel() < 2)
            shown = shown.substr(0, 500) + "...truncated...";
        hubcore::trace(where, shown);
    }
    if (timeOn()) hubcore::trace(where, "data parse (seconds): " + seconds(watch.lapse()));
    return element;
}

CvXMLElement* DataServer::translateEntry(FormFileEntry& entry, int flag, hubcore::RequestBounds& bounds) {
    // What the translation may hold while it is made, then what its tree holds.
    CvHeldBytes most = bounds.hold(translationBytes(entry, writesText(entry)));
    std::unique_ptr<CvXMLElement> element(translateFFE(entry, flag));
    most.clear();
    bounds.charge(hubcore::treeBytes(*element));
    return element.release();
}

FormFileEntry* DataServer::getInputEntry_freetext(MTServerSocketStream& stream, std::string_view firstMessage,
                                                  hubcore::RequestBounds& bounds, const RequestDeadline* login) {
    RequestDeadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(bounds.freeTextSeconds()),
                             hubcore::tooSlowFreeText(bounds.freeTextSeconds())};
    // Every line before the login deadline, when that comes first.
    if (login && login->at < deadline.at) deadline = *login;
    const std::string_view line = firstMessage;
    std::vector<std::string> words;
    size_t pos = 0;
    while (words.size() < 2) {
        pos = line.find_first_not_of(" \t\n", pos);
        if (pos == std::string::npos) break;
        const size_t end = line.find_first_of(" \t\n", pos);
        words.emplace_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    if (words.size() < 2) throw CvException("Client must specify query type and identifier.");
    // What the entry holds is counted here and given back when it is dropped.
    bounds.countNodes(2);
    CvHeldBytes entryHeld =
        bounds.hold(entryBytes(sizeof(FormFileEntry), 1, 0, words[0].size()) + valueBytes(words[1].size()));
    auto entry = std::make_unique<FormFileEntry>(words[0].c_str(), 1, 0);
    const auto drop = [&entry, &entryHeld] {
        entry.reset();
        entryHeld.clear();
    };
    entry->addvalue(words[1].c_str());
    // Past a bound the request is dropped, and the rest of it is read (up to its SEND_DATA,
    // within the time limit) without being kept, so that its lines are not taken for
    // requests. SET_VALUE and ID lines count together against the directive bound.
    const size_t most = static_cast<size_t>(DataQuery::maxSetValues());
    size_t directives = 0;
    uint64_t bytes = firstMessage.size();
    std::string refusal;
    for (;;) {
        hubcore::RequestText message;
        try {
            message = getMessage(stream, nullptr, bounds, &deadline);
        } catch (DSSocketClosed&) {
            throw;
        } catch (DSServerStopping&) {
            throw;
        } catch (DSRequestTooSlow&) {
            throw;
        } catch (DSRequestNotRead&) {
            throw;
        } catch (CvException& e) {
            // A line refused as too large was read to its end: the rest follows.
            if (refusal.empty()) refusal = e.why();
            drop();
            continue;
        }
        // The line's text is not kept (it goes with `message`): only what is made of it
        // counts from now on.
        const std::string_view text = message.text();
        if (text == "SEND_DATA") {
            if (directives > most)
                throw CvException(hubcore::tooManySetValues("SET_VALUE and ID lines", directives, static_cast<long>(most)));
            if (!refusal.empty()) throw CvException(refusal);
            entryHeld.keep();  // held with the entry by the caller
            return entry.release();
        }
        const bool setValue = text.rfind("SET_VALUE ", 0) == 0;
        const bool id = !setValue && text.rfind("ID ", 0) == 0;
        if (setValue || id) ++directives;
        bytes += text.size();
        if (!entry) continue;
        if (directives > most) {
            drop();
            continue;
        }
        if (!setValue && !id)
            throw CvException(
                "Only SET_VALUE and ID directives are allowed in client communication.");
        try {
            if (bytes > bounds.maxBytes())
                throw CvException(hubcore::linesTooLarge(bounds.maxBytes(), bounds.maxBytesSetting()));
            const std::string_view rest = text.substr(setValue ? 10 : 3);
            bounds.countNodes(1);
            bounds.hold(entryHeld, entryBytes(sizeof(FormFileEntry), 1, 0, setValue ? 9 : 2));
            FormFileEntry* directive = entry->newentry(setValue ? "SET_VALUE" : "ID", nullptr);
            // Each value on its way into the entry, at most the line.
            const CvHeldBytes split = bounds.hold(CvXMLParser::heapBytes(rest.size()));
            // No more values are taken than the node limit leaves.
            const bool all = hubcore::forEachDirectiveValue(
                rest, static_cast<size_t>(bounds.nodesLeft()), [&](std::string&& value) {
                    bounds.hold(entryHeld, valueBytes(value.size()));
                    bounds.countNodes(1);
                    directive->addvalue(value.c_str());
                });
            if (!all) throw CvException(hubcore::tooManyNodes(bounds.nodeLimit()));
        } catch (CvException& e) {
            refusal = e.why();
            drop();
        }
    }
}

CvXMLElement* DataServer::translateFFE(FormFileEntry& entry, int flag) {
    if (entry.name() == "QUERYLIST") {
        auto list = std::make_unique<CvXMLElement>(nullptr, "QUERYLIST");
        for (int i = 0; i < entry.numberOfNodes(); ++i)
            list->appendChild(translateFFE(*entry.entry(i), flag));
        return list.release();
    }
    QueryController* controller = QueryControllerManager::getInstance().controllerForQuery(entry);
    if (!controller) throw CvException("Unrecognised input entry name: " + kitext::loggedText(entry.name()));
    // A type without rules for this form gives nothing; the client waits for an answer.
    CvXMLElement* element = controller->translateQuery(entry, flag);
    if (!element) throw CvException("Request form not translatable: " + kitext::loggedText(entry.name()));
    return element;
}

namespace {

// The templates of one request; a request that cannot be prepared is refused by name.
void templatesFor(const CvXMLElement& request, CvQueryTemplateList& list) {
    if (QueryStore::getInstance().getQueryTemplates(request, list) == 0)
        throw CvException("Query could not be prepared: " + kitext::loggedText(request.getAttribute("Type")) + " " +
                          kitext::loggedText(request.getAttribute("Id")));
}

// The templates of a query list's items, in order (the reader has held the list to
// "DataServer.QueryListLimit" items).
void listTemplatesFor(const CvXMLElement& list, CvQueryTemplateList& templates) {
    if (hubcore::dataServerTrace().on()) hubcore::trace("DataServer::doQueryList()", "started");
    for (int i = 0; i < list.getChildCount(); ++i)
        if (auto* child = dynamic_cast<CvXMLElement*>(list.getChildNode(i)))
            templatesFor(*child, templates);
}

// The longest type and identifier of the request (of an item of a query list).
uint64_t quotedBytes(const CvXMLElement& request) {
    const auto own = [](const CvXMLElement& query) {
        return uint64_t{query.getAttribute("Type", 0).length()} + query.getAttribute("Id", 0).length();
    };
    uint64_t most = own(request);
    if (request.getNodeName() == "QUERYLIST")
        for (int i = 0; i < request.getChildCount(); ++i)
            if (const auto* item = dynamic_cast<const CvXMLElement*>(request.getChildNode(i)))
                most = std::max(most, own(*item));
    return most;
}

// What the templates hold: a copy of each one's query.
uint64_t templatesBytes(const CvQueryTemplateList& templates) {
    uint64_t bytes = 0;
    for (size_t i = 0; i < templates.entries(); ++i) bytes += hubcore::treeBytes(templates[i]->getQueryContent());
    return bytes;
}

void runList(MTServerSocketStream& stream, CvQueryTemplateList& templates, DataServerContext& context) {
    QueryResultSocketStreamer streamer(&stream, context.format());
    QueryParallelExecutor executor(streamer, QueryControllerManager::getInstance(), templates);
    executor.execute(context);
}

CacheData runSequence(MTServerSocketStream& stream, CvQueryTemplateList& templates,
                      DataServerContext& context) {
    QueryResultSocketStreamer streamer(&stream, context.format());
    QuerySequenceExecutor executor(streamer, QueryControllerManager::getInstance(), templates);
    RWTValOrderedVector<CacheData> results = executor.execute(context);
    return results.isEmpty() ? CacheData() : results[0];
}

}  // namespace

void DataServer::handleClientRequestSingle(MTServerSocketStream& stream,
                                           DataServerContext& context) {
    // The request's share of the budget, held until its tree and every copy made of it to
    // run it are gone.
    std::string user;
    hubcore::RequestBounds bounds(contextUser(context, user), user);
    try {
        serveRequest(stream, context, bounds);
    } catch (CvException& e) {
        // The error answer quotes the failure's text a few times over once the request's
        // share is given back: a text that quotes much of what the client sent is cut.
        if (std::char_traits<char>::length(e.why()) <= quotedFailureBytes) throw;
        CvException cut(kitext::loggedText(RWEString(e.why()), quotedFailureBytes));
        if (!e.context().isNull()) cut.context(e.context());
        cut.originator(e.originator());
        cut.code(e.code());
        cut.vendorMessage(kitext::loggedText(e.vendorMessage(), quotedFailureBytes));
        cut.traceMessage(kitext::loggedText(e.traceMessage(), quotedFailureBytes));
        throw cut;
    }
}

void DataServer::serveRequest(MTServerSocketStream& stream, DataServerContext& context,
                              hubcore::RequestBounds& bounds) {
    SmartPtr<CvXMLElement> request = getInputEntry(stream, context, bounds);
    if (!request) return;
    // While it runs, the context check watches for the client going away,
    // and what its bulk inserts hold counts against its share.
    RunMeter meter(bounds);
    struct Running {
        DataServerContext& context;
        Running(DataServerContext& c, BulkMeter& meter) : context(c) {
            context.requestMeter(&meter);
            context.requestRunning(true);
        }
        ~Running() {
            context.requestRunning(false);
            context.requestMeter(nullptr);
        }
    } running(context, meter);
    Stopwatch watch;
    const bool timed = timeOn();
    if (timed) watch.start();
    if (request->getAttributeNode("RemoteHost")) {
        if (hubcore::dataServerTrace().on())
            hubcore::trace("DataServer::handleClientRequestSingle()",
                           "received proxy gateway request");
        doRemoteQuery(stream, *request, context);
    } else {
        // The templates hold copies of what they need (counted as one copy of the request
        // until they are made, then as what they hold): the request's tree goes before
        // they run, so that a large request is not held once more while it runs. Running
        // a template copies its query twice more (the executor's and the query's own).
        // A failure to prepare or run a query quotes its type and identifier in its text,
        // its trace line and its answer: a few copies of them are held too.
        const uint64_t tree = bounds.held();
        const uint64_t quoted = 8 * quotedBytes(*request);
        bounds.charge(tree + quoted);
        CvQueryTemplateList templates;
        const bool list = request->getNodeName() == "QUERYLIST";
        if (list)
            listTemplatesFor(*request, templates);
        else
            templatesFor(*request, templates);
        const uint64_t made = templatesBytes(templates);
        request = SmartPtr<CvXMLElement>();
        bounds.holdExactly(3 * made + quoted);
        if (list)
            runList(stream, templates, context);
        else
            runSequence(stream, templates, context);
    }
    if (timed)
        hubcore::trace(
            "DataServer::handleClientRequestSingle()",
            "request (excl receive/parse) serviced in (seconds): " + seconds(watch.lapse()));
}

CacheData DataServer::doRequestedQuery(CvXMLElement& request, DataServerContext& context) {
    CvQueryTemplateList templates;
    templatesFor(request, templates);
    QueryResultStreamer streamer;
    QuerySequenceExecutor executor(streamer, QueryControllerManager::getInstance(), templates);
    RWTValOrderedVector<CacheData> results = executor.execute(context);
    return results.isEmpty() ? CacheData() : results[0];
}

SmartPtr<CvXMLElement> DataServer::doRemoteQuery(MTServerSocketStream& stream,
                                                 CvXMLElement& request,
                                                 DataServerContext& context) {
    static const char* const where = "DataServer::doRemoteQuery";
    const RWEString host = request.getAttribute("RemoteHost");
    const RWEString port = request.getAttribute("RemotePort");
    RWEString user = request.getAttribute("RemoteUser");
    RWEString password = request.getAttribute("RemotePassword");
    int timeout = 3600;
    for (const char* name : {"RemoteHost", "RemotePort", "RemoteUser", "RemotePassword"})
        delete request.removeAttribute(name);
    if (CvXMLAttr* attribute = request.removeAttribute("RemoteTimeout")) {
        timeout = hubcore::remoteTimeoutSeconds(attribute->value());
        delete attribute;
    }
    if (host.isNull() || port.isNull()) {
        if (hubcore::dataServerTrace().on()) hubcore::trace(where, "missing host/port information");
        throw CvException("Missing host or port information");
    }
    // Only an authorised connection forwards, and only to a listed peer.
    if (!context.authorized() ||
        !hubcore::peerAllowed(currentText("DataServer.RemotePeers"), host, port))
        throw CvException("Forwarding to " + kitext::loggedText(host) + ":" + kitext::loggedText(port) + " is not allowed");
    if (user.isNull()) {
        // The server's own credential, never a password stored for the connection's user.
        user = currentText("DataServer.RemoteUser");
        const char* secret = std::getenv("CV_DS_REMOTE_PASSWORD");
        password = secret ? RWEString(secret) : RWEString();
        if (hubcore::dataServerTrace().on())
            hubcore::trace(where, "attempting to use fallback user info");
        if (user.isNull()) {
            if (hubcore::dataServerTrace().on())
                hubcore::trace(where, "unable to find fallback user info");
            throw CvException("unable to locate default user credentials");
        }
    }
    RemoteQueryExecutor remote(host, port, timeout);
    remote.login(user, password);
    SmartPtr<CvXMLElement> answer = remote.executeQuery(request);
    if (hubcore::dataServerTrace().on()) hubcore::trace(where, "query execution completed.");
    if (answer) {
        RWMutexLock::LockGuard guard(stream.streamLock());
        stream << CvXMLio::writeToString(answer.get()).data();
    }
    return answer;
}

int DataServer::contextCount() {
    std::lock_guard<std::mutex> guard(_contextsLock);
    return static_cast<int>(_contexts.size());
}

void DataServer::checkContexts() {
    static const char* const where = "DataServer::checkContexts()";
    hubcore::trace(where, "started");
    hubcore::ServiceClock& clock = _clock ? *_clock : hubcore::ServiceClock::system();
    try {
        int64_t last = clock.steadySeconds();
        for (;;) {
            {
                // One-second steps, so that a stepped test clock is seen within a second.
                std::unique_lock<std::mutex> lock(_contextCheckLock);
                if (_contextCheckWake.wait_for(lock, std::chrono::seconds(1),
                                               [this] { return _contextCheckStop; }))
                    break;
            }
            checkRunningRequests();
            const int64_t now = clock.steadySeconds();
            if (now - last < 30) continue;
            last = now;
            std::vector<SmartPtr<DataServerContext>> copy;
            {
                std::lock_guard<std::mutex> guard(_contextsLock);
                for (size_t i = _contexts.size(); i-- > 0;)
                    if (_contexts[i].references() == 1) _contexts.erase(_contexts.begin() + i);
                copy = _contexts;
            }
            if (contextTraceOn())
                hubcore::trace(where, "Number of contexts - " + std::to_string(copy.size()));
            for (size_t i = 0; i < copy.size(); ++i) {
                if (contextTraceOn())
                    hubcore::trace(where, "Processing context - " + std::to_string(i));
                try {
                    copy[i]->checkStatus(0);
                } catch (TerminationPendingException&) {
                    hubcore::trace(where,
                                   "WARNING: Context should be terminated; but, not ready yet");
                } catch (RWxmsg& e) {
                    hubcore::trace(where, e.why());
                } catch (...) {
                    hubcore::trace(where, "Error: unrecognized exception");
                }
            }
        }
    } catch (RWxmsg& e) {
        hubcore::trace(where, e.why());
    } catch (...) {
        hubcore::trace(where, "Error: unrecognized exception");
    }
    happy(false);
    hubcore::trace(where, "completed");
}

// Every second: a client that has gone while its request runs has its thread cancelled (its
// context's check), and once that cancellation has reached the run (nobody else waits for
// its result) the client's statements are cancelled as at the stop, since a statement
// reaches no cancellation point while it runs.
void DataServer::checkRunningRequests() {
    std::vector<SmartPtr<DataServerContext>> running;
    {
        std::lock_guard<std::mutex> guard(_contextsLock);
        for (const SmartPtr<DataServerContext>& context : _contexts)
            if (context->requestRunning()) running.push_back(context);
    }
    for (SmartPtr<DataServerContext>& context : running) {
        try {
            context->checkStatus(0);
            if (context->isRunCancelled()) context->cancelRunning();
        } catch (RWxmsg& e) {
            hubcore::trace("DataServer::checkRunningRequests()", e.why());
        } catch (...) {
            hubcore::trace("DataServer::checkRunningRequests()", "Error: unrecognized exception");
        }
    }
}

// A stop requested by a signal runs on the termination thread, possibly while the start-up
// is starting the check: the thread is started and taken under the lock, and a server
// already terminated starts none.
void DataServer::startContextCheckThread() {
    std::lock_guard<std::mutex> lock(_contextCheckLock);
    if (_contextCheck.joinable() || _terminated.load()) return;
    _contextCheckStop = false;
    _contextCheck = std::thread([this] { checkContexts(); });
}

void DataServer::stopContextCheckThread() {
    std::thread check;
    {
        std::lock_guard<std::mutex> lock(_contextCheckLock);
        _contextCheckStop = true;
        check = std::move(_contextCheck);
    }
    _contextCheckWake.notify_all();
    if (check.joinable()) check.join();
}
