#include "domtree/xmlparser.h"

#include <expat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "kitext/stringcollection.h"

namespace {
std::atomic<int> depthLimit{1000};

// The text goes to expat in pieces of this size, or of what it has not parsed yet of the
// token being read when that is more (so that a long token is scanned again only a few
// times); expat's buffer then holds about one piece and the token, not the whole text.
constexpr size_t feedPiece = size_t{256} << 10;
// expat takes lengths as int.
constexpr size_t largestPiece = size_t{1} << 30;
// What the allocator adds to each block.
constexpr size_t blockOverhead = 16;

// The private-use characters that stand for the control bytes XML cannot carry.
constexpr unsigned controlBase = 0xE000;

// Whether the text says how it is encoded (a byte-order mark, UTF-16 without one, or an
// XML declaration naming its encoding). Text that does not is in the system's own
// encoding, ISO-8859-1.
bool declaresEncoding(std::string_view text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (n >= 2 && (b[0] == 0 || b[1] == 0)) return true;
    if (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) return true;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return true;
    if (text.rfind("<?xml", 0) != 0) return false;
    const size_t end = text.find("?>");
    const size_t at = text.find("encoding");
    return at != std::string_view::npos && (end == std::string_view::npos || at < end);
}

// True when the UTF-8 run holds nothing but the stand-ins for control bytes and carriage
// returns (which only a reference can give: a reader turns literal ones into line feeds).
bool onlyControlReferences(const char* s, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n;) {
        const auto* b = reinterpret_cast<const unsigned char*>(s + i);
        if (b[0] == '\r') {
            ++i;
        } else if (i + 3 <= n && b[0] == 0xEE && b[1] == 0x80 && b[2] >= 0x80 && b[2] <= 0x9F) {
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// expat's allocations, counted against the meter of the parser that makes them: each block
// is preceded by the meter it was counted against and what was counted.
struct BlockHead {
    CvXMLParserMeter* meter;
    size_t counted;
};
static_assert(sizeof(BlockHead) % alignof(std::max_align_t) == 0);

// The meter of the parser whose expat calls run on this thread (null: none).
thread_local CvXMLParserMeter* allocating = nullptr;
thread_local bool refusedHere = false;

void* countedMalloc(size_t n) {
    CvXMLParserMeter* meter = allocating;
    if (n > SIZE_MAX - sizeof(BlockHead) - blockOverhead) return nullptr;
    const size_t counted = n + sizeof(BlockHead) + blockOverhead;
    if (meter && !meter->take(counted)) {
        refusedHere = true;
        return nullptr;
    }
    void* block = std::malloc(n + sizeof(BlockHead));
    if (!block) {
        if (meter) meter->give(counted);
        return nullptr;
    }
    *static_cast<BlockHead*>(block) = BlockHead{meter, meter ? counted : 0};
    return static_cast<char*>(block) + sizeof(BlockHead);
}

void countedFree(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - sizeof(BlockHead);
    const BlockHead head = *static_cast<BlockHead*>(block);
    std::free(block);
    if (head.meter) head.meter->give(head.counted);
}

void* countedRealloc(void* p, size_t n) {
    if (!p) return countedMalloc(n);
    void* block = static_cast<char*>(p) - sizeof(BlockHead);
    const BlockHead head = *static_cast<BlockHead*>(block);
    if (n > SIZE_MAX - sizeof(BlockHead) - blockOverhead) return nullptr;
    const size_t counted = head.meter ? n + sizeof(BlockHead) + blockOverhead : 0;
    // A block that grows may move: it and the old one are both held while the bytes are
    // copied. One that shrinks stays.
    const bool grows = counted > head.counted;
    if (grows && !head.meter->take(counted)) {
        refusedHere = true;
        return nullptr;
    }
    void* moved = std::realloc(block, n + sizeof(BlockHead));
    if (!moved) {
        if (grows) head.meter->give(counted);
        return nullptr;
    }
    static_cast<BlockHead*>(moved)->counted = counted;
    if (head.meter) head.meter->give(grows ? head.counted : head.counted - counted);
    return static_cast<char*>(moved) + sizeof(BlockHead);
}

const XML_Memory_Handling_Suite countedSuite{&countedMalloc, &countedRealloc, &countedFree};

// Makes the parser's meter the one expat's allocations count against while in scope.
class Allocating {
  public:
    explicit Allocating(CvXMLParserMeter* meter) : outer_(allocating), outerRefused_(refusedHere) {
        allocating = meter;
        refusedHere = false;
    }
    ~Allocating() {
        allocating = outer_;
        refusedHere = outerRefused_;
    }
    Allocating(const Allocating&) = delete;
    Allocating& operator=(const Allocating&) = delete;
    bool refused() const { return refusedHere; }

  private:
    CvXMLParserMeter* outer_;
    bool outerRefused_;
};
}  // namespace

CvXMLParserMeter::~CvXMLParserMeter() = default;

size_t CvXMLParser::blockBytes(size_t size) {
    // The size with the allocator's 8-byte header, in 16-byte steps, 32 at least.
    return std::max<size_t>(32, (size + 8 + 15) / 16 * 16);
}

size_t CvXMLParser::heapBytes(size_t length) {
    // Strings of up to 15 bytes are kept in place; a longer one takes a block of its
    // length and the terminating zero.
    return length <= 15 ? 0 : blockBytes(length + 1);
}

bool CvXMLParser::hold(CvHeldBytes& held, size_t bytes) {
    if (held.take(bytes)) return true;
    stop(refusedLine_);
    return false;
}

void CvXMLParser::stop(long& line) {
    line = std::max<long>(1, static_cast<long>(XML_GetCurrentLineNumber(parser_.get())));
    stopped_ = true;
    XML_StopParser(parser_.get(), XML_FALSE);
}

bool CvXMLParser::grow(RWEString& string, CvHeldBytes& held, size_t more) {
    // Grown as the string would grow itself (to twice its room at least), counted first:
    // the old block and the new one are both held while the text is copied.
    std::string& text = string.str();
    const size_t need = text.size() + more;
    if (need <= text.capacity()) return true;
    const size_t room = std::max(need, 2 * text.capacity());
    CvHeldBytes grown(meter_, 0);
    if (!hold(grown, heapBytes(room))) return false;
    text.reserve(room);
    held = std::move(grown);  // the old room goes back
    // More room than asked for is counted now.
    return heapBytes(text.capacity()) <= held.bytes() || hold(held, heapBytes(text.capacity()) - held.bytes());
}

bool CvXMLParser::toLatin1(const char* s, size_t n, RWEString& out) {
    size_t i = 0;
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    out.append(s, i);
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        unsigned code = c;
        size_t more = 0;
        if (c >= 0xF0) {
            code = c & 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            code = c & 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            more = 1;
        }
        for (size_t k = 1; k <= more && i + k < n; ++k)
            code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += more + 1;
        if (code >= controlBase && code < controlBase + 0x20) code -= controlBase;
        if (code > 0xFF) {
            unfit_ = code;
            return false;
        }
        const char byte = static_cast<char>(code);
        out.append(&byte, 1);
    }
    return true;
}

RWEString CvXMLParser::latin1(const char* s) {
    RWEString out;
    if (s && !toLatin1(s, std::char_traits<char>::length(s), out)) throw Unfit{};
    return out;
}

CvXMLParserClient::~CvXMLParserClient() = default;
void CvXMLParserClient::text(const RWEString&) {}
void CvXMLParserClient::CData(const RWEString&) {}
void CvXMLParserClient::comment(const RWEString&) {}

int CvXMLParser::maxDepth() {
    return depthLimit.load(std::memory_order_relaxed);
}

void CvXMLParser::maxDepth(int levels) {
    depthLimit.store(levels, std::memory_order_relaxed);
}

void CvXMLParser::nodeLimit(long nodes) {
    nodeLimit_ = nodes > 0 ? nodes : 0;
}

long CvXMLParser::nodeLimit() const {
    return nodeLimit_;
}

bool CvXMLParser::countNodes(long n) {
    nodes_ += n;
    if (nodeLimit_ == 0 || nodes_ <= nodeLimit_) return true;
    stop(nodeLine_);
    return false;
}

void CvXMLParser::FreeParser::operator()(XML_ParserStruct* p) const {
    XML_ParserFree(p);
}

// The expat call-backs. None lets an exception pass into expat: each stops the parser
// and keeps the exception for parse() to raise.
struct CvXMLParser::Handlers {
    template <class Body>
    static void guarded(void* user, Body body) {
        auto* self = static_cast<CvXMLParser*>(user);
        if (self->stopped_) return;
        try {
            body(*self);
        } catch (const Unfit&) {
            self->unfitLine_ = static_cast<long>(XML_GetCurrentLineNumber(self->parser_.get()));
            self->stopped_ = true;
            XML_StopParser(self->parser_.get(), XML_FALSE);
        } catch (...) {
            self->failure_ = std::current_exception();
            self->stopped_ = true;
            XML_StopParser(self->parser_.get(), XML_FALSE);
        }
    }

