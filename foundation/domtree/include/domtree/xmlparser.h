// Event parsing of XML text over expat: element starts and ends with their attributes,
// character data, CDATA sections and comments go to a CvXMLParserClient as they are read.
//
// Consecutive character data is gathered and reported as one text at the next tag, CDATA
// section or comment (or the end of the document), trimmed unless asked to keep it.
// Documents nested deeper than maxDepth() elements are refused, and so are documents with
// more nodes (elements, attributes and reported texts) than nodeLimit() when one is set;
// either stops at the first node past the limit. A document type declaration is refused
// wherever it stands, so no entity but the five predefined ones is ever expanded. An
// exception thrown by the client stops the parse and passes out of parse().
//
// Text without an encoding declaration (or byte-order mark) is read as ISO-8859-1, the
// system's encoding; text that declares one is read as declared. Either way names and
// texts reach the client in ISO-8859-1; a character that does not fit stops the parse
// with a message naming it. The private-use characters U+E000 to U+E01F stand for the
// control bytes 0 to 31 (the writer's form of those that XML cannot carry) and are read
// back as those bytes.
//
// A parser given a meter counts against it, as they are made, what it holds while it
// reads: expat's own allocations (its buffer, its pools of names and values), and the
// copies it makes of names, values and texts for its client. A refused count stops the
// parse (stopReason() Refused).
#pragma once

#include <cstddef>
#include <exception>
#include <memory>

#include "kitext/rwestring.h"

class CvNamedValuePairs;
struct XML_ParserStruct;

class CvXMLParserClient {
  public:
    virtual ~CvXMLParserClient();
    // The attributes in document order, valid during the call only.
    virtual void startElement(const RWEString& name, const CvNamedValuePairs& attributes) = 0;
    virtual void endElement(const RWEString& name) = 0;
    virtual void text(const RWEString& text);
    virtual void CData(const RWEString& text);
    virtual void comment(const RWEString& text);
};

// What a parser may hold while it reads.
class CvXMLParserMeter {
  public:
    virtual ~CvXMLParserMeter();
    // Counts `bytes` more; false when they may not be held (nothing is counted then).
    virtual bool take(size_t bytes) = 0;
    // Counts `bytes` less.
    virtual void give(size_t bytes) = 0;
};

// Bytes counted against a meter and given back when the hold goes, is cleared or is given
// another value: what a reader holds for a while, on every way out. Without a meter it
// holds nothing.
class CvHeldBytes {
  public:
    CvHeldBytes() = default;
    // Holds `bytes` already counted against the meter.
    CvHeldBytes(CvXMLParserMeter* meter, size_t bytes) : meter_(meter), bytes_(meter ? bytes : 0) {}
    CvHeldBytes(CvHeldBytes&& other) noexcept : meter_(other.meter_), bytes_(other.bytes_) { other.bytes_ = 0; }
    CvHeldBytes& operator=(CvHeldBytes&& other) noexcept {
        if (this != &other) {
            clear();
            meter_ = other.meter_;
            bytes_ = other.bytes_;
            other.bytes_ = 0;
        }
        return *this;
    }
    ~CvHeldBytes() { clear(); }

    size_t bytes() const { return bytes_; }
    // Counts `more` against the meter and holds them too; false (nothing counted) when the
    // meter refuses.
    bool take(size_t more) {
        if (!meter_ || more == 0) return true;
        if (!meter_->take(more)) return false;
        bytes_ += more;
        return true;
    }
    // Gives back all it holds.
    void clear() {
        if (meter_ && bytes_) meter_->give(bytes_);
        bytes_ = 0;
    }
    // The bytes stay counted, no longer held here: their new holder gives them back.
    size_t keep() {
        const size_t kept = bytes_;
        bytes_ = 0;
        return kept;
    }

  private:
    CvXMLParserMeter* meter_ = nullptr;
    size_t bytes_ = 0;
};

class CvXMLParser {
  public:
    // Handler selection, combined by or.
    enum Flags {
        ELEMENTS = 1,    // startElement, endElement
        TEXT = 2,        // text
        CDATA = 4,       // CDATA sections whole through CData; otherwise as text
        KEEP_SPACE = 8,  // text untrimmed, all-blank text kept
        COMMENTS = 16,   // comment
    };

