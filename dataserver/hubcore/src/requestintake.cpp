// The request side of a connection: waiting for and reading frames, the three request
// forms made XML, dispatch to forwarding, query lists or the templates of one request,
// and the context check.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "domtree/secretmask.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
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
#include "kit/exceptions.h"
#include "kit/leadingnumber.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "kitext/zlib.h"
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
uint64_t currentBytes(const char* name, uint64_t fallback) {
    const RWEString text = currentText(name);
    if (text.isNull()) return fallback;
    const RWLeadingInteger n = rwLeadingInteger(text.data(), 1, LLONG_MAX);
    if (!n.valid()) return fallback;
    for (const char* rest = text.data() + n.length; *rest; ++rest)
        if (!hubcore::isBlank(*rest)) return fallback;
    return static_cast<uint64_t>(n.value);
}

// What the requests being read at this moment hold of the budget, server-wide.
std::atomic<uint64_t> reading{0};

// What the tree of a request holds while it is read, roughly (an element 112 bytes and
// its place in its parent, an attribute 80, a text 64, on this system's allocator); the
// nodes of the parenthesised and free-text forms count twice, for the XML they become.
constexpr uint64_t elementCost = 128;
constexpr uint64_t attributeCost = 96;
constexpr uint64_t textCost = 80;
constexpr uint64_t entryCost = 384;
constexpr uint64_t valueCost = 256;
// The budget is taken in pieces of this size (or the rest of it).
constexpr uint64_t budgetPiece = uint64_t{1} << 20;

// Inflates a compressed request within what it may produce: "DataServer.MaxRequestBytes"
// for one request, and no more than what the other requests being read leave of the
// budget. A request that would produce more is refused as too large.
RWEString inflateRequest(const char* data, unsigned length, hubcore::RequestBounds& bounds) {
    const uint64_t grant = bounds.reserve(bounds.maxBytes());
    if (grant == 0) throw CvException(hubcore::budgetExhausted());
    bool ok = true;
    RWCString text = ZLIB::decompressRaw(data, length, 0, &ok, static_cast<size_t>(grant));
    if (!ok && text.length() >= grant)
        throw CvException("Request too large: it inflates to more than " + std::to_string(grant) +
                          (grant < bounds.maxBytes() ? " bytes (what DataServer.InflateBudgetBytes leaves it now)"
                                                     : " bytes (DataServer.MaxRequestBytes)"));
    if (!ok) throw CvException("ZLIB decompression failure");
    bounds.charge(text.length());
    bounds.settle();
    return RWEString(std::move(text));
}

// A frame's buffer as the request's bounds see it: charged as it grows, so that what
// arrives counts against the budget at once; a buffer the budget cannot give refuses the
// frame (it is then read to its end and dropped) and leaves nothing taken. No more of the
// budget is held than the buffer: a frame may wait long for its bytes.
class FrameShare : public FrameBudget {
  public:
    explicit FrameShare(hubcore::RequestBounds& bounds) : _bounds(bounds) {}
    bool take(uint64_t bytes) override {
        const bool granted = _bounds.reserve(bytes) >= bytes;
        if (granted) _bounds.charge(bytes);  // within what was just reserved
        _bounds.settle();
        return granted;
    }
    void give(uint64_t bytes) override { _bounds.release(bytes); }

  private:
    hubcore::RequestBounds& _bounds;
};

// The parser of XML requests, within the bounds of the request: the node limit, the
// budget, the items of a query list, and the SET_VALUE children of each element; each
// refuses the request at the first node past it, before the rest is built.
class RequestReader : public CvXMLio {
  public:
    explicit RequestReader(hubcore::RequestBounds& bounds) : _bounds(bounds) {
        nodeLimit(bounds.nodeLimit());
    }