    static void start(void* user, const XML_Char* name, const XML_Char** atts) {
        guarded(user, [name, atts](CvXMLParser& p) {
            p.flushCData();
            p.flushText();
            if (p.stopped_) return;
            if (++p.depth_ > p.depthLimit_) {
                p.stop(p.depthLine_);
                return;
            }
            long attributeCount = 0;
            for (const XML_Char** a = atts; a && a[0]; a += 2) ++attributeCount;
            if (!p.countNodes(1 + attributeCount)) return;
            if (!(p.flags_ & ELEMENTS)) return;
            // The copies the client is given: the name, the pairs (their room grows to
            // twice their number, and the old room is held while they move) with their
            // names and values, and one converted text on its way into them.
            size_t bytes = heapBytes(std::char_traits<char>::length(name));
            size_t largest = 0;
            for (const XML_Char** a = atts; a && a[0]; a += 2) {
                const size_t n = heapBytes(std::char_traits<char>::length(a[0]));
                const size_t v = heapBytes(std::char_traits<char>::length(a[1]));
                bytes += 3 * sizeof(std::pair<RWEString, RWEString>) + n + v;
                largest = std::max({largest, n, v});
            }
            CvHeldBytes held(p.meter_, 0);
            if (!p.hold(held, bytes + largest)) return;
            CvNamedValuePairs attributes;
            for (const XML_Char** a = atts; a && a[0]; a += 2)
                attributes.add(p.latin1(a[0]), p.latin1(a[1]));
            p.client_.startElement(p.latin1(name), attributes);
        });
    }

