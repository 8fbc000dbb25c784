#include "domtree/xmlparser.h"

#include <expat.h>

#include <atomic>
#include <cctype>
#include <climits>

#include "kitext/databuffer.h"
#include "kitext/stringcollection.h"

namespace {
std::atomic<int> depthLimit{1000};

constexpr unsigned cdataChunk = 4096;
// expat takes lengths as int: longer texts go in pieces of this size.
constexpr size_t feedPiece = size_t{1} << 30;

// The private-use characters that stand for the control bytes XML cannot carry.
constexpr unsigned controlBase = 0xE000;

// Whether the text says how it is encoded (a byte-order mark, UTF-16 without one, or an
// XML declaration naming its encoding). Text that does not is in the system's own
// encoding, ISO-8859-1.
bool declaresEncoding(const RWEString& text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.length();
    if (n >= 2 && (b[0] == 0 || b[1] == 0)) return true;
    if (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) return true;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return true;
    if (text.index("<?xml") != 0) return false;
    const size_t end = text.index("?>");
    const size_t at = text.index("encoding");
    return at != RW_NPOS && (end == RW_NPOS || at < end);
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
}  // namespace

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
    nodeLine_ = static_cast<long>(XML_GetCurrentLineNumber(parser_.get()));
    stopped_ = true;
    XML_StopParser(parser_.get(), XML_FALSE);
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
                p.depthLine_ = static_cast<long>(XML_GetCurrentLineNumber(p.parser_.get()));
                p.stopped_ = true;
                XML_StopParser(p.parser_.get(), XML_FALSE);
                return;
            }
            long attributeCount = 0;
            for (const XML_Char** a = atts; a && a[0]; a += 2) ++attributeCount;
            if (!p.countNodes(1 + attributeCount)) return;
            if (!(p.flags_ & ELEMENTS)) return;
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
            if (p.flags_ & ELEMENTS) p.client_.endElement(p.latin1(name));
        });
    }

    static void characters(void* user, const XML_Char* s, int length) {
        guarded(user, [s, length](CvXMLParser& p) {
            const auto n = static_cast<size_t>(length);
            if (p.inCData_ || (p.cdataState_ != NoCData && onlyControlReferences(s, n))) {
                // Control bytes and carriage returns written as references between two
                // sections belong to the sections' data.
                RWEString bytes;
                if (!p.toLatin1(s, n, bytes)) throw Unfit{};
                p.cdata_->append(bytes.data(), static_cast<unsigned>(bytes.length()));
                if (!p.inCData_) p.cdataState_ = CDataWithReferences;
                return;
            }
            p.flushCData();
            if (p.stopped_) return;
            if ((p.flags_ & TEXT) && !p.toLatin1(s, n, p.text_)) throw Unfit{};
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
            p.client_.comment(p.latin1(data));
        });
    }
};

CvXMLParser::CvXMLParser(CvXMLParserClient& client, int flags)
    : client_(client),
      parser_(XML_ParserCreate(nullptr)),
      flags_(flags),
      depthLimit_(maxDepth()),
      cdata_(std::make_unique<DataBuffer>(cdataChunk)) {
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

CvXMLParser::~CvXMLParser() = default;

void CvXMLParser::flushCData() {
    if (cdataState_ == NoCData || stopped_) return;
    cdataState_ = NoCData;
    const RWEString content = cdata_->toString();
    cdata_->clear();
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
    RWEString piece(begin, static_cast<size_t>(end - begin));
    text_ = RWEString();
    if (!piece.isNull() && countNodes(1)) client_.text(piece);
}

int CvXMLParser::parse(const RWEString& text, int isFinal) {
    XML_Parser p = parser_.get();
    if (!p) return 0;
    if (!started_) {
        started_ = true;
        if (!declaresEncoding(text)) XML_SetEncoding(p, "ISO-8859-1");
    }
    size_t offset = 0;
    XML_Status status = XML_STATUS_OK;
    do {
        const size_t n = std::min(text.length() - offset, feedPiece);
        const bool last = offset + n == text.length();
        status = XML_Parse(p, text.data() + offset, static_cast<int>(n), last && isFinal);
        offset += n;
    } while (status == XML_STATUS_OK && offset < text.length());
    if (failure_) {
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
    if (status != XML_STATUS_OK || depthLine_ || nodeLine_ || doctypeLine_ || unfitLine_) return 0;
    if (isFinal) {
        // Text after the last tag cannot occur in a well-formed document; be safe.
        Handlers::guarded(this, [](CvXMLParser& self) {
            self.flushCData();
            self.flushText();
        });
        if (failure_) std::rethrow_exception(failure_);
        if (nodeLine_) return 0;
    }
    return 1;
}

RWEString CvXMLParser::errorMessage() const {
    if (!parser_) return "Internal - Failed to create parser";
    if (doctypeLine_)
        return RWEString::format("document type declarations are not accepted at line %ld",
                                 doctypeLine_);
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