    void startElement(const RWEString& name, const CvNamedValuePairs& attributes) override {
        if (_counts.empty()) {
            _list = name == "QUERYLIST";
        } else if (_list && _counts.size() == 1 && ++_items > _bounds.listLimit()) {
            throw CvException(hubcore::tooLongList(_bounds.listLimit()));
        }
        uint64_t cost = elementCost + name.length();
        for (int i = 0; i < attributes.entries(); ++i)
            cost += attributeCost + attributes.nameAt(i).length() + attributes.valueAt(i).length();
        _bounds.charge(cost);
        if (name == "SET_VALUE" && !_counts.empty() && ++_counts.back() > _most)
            DataQuery::checkSetValues(_counts.back());
        _counts.push_back(0);
        CvXMLio::startElement(name, attributes);
    }
    void endElement(const RWEString& name) override {
        if (!_counts.empty()) _counts.pop_back();
        CvXMLio::endElement(name);
    }
    void text(const RWEString& text) override {
        _bounds.charge(textCost + text.length());
        CvXMLio::text(text);
    }
    void CData(const RWEString& text) override {
        _bounds.charge(textCost + text.length());
        CvXMLio::CData(text);
    }

    // The request's element, which the caller owns; null with `error` set when the text
    // is not well-formed, and refused when it has more nodes than the limit.
    CvXMLElement* read(const RWEString& text, RWEString& error) {
        if (!parse(text)) {
            error = errorMessage();
            if (error.index("more than ") == 0) throw CvException(hubcore::tooManyNodes(error.str()));
            return nullptr;
        }
        const std::unique_ptr<CvXMLDocument> made(document());
        document(nullptr);
        CvXMLElement* root = made->getDocumentElement();
        made->setDocumentElement(nullptr);
        return root;
    }

  private:
    hubcore::RequestBounds& _bounds;
    const size_t _most = static_cast<size_t>(DataQuery::maxSetValues());
    std::vector<size_t> _counts;  // the SET_VALUE children of each open element
    bool _list = false;           // the request is a query list
    long _items = 0;              // its items so far
};

// The entry of a parenthesised request: its children are read as entries of this kind.
// Entries and values count against the request's bounds as they are read, the items of a
// query list against the list limit, and an entry with more SET_VALUE children than the
// directive bound refuses the request at the first one too many, before the rest is read.
class RequestEntry : public FormFileEntry {
  public:
    RequestEntry(size_t most, hubcore::RequestBounds& bounds, bool top)
        : _most(most), _bounds(bounds), _top(top) {
        if (top) {
            _bounds.countNodes(1);
            _bounds.charge(entryCost);
        }
    }
    using FormFileEntry::newentry;
    FormFileEntry* newentry(std::istream& is) override {
        _bounds.countNodes(1);
        _bounds.charge(entryCost);
        if (_top && name() == "QUERYLIST" && ++_items > _bounds.listLimit())
            throw CvException(hubcore::tooLongList(_bounds.listLimit()));
        auto* child = new RequestEntry(_most, _bounds, false);
        FormFileEntry::newentry(child, -1);
        child->shallowRead(is);
        if (child->name() == "SET_VALUE" && ++_setValues > _most) DataQuery::checkSetValues(_setValues);
        return child;
    }

