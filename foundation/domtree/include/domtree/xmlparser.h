// Event parsing of XML text over expat: element starts and ends with their attributes,
// character data, CDATA sections and comments go to a CvXMLParserClient as they are read.
//
// Consecutive character data is gathered and reported as one text at the next tag, CDATA
// section or comment (or the end of the document), trimmed unless asked to keep it.
// Documents nested deeper than maxDepth() elements are refused. An exception thrown by
// the client stops the parse and passes out of parse().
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

    // Feeds the text; 1 when it is accepted, 0 on malformed XML, too deep nesting or a
    // parser that could not be made. A client's exception passes out.
    int parse(const RWEString& text, int isFinal);
    // What went wrong, ending in " at line " and the line number.
    RWEString errorMessage() const;

    // The deepest element nesting a document may have (process-wide; 1000 unless set).
    static int maxDepth();
    static void maxDepth(int levels);

  private:
    struct Handlers;
    friend struct Handlers;
    struct FreeParser {
        void operator()(XML_ParserStruct* p) const;
    };

    // Reports the gathered text, if any.
    void flushText();
    // Runs one client call; an exception stops the parser and is kept for parse().
    template <class Call>
    void deliver(Call call);

    CvXMLParserClient& client_;
    std::unique_ptr<XML_ParserStruct, FreeParser> parser_;
    int flags_;
    bool inCData_ = false;
    bool stopped_ = false;
    int depth_ = 0;
    int depthLimit_;
    long depthLine_ = 0;  // the line of the element that was too deep; 0 when none
    std::unique_ptr<DataBuffer> cdata_;
    RWEString text_;  // character data not yet reported
    std::exception_ptr failure_;
};