    static void end(void* user, const XML_Char* name) {
        guarded(user, [name](CvXMLParser& p) {
            p.flushCData();
            p.flushText();
            if (p.stopped_) return;
            --p.depth_;
            if (!(p.flags_ & ELEMENTS)) return;
            CvHeldBytes held(p.meter_, 0);
            if (!p.hold(held, heapBytes(std::char_traits<char>::length(name)))) return;
            p.client_.endElement(p.latin1(name));
        });
    }

    static void characters(void* user, const XML_Char* s, int length) {
        guarded(user, [s, length](CvXMLParser& p) {
            const auto n = static_cast<size_t>(length);
            if (p.inCData_ || (p.cdataState_ != NoCData && onlyControlReferences(s, n))) {
                // Control bytes and carriage returns written as references between two
                // sections belong to the sections' data.
                if (!p.grow(p.cdata_, p.cdataHeld_, n)) return;
                if (!p.toLatin1(s, n, p.cdata_)) throw Unfit{};
                if (!p.inCData_) p.cdataState_ = CDataWithReferences;
                return;
            }
            p.flushCData();
            if (p.stopped_) return;
            if (!(p.flags_ & TEXT)) return;
            if (!p.grow(p.text_, p.textHeld_, n)) return;
            if (!p.toLatin1(s, n, p.text_)) throw Unfit{};
        });
    }

