// Reading XML text into element trees and writing trees as XML text.
//
// CvXMLio parses a whole text into a new CvXMLDocument (which the caller takes over
// with document()) and writes a document element as indented text: two blanks per level,
// attribute values and text escaped, CDATA split around "]]>" and rejoined on reading.
// The static operations are what the rest of the system uses for every XML message.
// Bytes are written as they are held (ISO-8859-1), except the control bytes XML cannot
// carry: each is a reference to the private-use character U+E000 plus the byte, which
// the reader turns back into the byte.
#pragma once

#include <iosfwd>
#include <string>
#include <memory>

#include "domtree/xmlparser.h"
#include "kitext/rwestring.h"

class CvXMLDocument;
class CvXMLNode;
class CvXMLElement;
class CvXMLCharacterData;
class CvXMLText;
class DataBuffer;

// The polymorphic base of objects that receive what a parser reads.
class CvXMLParserTarget {
  public:
    virtual ~CvXMLParserTarget();
};

// The abstract reader and writer. The base versions are error stubs.
class CvXMLioBase {
  public:
    explicit CvXMLioBase(CvXMLDocument* document = nullptr) : document_(document) {}
    CvXMLioBase(const CvXMLioBase&) = delete;
    CvXMLioBase& operator=(const CvXMLioBase&) = delete;
    // Does not destroy the document.
    virtual ~CvXMLioBase();

    virtual int parse(const RWEString& text);
    virtual RWEString output();
    virtual void outputNode(const CvXMLNode* node, int level);
    virtual void outputNode(const CvXMLElement* node, int level);
    virtual void outputNode(const CvXMLCharacterData* node, int level);
    virtual void outputNode(const CvXMLText* node, int level);

    CvXMLDocument* document() const { return document_; }
    // Replaces the pointer only.
    void document(CvXMLDocument* document) { document_ = document; }
    // The text of the last failed parse; not cleared by a later success.
    const RWEString& errorMessage() const { return errorMessage_; }

  protected:
    CvXMLDocument* document_;
    RWEString errorMessage_;
};

class CvXMLio : public CvXMLioBase, public CvXMLParserClient {
  public:
    // 0: the indented layout; 1: the same nodes without indentation or line ends, for
    // texts that are stored rather than read by people.
    enum _XMLOutputPolicy { XMLIndented = 0, XMLCompact = 1 };

    explicit CvXMLio(CvXMLDocument* document = nullptr);
    ~CvXMLio() override;

    // Destroys the document held, builds a new one from `text`; 0 (no document, the
    // parser's message in errorMessage()) when the text is not well-formed XML or is
    // refused by the parser's bounds.
    int parse(const RWEString& text) override;
    // The most nodes (elements, attributes, texts) the next parse() reads; 0 for no limit.
    void nodeLimit(long nodes) { nodeLimit_ = nodes; }
    // The document element as text; empty (and a line on standard error) without one.
    RWEString output() override;
    void outputNode(const CvXMLNode* node, int level) override;
    void outputNode(const CvXMLElement* node, int level) override;
    void outputNode(const CvXMLCharacterData* node, int level) override;
    void outputNode(const CvXMLText* node, int level) override;

    void startElement(const RWEString& name, const CvNamedValuePairs& attributes) override;
    void endElement(const RWEString& name) override;
    void text(const RWEString& text) override;
    void CData(const RWEString& text) override;
    // The text or character data of the element that a CDATA section read next joins: its
    // last child when that ends in "]" and the section begins with "]>" (the second half of
    // a "]]>" the writer split); null when the section stands alone.
    static const CvXMLCharacterData* joinedBy(const CvXMLElement& element, const RWEString& section);

    // The element and its subtree as text; the element is not changed.
    static RWEString writeToString(const CvXMLElement* element);
    static RWEString writeToString(const CvXMLElement* element, _XMLOutputPolicy policy);
    // At most `most` bytes of that text (indented), only they ever held; `total` gets the
    // whole text's size.
    static RWEString writeExcerpt(const CvXMLElement* element, size_t most, uint64_t& total);
    // What an XML document written to a file begins with: the declaration of the system's
    // encoding, so that any reader reads its bytes above 127 as they are meant. Texts
    // exchanged between the programs carry none (the reader takes ISO-8859-1 unless told).
    static const char fileDeclaration[];
    // The element as a document for a file: fileDeclaration, then writeToString.
    static RWEString writeFileDocument(const CvXMLElement* element,
                                       _XMLOutputPolicy policy = XMLIndented);
    // A new tree the caller owns, or null; `error` gets the parser's message (empty
    // after success) when given.
    static CvXMLElement* elementFromString(const RWEString& text, RWEString* error = nullptr);
    // The same, refusing a text of more than `nodeLimit` nodes (0: no limit).
    static CvXMLElement* elementFromString(const RWEString& text, RWEString* error,
                                           long nodeLimit);
    // Reads the stream to its end; null (and a line on standard error) for a stream that
    // is not in a good state.
    static CvXMLElement* elementFromStream(std::istream& in, RWEString* error = nullptr);
    // The five XML special characters replaced by their entities, and tabs, line ends and
    // the other control bytes by character references, so that the text reads back
    // unchanged as an attribute value.
    static RWEString makeXMLString(const RWEString& s);
    // The data as CDATA sections, each on an indented line of its own, split so that no
    // section holds "]]>".
    static RWEString makeCDATAString(const RWEString& indent, const RWEString& data);
    // For writers that make the indented text of a tree without building it: an attribute
    // value as writeToString escapes it, and character data as writeToString writes it at
    // that indent (a line of its own).
    static void appendAttributeValue(std::string& out, const RWEString& value);
    static void appendCDATALine(std::string& out, size_t indent, const RWEString& data);

  private:
    void indent(int level);
    void lineEnd();

    CvXMLElement* current_ = nullptr;
    std::unique_ptr<DataBuffer> buffer_;
    _XMLOutputPolicy policy_ = XMLIndented;
    long nodeLimit_ = 0;
};