    // Why a parse stopped before its end.
    enum StopReason {
        NotStopped = 0,
        Malformed,     // not well-formed XML, or no parser could be made
        Doctype,       // a document type declaration
        TooDeep,       // nested deeper than maxDepth()
        TooManyNodes,  // more nodes than nodeLimit()
        NotLatin1,     // a character outside ISO-8859-1
        Refused,       // the meter refused what the parser had to hold
    };

    // With a meter (which must outlive the parser), what the parser holds is counted
    // against it.
    CvXMLParser(CvXMLParserClient& client, int flags, CvXMLParserMeter* meter = nullptr);
    CvXMLParser(const CvXMLParser&) = delete;
    CvXMLParser& operator=(const CvXMLParser&) = delete;
    ~CvXMLParser();

    // Feeds the text; 1 when it is accepted, 0 on malformed XML, a document type
    // declaration, too deep nesting, too many nodes, a refusal of the meter or a parser
    // that could not be made. A client's exception passes out.
    int parse(const RWEString& text, int isFinal);
    int parse(const char* text, size_t length, int isFinal);
    // What went wrong, ending in " at line " and the line number.
    RWEString errorMessage() const;
    // Which of the reasons above stopped the last parse; NotStopped after an accepted text.
    StopReason stopReason() const;
    // The line at which it stopped; 0 when it did not.
    long stopLine() const;

    // What the allocator takes for a block of `size` bytes, on this system.
    static size_t blockBytes(size_t size);
    // What a string of `length` bytes holds on the heap beyond its own object (none for
    // the short strings kept in place).
    static size_t heapBytes(size_t length);

    // The deepest element nesting a document may have (process-wide; 1000 unless set).
    static int maxDepth();
    static void maxDepth(int levels);

    // The most nodes this parser reads: elements, attributes, and each text or CDATA
    // piece it reports; 0 (the default) for no limit.
    void nodeLimit(long nodes);
    long nodeLimit() const;

  private:
    struct Handlers;
    friend struct Handlers;
    struct FreeParser {
        void operator()(XML_ParserStruct* p) const;
    };

    // A character outside ISO-8859-1 was read.
    struct Unfit {};
    // Where a CDATA section's data stands: none held, held after its section ended, or
    // continued by control-byte references that the next section may continue.
    enum CDataState { NoCData, CDataEnded, CDataWithReferences };

    // Counts n more nodes; false, with the parser stopped, when that passes the limit.
    bool countNodes(long n);
    // Counts `bytes` more against the meter (none without one) and holds them in `held`;
    // false, with the parser stopped, when it refuses.
    bool hold(CvHeldBytes& held, size_t bytes);
    // Stops the parser, keeping the current line in `line`.
    void stop(long& line);
    // Makes room in `string` (whose room `held` holds) for `more` bytes; false when
    // refused.
    bool grow(RWEString& string, CvHeldBytes& held, size_t more);
    // Reports the gathered text, if any.
    void flushText();
    // Reports the held CDATA data, if any.
    void flushCData();
    // Appends the UTF-8 run as ISO-8859-1; false (the character kept) when one does not fit.
    bool toLatin1(const char* s, size_t n, RWEString& out);
    // The UTF-8 name or value as ISO-8859-1; throws Unfit.
    RWEString latin1(const char* s);
    // Runs one client call; an exception stops the parser and is kept for parse().
    template <class Call>
    void deliver(Call call);

    CvXMLParserClient& client_;
    CvXMLParserMeter* meter_;
    std::unique_ptr<XML_ParserStruct, FreeParser> parser_;
    int flags_;
    bool inCData_ = false;
    CDataState cdataState_ = NoCData;
    bool stopped_ = false;
    bool started_ = false;
    unsigned unfit_ = 0;   // the character that did not fit
    long unfitLine_ = 0;   // its line; 0 when none
    int depth_ = 0;
    int depthLimit_;
    long depthLine_ = 0;  // the line of the element that was too deep; 0 when none
    long nodes_ = 0;
    long nodeLimit_ = 0;
    long nodeLine_ = 0;     // the line of the first node past the limit; 0 when none
    long doctypeLine_ = 0;  // the line of a document type declaration; 0 when none
    long refusedLine_ = 0;  // the line at which the meter refused; 0 when it did not
    CvHeldBytes textHeld_;   // what text_ holds
    CvHeldBytes cdataHeld_;  // what cdata_ holds
    size_t fed_ = 0;        // the bytes given to expat so far
    RWEString cdata_;  // the data of CDATA sections not yet reported
    RWEString text_;  // character data not yet reported
    std::exception_ptr failure_;
};