  protected:
    void readValue(RWCString&& text) override {
        _bounds.countNodes(1);
        _bounds.charge(valueCost + 2 * text.length());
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

RequestBounds::RequestBounds()
    : _nodeLimit(static_cast<long>(std::min<uint64_t>(currentBytes("DataServer.MaxRequestNodes", 700000), LONG_MAX))),
      _maxBytes(std::min<uint64_t>(currentBytes("DataServer.MaxRequestBytes", uint64_t{64} << 20), INT_MAX)),
      _listLimit(QueryParallelExecutor::itemLimit()),
      _freeTextSeconds(static_cast<int>(std::min<uint64_t>(currentBytes("DataServer.FreeTextSeconds", 60), 86400))),
      _budget(currentBytes("DataServer.InflateBudgetBytes", uint64_t{1} << 30)) {}

RequestBounds::~RequestBounds() {
    reading.fetch_sub(_granted);
}

void RequestBounds::countNodes(long n) {
    _nodes += n;
    if (_nodes > _nodeLimit) throw CvException(tooManyNodes(_nodeLimit));
}

uint64_t RequestBounds::reserve(uint64_t most) {
    uint64_t taken = reading.load();
    uint64_t grant = 0;
    do {
        grant = taken >= _budget ? 0 : std::min(most, _budget - taken);
    } while (grant > 0 && !reading.compare_exchange_weak(taken, taken + grant));
    _granted += grant;
    return grant;
}

void RequestBounds::charge(uint64_t bytes) {
    _used += bytes;
    if (_used <= _granted) return;
    const uint64_t needed = _used - _granted;
    if (reserve(std::max(needed, budgetPiece)) < needed) throw CvException(budgetExhausted());
}

void RequestBounds::settle() {
    if (_granted <= _used) return;
    reading.fetch_sub(_granted - _used);
    _granted = _used;
}

void RequestBounds::release(uint64_t bytes) {
    _used -= std::min(bytes, _used);
    settle();
}

uint64_t RequestBounds::heldByAll() {
    return reading.load();
}

std::string tooManyNodes(long limit) {
    return "Request too large: more than " + std::to_string(limit) + " nodes (DataServer.MaxRequestNodes)";
}

std::string tooManyNodes(const std::string& parserMessage) {
    return "Request too large: " + parserMessage + " (DataServer.MaxRequestNodes)";
}

std::string budgetExhausted() {
    return "Request too large: the server is reading as much as it may at once (DataServer.InflateBudgetBytes)";
}

std::string tooLongList(long limit) {
    return "Query list too long: more than " + std::to_string(limit) + " items (DataServer.QueryListLimit)";
}

std::string tooSlowFrame(int seconds) {
    return "Request too slow: a frame not whole within " + std::to_string(seconds) +
           " seconds of its first byte (DataServer.FrameSeconds)";
}

std::string tooSlowIdle(int seconds) {
    return "Request too slow: no whole request within " + std::to_string(seconds) +
           " seconds on a connection not logged in (DataServer.IdleSeconds)";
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

void splitDirectiveValues(const std::string& line, std::vector<std::string>& out) {
    splitDirectiveValues(line, out, std::string::npos);
}

bool splitDirectiveValues(const std::string& line, std::vector<std::string>& out, size_t most) {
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
            out.push_back(line.substr(pos));
            return true;
        }
        std::string value = line.substr(pos, end - pos);
        const size_t first = value.find_first_not_of('"');
        value = first == std::string::npos ? std::string() : value.substr(first);
        if (value.find('"') != std::string::npos) {
            std::string plain;
            for (size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '"') continue;
                plain += value[i];
            }
            value = plain;
        }
        out.push_back(value);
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

RWEString DataServer::getMessage(MTServerSocketStream& stream, Stopwatch* watch) {
    hubcore::RequestBounds bounds;
    return getMessage(stream, watch, bounds, nullptr);
}

RWEString DataServer::getMessage(MTServerSocketStream& stream, Stopwatch* watch,
                                 hubcore::RequestBounds& bounds, const RequestDeadline* deadline) {
    FrameAssembler& frames = stream.frames();
    // A longer frame (within the sockets' own limit) is read to its end and dropped: the
    // connection goes on.
    const int64_t frameLimit = std::min(static_cast<int64_t>(bounds.maxBytes()), SocketSettings::maxPayload());
    frames.maxPayload(frameLimit);
    // The frame's buffer is charged to this request as it grows; a frame still partial
    // when this returns (a refusal, the stop) is given back before the bounds go.
    FrameShare share(bounds);
    struct Share {
        FrameAssembler& frames;
        ~Share() {
            frames.clear();
            frames.budget(nullptr);
        }
    } shared{frames};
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
        if (ready > 0) continue;
        if (ready < 0 || stream.remoteEndClosed()) throw DSSocketClosed();
        rwServiceCancellation();
        if (!happy()) throw DSServerStopping();
    }
    if (watch && !timing) watch->start();
    if (hubcore::dataServerTrace().level() >= 2)
        hubcore::trace("DataServer::getMessage()", "getting message from stream");
    std::unique_ptr<char[]> payload(stream.getmsg());
    if (hubcore::dataServerTrace().level() >= 2)
        hubcore::trace("DataServer::getMessage()", "got message from stream");
    if (!payload) {
        if (!stream.ok() || stream.remoteEndClosed()) throw DSSocketClosed();
        if (frames.overBudget()) throw CvException(hubcore::budgetExhausted());
        if (!frames.refused().empty())
            throw CvException(RWEString::format("Request too large: a frame of %d bytes, more than %lld "
                                                "(DataServer.MaxRequestBytes)",
                                                stream.hdr.length, static_cast<long long>(frameLimit)));
        if (stream.hdr.length == 0 && stream.hdr.isValid()) return RWEString();
        throw CvException("stream read failed - no data returned");
    }
    const unsigned length = stream.hdr.length > 0 ? static_cast<unsigned>(stream.hdr.length) : 0;
    // The payload came charged (its length and the zero after it): given back once freed.
    struct Payload {
        hubcore::RequestBounds& bounds;
        std::unique_ptr<char[]> bytes;
        uint64_t charged;
        ~Payload() {
            bytes.reset();
            bounds.release(charged);
        }
    } held{bounds, std::move(payload), uint64_t{length} + 1};
    if (stream.hdr.signedType() == 5) {
        if (hubcore::dataServerTrace().on())
            hubcore::trace("DataServer::getMessage()",
                           "compressed message, length: " + std::to_string(length));
        return inflateRequest(held.bytes.get(), length, bounds);
    }
    bounds.charge(length);
    return RWEString(std::string(held.bytes.get(), length));
}

SmartPtr<CvXMLElement> DataServer::getInputEntry(MTServerSocketStream& stream,
                                                 DataServerContext& context) {
    static const char* const where = "DataServer::getInputEntry(...)";
    if (hubcore::dataServerTrace().level() >= 2) hubcore::trace(where, "locking stream");
    RWMutexLock::LockGuard guard(stream.streamLock());
    if (hubcore::dataServerTrace().level() >= 2) hubcore::trace(where, "locked stream");
    // Held until the request's tree is built: what it holds counts against the budget of
    // the requests being read at once.
    hubcore::RequestBounds bounds;
    Stopwatch watch;
    // A connection that has not logged in sends its next request within a short time.
    std::unique_ptr<RequestDeadline> idle;
    if (!hubcore::loggedIn(context)) {
        const int seconds = hubcore::idleSeconds();
        if (seconds > 0)
            idle.reset(new RequestDeadline{std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                                           hubcore::tooSlowIdle(seconds)});
    }
    RWEString text = getMessage(stream, &watch, bounds, idle.get());
    if (timeOn()) hubcore::trace(where, "data receive (seconds): " + seconds(watch.lapse()));
    const std::string& raw = text.str();
    size_t first = 0;
    while (first < raw.size() && hubcore::isBlank(raw[first])) ++first;
    SmartPtr<CvXMLElement> element;
    if (first < raw.size() && raw[first] == '<') {
        context.format(DataContent::XML);
        RWEString error;
        element = SmartPtr<CvXMLElement>(RequestReader(bounds).read(text, error));
        if (!element) {
            const RWEString message = "XML parse error: " + error;
            if (hubcore::dataServerTrace().on()) hubcore::trace(where, message.str());
            if (hubcore::dataServerTrace().level() >= 2)
                hubcore::trace(where, ("Erroneous XML: " + maskSecrets(text)).str());
            throw CvException(message);
        }
        if (element->getAttribute("Type").isNull()) {
            if (hubcore::dataServerTrace().on())
                hubcore::trace(where, "No query type specified - defaulting to 'GATEWAY'");
            element->setAttribute("Type", "GATEWAY", 1);
        }
    } else {
        context.format(DataContent::FFE);
        std::unique_ptr<FormFileEntry> entry;
        if (first < raw.size() && raw[first] == '(') {
            entry = std::make_unique<RequestEntry>(static_cast<size_t>(DataQuery::maxSetValues()), bounds, true);
            if (!entry->readFromString(raw.c_str() + first))
                throw CvException("message is not a valid, single, complete Hierarchical Entry.");
        } else {
            entry.reset(getInputEntry_freetext(stream, text, bounds));
        }
        if (entry->numberOfNodes() > 0 && entry->name() == "TRANSLATE") {
            std::unique_ptr<CvXMLElement> translated(translateFFE(*entry->entry(0), 0));
            stream << CvXMLio::writeToString(translated.get()).data();
            return SmartPtr<CvXMLElement>();
        }
        element = SmartPtr<CvXMLElement>(translateFFE(*entry, 1));
    }
    if (element) DataQuery::checkSetValues(*element);  // before the request is copied
    if (element && inputLevel() != 0) {
        std::string shown = "result: \n" + maskSecrets(CvXMLio::writeToString(element.get())).str();
        if (shown.size() > 500 && inputLevel() < 2)
            shown = shown.substr(0, 500) + "...truncated...";
        hubcore::trace(where, shown);
    }
    if (timeOn()) hubcore::trace(where, "data parse (seconds): " + seconds(watch.lapse()));
    return element;
}

FormFileEntry* DataServer::getInputEntry_freetext(MTServerSocketStream& stream,
                                                  RWEString& firstMessage) {
    hubcore::RequestBounds bounds;
    return getInputEntry_freetext(stream, firstMessage, bounds);
}

FormFileEntry* DataServer::getInputEntry_freetext(MTServerSocketStream& stream, RWEString& firstMessage,
                                                  hubcore::RequestBounds& bounds) {
    const RequestDeadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(bounds.freeTextSeconds()),
                                   hubcore::tooSlowFreeText(bounds.freeTextSeconds())};
    const std::string& line = firstMessage.str();
    std::vector<std::string> words;
    size_t pos = 0;
    while (words.size() < 2) {
        pos = line.find_first_not_of(" \t\n", pos);
        if (pos == std::string::npos) break;
        const size_t end = line.find_first_of(" \t\n", pos);
        words.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    if (words.size() < 2) throw CvException("Client must specify query type and identifier.");
    auto entry = std::make_unique<FormFileEntry>(words[0].c_str(), 1, 0);
    entry->addvalue(words[1].c_str());
    bounds.countNodes(2);
    bounds.charge(entryCost + valueCost + 2 * words[1].size());
    // Past a bound the request is dropped, and the rest of it is read (up to its SEND_DATA,
    // within the time limit) without being kept, so that its lines are not taken for
    // requests. SET_VALUE and ID lines count together against the directive bound.
    const size_t most = static_cast<size_t>(DataQuery::maxSetValues());
    size_t directives = 0;
    uint64_t bytes = firstMessage.length();
    std::string refusal;
    for (;;) {
        RWEString message;
        try {
            message = getMessage(stream, nullptr, bounds, &deadline);
        } catch (DSSocketClosed&) {
            throw;
        } catch (DSServerStopping&) {
            throw;
        } catch (DSRequestTooSlow&) {
            throw;
        } catch (CvException& e) {
            // A line refused as too large was read to its end: the rest follows.
            if (refusal.empty()) refusal = e.why();
            entry.reset();
            continue;
        }
        const std::string& text = message.str();
        // The line's text is not kept: only what is made of it counts from now on.
        struct Drop {
            hubcore::RequestBounds& bounds;
            size_t bytes;
            ~Drop() { bounds.release(bytes); }
        } drop{bounds, message.length()};
        if (text == "SEND_DATA") {
            if (directives > most)
                throw CvException("Too many SET_VALUE and ID lines in the request: " + std::to_string(directives) +
                                  " (at most " + std::to_string(most) + ", DataServer.MaxSetValues)");
            if (!refusal.empty()) throw CvException(refusal);
            return entry.release();
        }
        const bool setValue = text.rfind("SET_VALUE ", 0) == 0;
        const bool id = !setValue && text.rfind("ID ", 0) == 0;
        if (setValue || id) ++directives;
        bytes += text.size();
        if (!entry) continue;
        if (directives > most) {
            entry.reset();
            continue;
        }
        if (!setValue && !id)
            throw CvException(
                "Only SET_VALUE and ID directives are allowed in client communication.");
        try {
            if (bytes > bounds.maxBytes())
                throw CvException("Request too large: its lines hold more than " + std::to_string(bounds.maxBytes()) +
                                  " bytes (DataServer.MaxRequestBytes)");
            std::vector<std::string> values;
            const std::string rest = text.substr(setValue ? 10 : 3);
            bounds.countNodes(1);
            // No more values are taken than the node limit leaves.
            if (!hubcore::splitDirectiveValues(rest, values, static_cast<size_t>(bounds.nodesLeft())))
                throw CvException(hubcore::tooManyNodes(bounds.nodeLimit()));
            bounds.countNodes(static_cast<long>(values.size()));
            uint64_t cost = entryCost;
            for (const std::string& v : values) cost += valueCost + 2 * v.size();
            bounds.charge(cost);
            FormFileEntry* directive = entry->newentry(setValue ? "SET_VALUE" : "ID", nullptr);
            for (const std::string& v : values) directive->addvalue(v.c_str());
        } catch (CvException& e) {
            refusal = e.why();
            entry.reset();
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
    if (!controller) throw CvException("Unrecognised input entry name: " + entry.name());
    // A type without rules for this form gives nothing; the client waits for an answer.
    CvXMLElement* element = controller->translateQuery(entry, flag);
    if (!element) throw CvException("Request form not translatable: " + entry.name());
    return element;
}

namespace {

// The templates of one request; a request that cannot be prepared is refused by name.
void templatesFor(const CvXMLElement& request, CvQueryTemplateList& list) {
    if (QueryStore::getInstance().getQueryTemplates(request, list) == 0)
        throw CvException("Query could not be prepared: " + request.getAttribute("Type") + " " +
                          request.getAttribute("Id"));
}

// The templates of a query list's items, in order; a list of more than
// "DataServer.QueryListLimit" items is refused.
void listTemplatesFor(const CvXMLElement& list, CvQueryTemplateList& templates) {
    if (hubcore::dataServerTrace().on()) hubcore::trace("DataServer::doQueryList()", "started");
    int children = 0;
    for (int i = 0; i < list.getChildCount(); ++i)
        if (dynamic_cast<CvXMLElement*>(list.getChildNode(i))) ++children;
    const int limit = QueryParallelExecutor::itemLimit();
    if (children > limit)
        throw CvException("Query list too long: " + std::to_string(children) + " items, at most " +
                          std::to_string(limit));
    for (int i = 0; i < list.getChildCount(); ++i)
        if (auto* child = dynamic_cast<CvXMLElement*>(list.getChildNode(i)))
            templatesFor(*child, templates);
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
    SmartPtr<CvXMLElement> request = getInputEntry(stream, context);
    if (!request) return;
    // While it runs, the context check watches for the client going away.
    struct Running {
        DataServerContext& context;
        explicit Running(DataServerContext& c) : context(c) { context.requestRunning(true); }
        ~Running() { context.requestRunning(false); }
    } running(context);
    Stopwatch watch;
    const bool timed = timeOn();
    if (timed) watch.start();
    if (request->getAttributeNode("RemoteHost")) {
        if (hubcore::dataServerTrace().on())
            hubcore::trace("DataServer::handleClientRequestSingle()",
                           "received proxy gateway request");
        doRemoteQuery(stream, *request, context);
    } else {
        // The templates hold copies of what they need: the request's tree goes before they
        // run, so that a large request is not held once more while it runs.
        CvQueryTemplateList templates;
        const bool list = request->getNodeName() == "QUERYLIST";
        if (list)
            listTemplatesFor(*request, templates);
        else
            templatesFor(*request, templates);
        request = SmartPtr<CvXMLElement>();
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

int DataServer::doQueryList(MTServerSocketStream& stream, CvXMLElement& list,
                            DataServerContext& context) {
    CvQueryTemplateList templates;
    listTemplatesFor(list, templates);
    runList(stream, templates, context);
    return 1;
}

CacheData DataServer::doRequestedQuery(MTServerSocketStream& stream, CvXMLElement& request,
                                       DataServerContext& context) {
    CvQueryTemplateList templates;
    templatesFor(request, templates);
    return runSequence(stream, templates, context);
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
        throw CvException("Forwarding to " + host + ":" + port + " is not allowed");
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
