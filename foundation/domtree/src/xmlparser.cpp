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
}  // namespace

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
        } catch (...) {
            self->failure_ = std::current_exception();
            self->stopped_ = true;
            XML_StopParser(self->parser_.get(), XML_FALSE);
        }
    }

    static void start(void* user, const XML_Char* name, const XML_Char** atts) {
        guarded(user, [name, atts](CvXMLParser& p) {
            p.flushText();
            if (++p.depth_ > p.depthLimit_) {
                p.depthLine_ = static_cast<long>(XML_GetCurrentLineNumber(p.parser_.get()));
                p.stopped_ = true;
                XML_StopParser(p.parser_.get(), XML_FALSE);
                return;
            }
            if (!(p.flags_ & ELEMENTS)) return;
            CvNamedValuePairs attributes;
            for (const XML_Char** a = atts; a && a[0]; a += 2) attributes.add(a[0], a[1]);
            p.client_.startElement(RWEString(name ? name : ""), attributes);
        });
    }

    static void end(void* user, const XML_Char* name) {
        guarded(user, [name](CvXMLParser& p) {
            p.flushText();
            --p.depth_;
            if (p.flags_ & ELEMENTS) p.client_.endElement(RWEString(name ? name : ""));
        });
    }

    static void characters(void* user, const XML_Char* s, int length) {
        guarded(user, [s, length](CvXMLParser& p) {
            if (p.inCData_)
                p.cdata_->append(s, static_cast<unsigned>(length));
            else if (p.flags_ & TEXT)
                p.text_.append(s, static_cast<size_t>(length));
        });
    }

    static void startCData(void* user) {
        guarded(user, [](CvXMLParser& p) {
            p.flushText();
            p.inCData_ = true;
        });
    }

    static void endCData(void* user) {
        guarded(user, [](CvXMLParser& p) {
            const RWEString content = p.cdata_->toString();
            p.cdata_->clear();
            p.inCData_ = false;
            p.client_.CData(content);
        });
    }

    static void comment(void* user, const XML_Char* data) {
        guarded(user, [data](CvXMLParser& p) {
            p.flushText();
            p.client_.comment(RWEString(data ? data : ""));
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
}

CvXMLParser::~CvXMLParser() = default;

void CvXMLParser::flushText() {
    if (text_.isNull()) return;
    const char* begin = text_.data();
    const char* end = begin + text_.length();
    if (!(flags_ & KEEP_SPACE)) {
        while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
        while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    }
    RWEString piece(begin, static_cast<size_t>(end - begin));
    text_ = RWEString();
    if (!piece.isNull()) client_.text(piece);
}

int CvXMLParser::parse(const RWEString& text, int isFinal) {
    XML_Parser p = parser_.get();
    if (!p) return 0;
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
    if (status != XML_STATUS_OK || depthLine_) return 0;
    if (isFinal) {
        // Text after the last tag cannot occur in a well-formed document; be safe.
        Handlers::guarded(this, [](CvXMLParser& self) { self.flushText(); });
        if (failure_) std::rethrow_exception(failure_);
    }
    return 1;
}

RWEString CvXMLParser::errorMessage() const {
    if (!parser_) return "Internal - Failed to create parser";
    if (depthLine_)
        return RWEString::format("elements nested deeper than %d levels at line %ld", depthLimit_,
                                 depthLine_);
    RWEString message = XML_ErrorString(XML_GetErrorCode(parser_.get()));
    message.appendFormat(" at line %lu",
                         static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_.get())));
    return message;
}
