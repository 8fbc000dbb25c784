#include "domtree/xmlio.h"

#include <array>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "kitext/databuffer.h"
#include "kitext/stringcollection.h"

namespace {

constexpr unsigned outputChunk = 4096;
constexpr int treeFlags = CvXMLParser::ELEMENTS | CvXMLParser::TEXT | CvXMLParser::CDATA;
const char internalOutputError[] = "<internal output error/>\n";

// Diagnostics of the reader and writer: one whole line on standard error, flushed.
void complain(const std::string& line) {
    std::cerr << line << std::endl;
}

void complainNode(const char* what, const RWCollectable* node) {
    complain(std::string("ERROR: internal - ") + what + std::to_string(node ? node->isA() : 0));
}

// The entity of one of the five special characters, or null. In attribute values tabs and
// line ends are written as character references too: a reader turns them into blanks. A
// carriage return is always a reference: a reader turns a literal one into a line feed.
const char* entityOf(char c, bool attribute) {
    switch (c) {
        case '\t':
            return attribute ? "&#9;" : nullptr;
        case '\n':
            return attribute ? "&#10;" : nullptr;
        case '\r':
            return "&#13;";
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '\'':
            return "&apos;";
        case '"':
            return "&quot;";
        default:
            return nullptr;
    }
}

// The control bytes XML 1.0 cannot hold in any form (all below 32 but tab and line ends).
bool unwritable(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Such a byte as a reference to the private-use character that stands for it (U+E000
// plus the byte), which every XML reader accepts and this one reads back as the byte.
template <class Out>
void appendControl(Out& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    const char ref[] = {'&', '#', 'x', 'E', '0', hex[c >> 4], hex[c & 15], ';'};
    out.append(ref, sizeof ref);
}

// Bytes a CDATA section cannot hold: those XML cannot carry, and carriage returns, which
// a reader turns into line feeds.
bool outsideCDATA(unsigned char c) {
    return unwritable(c) || c == '\r';
}

template <class Out>
void appendEscaped(Out& out, const RWEString& s, bool attribute) {
    const char* p = s.data();
    const char* end = p + s.length();
    const char* run = p;
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const char* entity = entityOf(*p, attribute);
        if (!entity && !unwritable(c)) continue;
        out.append(run, static_cast<unsigned>(p - run));
        if (entity)
            out.append(entity, static_cast<unsigned>(std::char_traits<char>::length(entity)));
        else
            appendControl(out, c);
        run = p + 1;
    }
    out.append(run, static_cast<unsigned>(end - run));
}

// The data as CDATA sections: each section ends at the first "]" of a "]]>", so no
// section holds the terminator, and before a control byte or carriage return, which
// follows the section as a reference. The sections and references follow each other directly
// ("]]]]><![CDATA[>"), so that any reader gets the text back unchanged; the indent and
// line end go around the whole run only.
template <class Out>
void appendCDATA(Out& out, const char* indent, size_t indentLength, const RWEString& data,
                 bool lineEnds) {
    const char* d = data.data();
    const size_t length = data.length();
    out.append(indent, static_cast<unsigned>(indentLength));
    out.append("<![CDATA[", 9);
    // The bytes that may end a section: those outside CDATA, and "]".
    static const auto stops = [] {
        std::array<bool, 256> t{};
        for (unsigned c = 0; c < 256; ++c)
            t[c] = outsideCDATA(static_cast<unsigned char>(c)) || c == ']';
        return t;
    }();
    size_t pos = 0;
    while (pos < length) {
        size_t stop = pos;
        for (;;) {
            while (stop < length && !stops[static_cast<unsigned char>(d[stop])]) ++stop;
            if (stop < length && d[stop] == ']' &&
                !(stop + 2 < length && d[stop + 1] == ']' && d[stop + 2] == '>')) {
                ++stop;
                continue;
            }
            break;
        }
        if (stop < length && d[stop] == ']') ++stop;  // the first "]" of a "]]>"
        out.append(d + pos, static_cast<unsigned>(stop - pos));
        pos = stop;
        if (pos >= length) break;
        out.append("]]>", 3);
        for (; pos < length && outsideCDATA(static_cast<unsigned char>(d[pos])); ++pos) {
            if (d[pos] == '\r')
                out.append("&#13;", 5);
            else
                appendControl(out, static_cast<unsigned char>(d[pos]));
        }
        out.append("<![CDATA[", 9);
    }
    out.append("]]>", 3);
    if (lineEnds) out.append("\n", 1);
}

}  // namespace

CvXMLParserTarget::~CvXMLParserTarget() = default;

// ---- CvXMLioBase: the stubs ----

CvXMLioBase::~CvXMLioBase() = default;

int CvXMLioBase::parse(const RWEString&) {
    errorMessage_ = "internal - No parse method defined";
    return 0;
}

RWEString CvXMLioBase::output() {
    complain("ERROR: internal - CvXMLioBase::output called");
    return internalOutputError;
}

void CvXMLioBase::outputNode(const CvXMLNode* node, int) {
    complainNode("CvXMLioBase::outputNode(CvXMLNode*) called - isA() = ", node);
}

void CvXMLioBase::outputNode(const CvXMLElement* node, int) {
    complainNode("CvXMLioBase::outputElement(CvXMLElement*) called - isA() = ", node);
}

void CvXMLioBase::outputNode(const CvXMLCharacterData* node, int) {
    complainNode("CvXMLioBase::outputNode(CvXMLCharacterData*) called - isA() = ", node);
}

void CvXMLioBase::outputNode(const CvXMLText* node, int) {
    complainNode("CvXMLioBase::outputNode(CvXMLText*) called - isA() = ", node);
}

// ---- CvXMLio: reading ----

CvXMLio::CvXMLio(CvXMLDocument* document)
    : CvXMLioBase(document), buffer_(std::make_unique<DataBuffer>(outputChunk)) {}

CvXMLio::~CvXMLio() = default;

int CvXMLio::parse(const RWEString& text) {
    delete document_;
    document_ = new CvXMLDocument;
    current_ = nullptr;
    CvXMLParser parser(*this, treeFlags);
    parser.nodeLimit(nodeLimit_);
    int ok = 0;
    try {
        ok = parser.parse(text, 1);
    } catch (...) {
        // Only running out of memory gets here: leave no half-built document.
        delete document_;
        document_ = nullptr;
        current_ = nullptr;
        throw;
    }
    if (!ok) {
        errorMessage_ = parser.errorMessage();
        delete document_;
        document_ = nullptr;
        current_ = nullptr;
        return 0;
    }
    return 1;
}

void CvXMLio::startElement(const RWEString& name, const CvNamedValuePairs& attributes) {
    auto element = std::make_unique<CvXMLElement>(current_, name);
    for (int i = 0; i < attributes.entries(); ++i)
        element->setAttribute(attributes.nameAt(i), attributes.valueAt(i), 0);
    CvXMLElement* e = element.release();
    if (current_) {
        current_->appendChild(e);
    } else {
        delete document_->getDocumentElement();
        document_->setDocumentElement(e);
    }
    current_ = e;
}

void CvXMLio::endElement(const RWEString&) {
    if (!current_) {
        complain("Error: CvXMLio::endElement - no start element");
        return;
    }
    current_ = static_cast<CvXMLElement*>(current_->getParentNode());
}

void CvXMLio::text(const RWEString& s) {
    if (!current_) {
        complain("Error: CvXMLio::characterData - no current element");
        return;
    }
    current_->appendText(s);
}

const CvXMLCharacterData* CvXMLio::joinedBy(const CvXMLElement& element, const RWEString& section) {
    const int n = element.getChildCount();
    if (section.length() < 2 || section.data()[0] != ']' || section.data()[1] != '>' || n == 0) return nullptr;
    const CvXMLNode* last = element.getChildNode(n - 1);
    const RWClassID id = last->isA();
    if (id != CvXMLCharacterData::classIsA() && id != CvXMLText::classIsA()) return nullptr;
    const auto* previous = static_cast<const CvXMLCharacterData*>(last);
    const RWEString& data = previous->getData();
    return !data.isNull() && data.data()[data.length() - 1] == ']' ? previous : nullptr;
}

void CvXMLio::CData(const RWEString& s) {
    if (!current_) {
        complain("Error: CvXMLio::characterData - no current element");
        return;
    }
    // The second half of a split "]]>" is joined to the data before it again.
    if (const CvXMLCharacterData* joined = joinedBy(*current_, s)) {
        auto* previous = const_cast<CvXMLCharacterData*>(joined);
        if (previous->isA() == CvXMLCharacterData::classIsA()) {
            previous->appendData(s);
            return;
        }
        // Text joined with a section is character data: as text, the section's whitespace
        // and carriage returns at its end would be trimmed when read again.
        const RWEString data = previous->getData() + s;
        const std::unique_ptr<CvXMLNode> text(current_->removeChild(previous));
        current_->appendCharacterData(data);
        return;
    }
    current_->appendCharacterData(s);
}

// ---- CvXMLio: writing ----

void CvXMLio::indent(int level) {
    if (policy_ == XMLIndented) buffer_->append(' ', 2 * level);
}

void CvXMLio::lineEnd() {
    if (policy_ == XMLIndented) buffer_->append("\n", 1);
}

RWEString CvXMLio::output() {
    buffer_->clear();
    const CvXMLElement* root = document_ ? document_->getDocumentElement() : nullptr;
    if (!root) {
        complain("Error: no valid document to output");
        return RWEString();
    }
    root->output(*this, 0);
    RWEString text = buffer_->toString();
    buffer_->clear();
    return text;
}

void CvXMLio::outputNode(const CvXMLNode* node, int) {
    complainNode("CvXMLio::outputNode(CvXMLNode*) called - isA() = ", node);
    buffer_->append(internalOutputError, sizeof internalOutputError - 1);
}

void CvXMLio::outputNode(const CvXMLElement* e, int level) {
    const RWEString& name = e->getNodeName();
    indent(level);
    buffer_->append("<", 1);
    buffer_->append(name.data(), static_cast<unsigned>(name.length()));
    for (int i = 0; i < e->getAttributeCount(); ++i) {
        const CvXMLAttr* a = e->getAttributeNode(i);
        buffer_->append(" ", 1);
        buffer_->append(a->name().data(), static_cast<unsigned>(a->name().length()));
        buffer_->append("=\"", 2);
        appendEscaped(*buffer_, a->value(), true);
        buffer_->append("\"", 1);
    }
    const int count = e->getChildCount();
    if (count == 0) {
        buffer_->append("/>", 2);
        lineEnd();
        return;
    }
    buffer_->append(">", 1);
    lineEnd();
    for (int i = 0; i < count; ++i) e->getChildNode(i)->output(*this, level + 1);
    indent(level);
    buffer_->append("</", 2);
    buffer_->append(name.data(), static_cast<unsigned>(name.length()));
    buffer_->append(">", 1);
    lineEnd();
}

void CvXMLio::outputNode(const CvXMLCharacterData* node, int level) {
    const RWEString blanks(' ', policy_ == XMLIndented ? static_cast<size_t>(2 * level) : 0);
    appendCDATA(*buffer_, blanks.data(), blanks.length(), node->getData(), policy_ == XMLIndented);
}

void CvXMLio::outputNode(const CvXMLText* node, int level) {
    indent(level);
    appendEscaped(*buffer_, node->getData(), false);
    lineEnd();
}

// ---- CvXMLio: the static operations ----

RWEString CvXMLio::writeToString(const CvXMLElement* element) {
    return writeToString(element, XMLIndented);
}

RWEString CvXMLio::writeToString(const CvXMLElement* element, _XMLOutputPolicy policy) {
    CvXMLio io;
    io.policy_ = policy;
    if (!element) return io.output();
    element->output(io, 0);
    return io.buffer_->toString();
}

RWEString CvXMLio::writeExcerpt(const CvXMLElement* element, size_t most, uint64_t& total) {
    CvXMLio io;
    io.buffer_->keepAtMost(most);
    if (element) element->output(io, 0);
    total = io.buffer_->appended();
    return io.buffer_->toString();
}

CvXMLElement* CvXMLio::elementFromString(const RWEString& text, RWEString* error) {
    return elementFromString(text, error, 0);
}

CvXMLElement* CvXMLio::elementFromString(const RWEString& text, RWEString* error,
                                         long nodeLimit) {
    CvXMLio io;
    io.nodeLimit(nodeLimit);
    const int ok = io.parse(text);
    if (error) *error = ok ? RWEString() : io.errorMessage();
    if (!ok) return nullptr;
    std::unique_ptr<CvXMLDocument> document(io.document());
    io.document(nullptr);
    CvXMLElement* root = document->getDocumentElement();
    document->setDocumentElement(nullptr);
    return root;
}

CvXMLElement* CvXMLio::elementFromStream(std::istream& in, RWEString* error) {
    if (!in.good()) {
        complain("Error: bad xml stream ");
        return nullptr;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return elementFromString(RWEString(text), error);
}

const char CvXMLio::fileDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

RWEString CvXMLio::writeFileDocument(const CvXMLElement* element, _XMLOutputPolicy policy) {
    RWEString text = writeToString(element, policy);
    if (text.isNull()) return text;
    return RWEString(fileDeclaration) + text;
}

RWEString CvXMLio::makeXMLString(const RWEString& s) {
    DataBuffer out(outputChunk);
    appendEscaped(out, s, true);
    return out.toString();
}

void CvXMLio::appendAttributeValue(std::string& out, const RWEString& value) {
    appendEscaped(out, value, true);
}

void CvXMLio::appendCDATALine(std::string& out, size_t indent, const RWEString& data) {
    out.append(indent, ' ');
    appendCDATA(out, "", 0, data, true);
}

RWEString CvXMLio::makeCDATAString(const RWEString& indent, const RWEString& data) {
    DataBuffer out(outputChunk);
    appendCDATA(out, indent.data(), indent.length(), data, true);
    return out.toString();
}