    static void startCData(void* user) {
        guarded(user, [](CvXMLParser& p) {
            if (p.cdataState_ != CDataWithReferences) p.flushCData();
            p.cdataState_ = NoCData;
            p.flushText();
            if (p.stopped_) return;
            p.inCData_ = true;
        });
    }

    static void endCData(void* user) {
        guarded(user, [](CvXMLParser& p) {
            // Reported at the next event, unless control-byte references and another
            // section follow directly.
            p.inCData_ = false;
            p.cdataState_ = CDataEnded;
        });
    }

    // A document type declaration could declare entities, whose expansion no bound of
    // the caller would see: it is refused before its content is read.
    static void refuse(void* user) {
        auto* self = static_cast<CvXMLParser*>(user);
        if (self->stopped_) return;
        self->doctypeLine_ = static_cast<long>(XML_GetCurrentLineNumber(self->parser_.get()));
        self->stopped_ = true;
        XML_StopParser(self->parser_.get(), XML_FALSE);
    }

    static void startDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        refuse(user);
    }

    static void entityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
        refuse(user);
    }

    static void comment(void* user, const XML_Char* data) {
        guarded(user, [data](CvXMLParser& p) {
            p.flushCData();
            p.flushText();
            if (p.stopped_) return;
            CvHeldBytes held(p.meter_, 0);
            if (!p.hold(held, heapBytes(std::char_traits<char>::length(data)))) return;
            p.client_.comment(p.latin1(data));
        });
    }
};

CvXMLParser::CvXMLParser(CvXMLParserClient& client, int flags, CvXMLParserMeter* meter)
    : client_(client),
      meter_(meter),
      flags_(flags),
      depthLimit_(maxDepth()),
      textHeld_(meter, 0),
      cdataHeld_(meter, 0) {
    {
        const Allocating counted(meter_);
        parser_.reset(meter_ ? XML_ParserCreate_MM(nullptr, &countedSuite, nullptr) : XML_ParserCreate(nullptr));
        if (!parser_ && counted.refused()) refusedLine_ = 1;
    }
    XML_Parser p = parser_.get();
    if (!p) return;
    XML_SetUserData(p, this);
    // Element events are always followed: they end gathered text and count the depth.
    XML_SetElementHandler(p, &Handlers::start, &Handlers::end);
    XML_SetCharacterDataHandler(p, &Handlers::characters);
    if (flags_ & CDATA) XML_SetCdataSectionHandler(p, &Handlers::startCData, &Handlers::endCData);
    if (flags_ & COMMENTS) XML_SetCommentHandler(p, &Handlers::comment);
    XML_SetStartDoctypeDeclHandler(p, &Handlers::startDoctype);
    XML_SetEntityDeclHandler(p, &Handlers::entityDecl);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
}

CvXMLParser::~CvXMLParser() {
    // expat's blocks give back what they counted as they are freed; the texts' rooms go
    // with their holds.
    parser_.reset();
}

void CvXMLParser::flushCData() {
    if (cdataState_ == NoCData || stopped_) return;
    cdataState_ = NoCData;
    // The data is handed on as it is.
    const CvHeldBytes held = std::move(cdataHeld_);
    const RWEString content = std::move(cdata_);
    cdata_ = RWEString();
    if (!countNodes(1)) return;
    client_.CData(content);
}

void CvXMLParser::flushText() {
    if (text_.isNull() || stopped_) return;
    const char* begin = text_.data();
    const char* end = begin + text_.length();
    if (!(flags_ & KEEP_SPACE)) {
        while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
        while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    }
    // The whole text is handed on as it is; a trimmed one is a copy, counted.
    const size_t length = static_cast<size_t>(end - begin);
    const bool whole = length == text_.length();
    CvHeldBytes held(meter_, 0);
    if (whole)
        held = std::move(textHeld_);
    else if (!hold(held, heapBytes(length)))
        return;
    RWEString piece = whole ? std::move(text_) : RWEString(begin, length);
    text_ = RWEString();
    textHeld_.clear();
    if (!piece.isNull() && countNodes(1)) client_.text(piece);
}

