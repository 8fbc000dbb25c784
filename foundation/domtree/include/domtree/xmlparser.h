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
#pragma once

#include <exception>
#include <memory>

#include "kitext/rwestring.h"

class CvNamedValuePairs;
class DataBuffer;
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

    CvXMLParser(CvXMLParserClient& client, int flags);
    CvXMLParser(const CvXMLParser&) = delete;
    CvXMLParser& operator=(const CvXMLParser&) = delete;
    ~CvXMLParser();

    // Feeds the text; 1 when it is accepted, 0 on malformed XML, a document type
    // declaration, too deep nesting, too many nodes or a parser that could not be made.
    // A client's exception passes out.
    int parse(const RWEString& text, int isFinal);
    // What went wrong, ending in " at line " and the line number.
    RWEString errorMessage() const;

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
    std::unique_ptr<DataBuffer> cdata_;
    RWEString text_;  // character data not yet reported
    std::exception_ptr failure_;
};