int CvXMLParser::parse(const RWEString& text, int isFinal) {
    return parse(text.data(), text.length(), isFinal);
}

int CvXMLParser::parse(const char* text, size_t length, int isFinal) {
    XML_Parser p = parser_.get();
    if (!p) return 0;
    const Allocating counted(meter_);
    if (!started_) {
        started_ = true;
        if (!declaresEncoding(std::string_view(text, length)))
            XML_SetEncoding(p, "ISO-8859-1");
    }
    size_t offset = 0;
    XML_Status status = XML_STATUS_OK;
    do {
        // What expat keeps of the token it is reading (all it was given after the last
        // place it reported) comes with the next piece once more.
        const XML_Index at = XML_GetCurrentByteIndex(p);
        const size_t pending = at >= 0 && static_cast<size_t>(at) <= fed_ ? fed_ - static_cast<size_t>(at) : 0;
        const size_t n = std::min({length - offset, std::max(feedPiece, pending), largestPiece});
        const bool last = offset + n == length;
        void* buffer = XML_GetBuffer(p, static_cast<int>(n));
        if (!buffer) {
            status = XML_STATUS_ERROR;
            break;
        }
        std::memcpy(buffer, text + offset, n);
        status = XML_ParseBuffer(p, static_cast<int>(n), last && isFinal);
        offset += n;
        fed_ += n;
    } while (status == XML_STATUS_OK && offset < length);
    if (status != XML_STATUS_OK && counted.refused() && !refusedLine_) stop(refusedLine_);
    if (failure_) {
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
    if (status != XML_STATUS_OK || stopReason() != NotStopped) return 0;
    if (isFinal) {
        // Text after the last tag cannot occur in a well-formed document; be safe.
        Handlers::guarded(this, [](CvXMLParser& self) {
            self.flushCData();
            self.flushText();
        });
        if (failure_) std::rethrow_exception(failure_);
        if (stopReason() != NotStopped) return 0;
    }
    return 1;
}

long CvXMLParser::stopLine() const {
    switch (stopReason()) {
        case Doctype:
            return doctypeLine_;
        case Refused:
            return refusedLine_;
        case TooManyNodes:
            return nodeLine_;
        case TooDeep:
            return depthLine_;
        case NotLatin1:
            return unfitLine_;
        case Malformed:
            return parser_ ? static_cast<long>(XML_GetCurrentLineNumber(parser_.get())) : 0;
        case NotStopped:
            break;
    }
    return 0;
}

CvXMLParser::StopReason CvXMLParser::stopReason() const {
    if (!parser_) return refusedLine_ ? Refused : Malformed;
    if (doctypeLine_) return Doctype;
    if (refusedLine_) return Refused;
    if (nodeLine_) return TooManyNodes;
    if (depthLine_) return TooDeep;
    if (unfitLine_) return NotLatin1;
    if (XML_GetErrorCode(parser_.get()) != XML_ERROR_NONE) return Malformed;
    return NotStopped;
}

RWEString CvXMLParser::errorMessage() const {
    if (!parser_ && refusedLine_) return "the parser's memory was refused at line 1";
    if (!parser_) return "Internal - Failed to create parser";
    if (doctypeLine_)
        return RWEString::format("document type declarations are not accepted at line %ld",
                                 doctypeLine_);
    if (refusedLine_) return RWEString::format("the parser's memory was refused at line %ld", refusedLine_);
    if (nodeLine_)
        return RWEString::format("more than %ld nodes at line %ld", nodeLimit_, nodeLine_);
    if (depthLine_)
        return RWEString::format("elements nested deeper than %d levels at line %ld", depthLimit_,
                                 depthLine_);
    if (unfitLine_)
        return RWEString::format("character U+%04X does not fit ISO-8859-1 at line %ld", unfit_,
                                 unfitLine_);
    RWEString message = XML_ErrorString(XML_GetErrorCode(parser_.get()));
    message.appendFormat(" at line %lu",
                         static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_.get())));
    return message;
}
