#include "domtree/xmlio.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "kitext/stringcollection.h"
#include "testing/capture.h"
#include "testing/peer.h"
#include "testing/scratch.h"

namespace {

std::unique_ptr<CvXMLElement> read(const std::string& text, RWEString* error = nullptr) {
    return std::unique_ptr<CvXMLElement>(CvXMLio::elementFromString(RWEString(text), error));
}

std::string write(const CvXMLElement& e) {
    return CvXMLio::writeToString(&e).str();
}

// Records the parser's events as lines.
class Recorder : public CvXMLParserClient {
  public:
    void startElement(const RWEString& name, const CvNamedValuePairs& attributes) override {
        std::string line = "start " + name.str();
        for (int i = 0; i < attributes.entries(); ++i)
            line += " " + attributes.nameAt(i).str() + "=" + attributes.valueAt(i).str();
        events.push_back(line);
    }
    void endElement(const RWEString& name) override { events.push_back("end " + name.str()); }
    void text(const RWEString& t) override { events.push_back("text [" + t.str() + "]"); }
    void CData(const RWEString& t) override { events.push_back("cdata [" + t.str() + "]"); }
    void comment(const RWEString& t) override { events.push_back("comment [" + t.str() + "]"); }
    std::vector<std::string> events;
};

std::vector<std::string> events(const std::string& text, int flags) {
    Recorder r;
    CvXMLParser parser(r, flags);
    EXPECT_EQ(parser.parse(RWEString(text), 1), 1) << parser.errorMessage();
    return r.events;
}

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>\n";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
}

TEST(XMLWriter, ElementsAttributesAndTextInTheIndentedLayout) {
    CvXMLElement a(nullptr, "A");
    a.setAttribute("x", "1<2", 0);
    a.appendElement("B");
    EXPECT_EQ(write(a), "<A x=\"1&lt;2\">\n  <B/>\n</A>\n");

    CvXMLElement top(nullptr, "T");
    top.appendText("a & b");
    top.appendText("");
    CvXMLElement* inner = top.appendElement("I");
    inner->setAttribute("q", "\"'>&", 0);
    inner->appendText("deep");
    EXPECT_EQ(write(top),
              "<T>\n"
              "  a &amp; b\n"
              "  \n"
              "  <I q=\"&quot;&apos;&gt;&amp;\">\n"
              "    deep\n"
              "  </I>\n"
              "</T>\n");
}

TEST(XMLWriter, EscapingReplacesEachSpecialCharacterOnce) {
    EXPECT_EQ(CvXMLio::makeXMLString("&lt; <a href='x'>\"q\"</a> \x01\xe9"),
              "&amp;lt; &lt;a href=&apos;x&apos;&gt;&quot;q&quot;&lt;/a&gt; &#xE001;\xe9");
    EXPECT_EQ(CvXMLio::makeXMLString(""), "");
}

TEST(XMLWriter, TabsAndLineEndsOfAttributeValuesReadBackUnchanged) {
    EXPECT_EQ(CvXMLio::makeXMLString("a\tb\nc\r"), "a&#9;b&#10;c&#13;");
    CvXMLElement e(nullptr, "E");
    e.setAttribute("Separator", "\t", 0);
    e.setAttribute("Query", "-- note\r\nSELECT 1", 0);
    e.appendText("line\nbreak");
    const std::unique_ptr<CvXMLElement> read(
        CvXMLio::elementFromString(CvXMLio::writeToString(&e, CvXMLio::XMLCompact)));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getAttribute("Separator"), "\t");
    EXPECT_EQ(read->getAttribute("Query"), "-- note\r\nSELECT 1");
    EXPECT_TRUE(CvXMLio::writeToString(&e, CvXMLio::XMLCompact).contains("line\nbreak"));
}

// A reader turns a literal carriage return into a line feed, so text writes it as a
// character reference and comes back exactly.
TEST(XMLWriter, CarriageReturnsOfTextReadBackUnchanged) {
    CvXMLElement e(nullptr, "E");
    e.appendText("line\r\nbreak\rend");
    for (auto policy : {CvXMLio::XMLIndented, CvXMLio::XMLCompact}) {
        const RWEString written = CvXMLio::writeToString(&e, policy);
        EXPECT_TRUE(written.contains("line&#13;\nbreak&#13;end")) << written;
        const std::unique_ptr<CvXMLElement> back(CvXMLio::elementFromString(written));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getCharacterDataString(), "line\r\nbreak\rend");
    }
}

TEST(XMLWriter, CDATAIsSplitAroundTheTerminatorIntoAdjacentSections) {
    EXPECT_EQ(CvXMLio::makeCDATAString("  ", "a]]>b"), "  <![CDATA[a]]]><![CDATA[]>b]]>\n");
    EXPECT_EQ(CvXMLio::makeCDATAString("", ""), "<![CDATA[]]>\n");
    EXPECT_EQ(CvXMLio::makeCDATAString("", "]]>]]>"),
              "<![CDATA[]]]><![CDATA[]>]]]><![CDATA[]>]]>\n");

    CvXMLElement e(nullptr, "E");
    e.appendCharacterData(" x < y ]]> z\n");
    EXPECT_EQ(write(e), "<E>\n  <![CDATA[ x < y ]]]><![CDATA[]> z\n]]>\n</E>\n");
}

TEST(XMLWriter, CDATAHoldingTheTerminatorReadsBackAsOneSection) {
    for (const char* data : {"a]]>b", "]]>", "x]]>]]>y]]>", "", "]", "]]"}) {
        CvXMLElement e(nullptr, "E");
        e.appendCharacterData(data);
        const auto back = read(write(e));
        ASSERT_TRUE(back) << data;
        ASSERT_EQ(back->getChildCount(), 1) << data;
        EXPECT_EQ(back->getChildNode(0)->getNodeType(), CvXMLNode::CDATA_SECTION_NODE);
        EXPECT_EQ(back->getCharacterDataString(), data);
    }
}

namespace {

// The element's text and character data, in order.
std::string characters(const CvXMLElement& e) {
    std::string all;
    for (int i = 0; i < e.getChildCount(); ++i) {
        const CvXMLNode* node = e.getChildNode(i);
        if (node->getNodeType() != CvXMLNode::ELEMENT_NODE)
            all += static_cast<const CvXMLCharacterData*>(node)->getData().str();
    }
    return all;
}

}  // namespace

// Documents whose text and sections meet at a "]]>", at carriage returns or whitespace:
// what the reader makes of each is written (in both layouts) and read back unchanged, every
// character and every node.
TEST(XMLWriter, TextAndSectionsMeetingAtTheirEdgesReadBackUnchanged) {
    const struct {
        const char* document;
        const char* characters;
    } cases[] = {
        {"<A>]<![CDATA[]>]]>&#13;</A>", "]]>\r"},
        {"<A>]<![CDATA[]>]]></A>", "]]>"},
        {"<A>]<![CDATA[]> ]]></A>", "]]> "},
        {"<A>]<![CDATA[]>\n]]></A>", "]]>\n"},
        {"<A>]<![CDATA[]>]]>&#13;x</A>", "]]>\rx"},
        {"<A>]<![CDATA[]>]]>&#32;&#9;</A>", "]]>"},
        {"<A>x]<![CDATA[]>y]]></A>", "x]]>y"},
        {"<A>]]<![CDATA[]>]]></A>", "]]]>"},
        {"<A>a\n]<![CDATA[]>\r]]></A>", "a\n]]>\n"},
        {"<A>&#xE001;]<![CDATA[]>&#13;]]>&#xE002;</A>", "\x01]]>&#13;\x02"},
        {"<A>]<![CDATA[]>]]]><![CDATA[]>]]></A>", "]]>]]>"},
        {"<A>]<![CDATA[x]]>&#13;</A>", "]x\r"},
        {"<A><![CDATA[a]]]><![CDATA[]>b]]>&#13;</A>", "a]]>b\r"},
        {"<A> a <![CDATA[ b ]]> c </A>", "a b c"},
        {"<A><![CDATA[]]>]<![CDATA[]>]]></A>", "]]>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        RWEString error;
        const auto first = read(c.document, &error);
        ASSERT_TRUE(first) << error;
        EXPECT_EQ(characters(*first), c.characters);
        for (const auto policy : {CvXMLio::XMLIndented, CvXMLio::XMLCompact}) {
            const RWEString written = CvXMLio::writeToString(first.get(), policy);
            const auto back = read(written.str(), &error);
            ASSERT_TRUE(back) << written << ": " << error;
            EXPECT_EQ(characters(*back), c.characters) << written;
            EXPECT_TRUE(back->deepCompare(*first)) << written;
            EXPECT_EQ(CvXMLio::writeToString(back.get(), policy), written);
        }
    }
}

TEST(XMLWriter, CompactPolicyWritesTheSameNodesWithoutLayout) {
    CvXMLElement a(nullptr, "A");
    a.setAttribute("x", "1", 0);
    a.appendElement("B")->appendText("t & u");
    a.appendCharacterData("c]]>d");
    const RWEString text = CvXMLio::writeToString(&a, CvXMLio::XMLCompact);
    EXPECT_EQ(text, "<A x=\"1\"><B>t &amp; u</B><![CDATA[c]]]><![CDATA[]>d]]></A>");
    const auto back = read(text.str());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->deepCompare(a));
}

TEST(XMLWriter, OutputWithoutADocumentIsEmpty) {
    CvXMLio io;
    tvtest::captureStderr();
    EXPECT_EQ(io.output(), "");
    EXPECT_NE(tvtest::capturedStderr().find("Error: no valid document to output"),
              std::string::npos);
}

TEST(XMLReader, BuildsTheTreeWithAttributesInOrder) {
    const auto e = read(
        "<?xml version=\"1.0\"?>\n<Q Type=\"DB\" b='2'><SQL Query=\"a &lt; b\"/>"
        "<X>1</X></Q>");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getParentNode(), nullptr);
    EXPECT_EQ(e->getAttributeNode(0)->name(), "Type");
    EXPECT_EQ(e->getAttributeNode(1)->value(), "2");
    EXPECT_EQ(e->getNamedElement("SQL")->getAttribute("Query"), "a < b");
    EXPECT_EQ(e->getNamedElement("X")->getCharacterDataString(), "1");
    EXPECT_EQ(e->getNamedElement("X")->getParentNode(), e.get());
}

TEST(XMLReader, WhitespaceIsTrimmedAndBlankRunsDropped) {
    auto e = read("<A>  hello  </A>");
    ASSERT_EQ(e->getChildCount(), 1);
    EXPECT_EQ(e->getCharacterDataString(), "hello");
    e = read("<A>\n  <B/>\n</A>");
    ASSERT_EQ(e->getChildCount(), 1);
    EXPECT_EQ(e->getChildNode(0)->getNodeType(), CvXMLNode::ELEMENT_NODE);
}

TEST(XMLReader, CharacterDataIsGatheredIntoOneTextUpToTheNextTag) {
    struct Case {
        const char* xml;
        const char* text;
    };
    for (const Case& c : {Case{"<A>Tom &amp; Jerry</A>", "Tom & Jerry"},
                          Case{"<A>  first line\n  second line  </A>", "first line\n  second line"},
                          Case{"<A>x&#65;&#x42;y &lt;&gt;</A>", "xABy <>"}}) {
        const auto e = read(c.xml);
        ASSERT_TRUE(e) << c.xml;
        EXPECT_EQ(e->getChildCount(), 1) << c.xml;
        EXPECT_EQ(e->getCharacterDataString(), c.text) << c.xml;
    }
    // Tags, CDATA and comments end a text.
    EXPECT_EQ(events("<A>a &amp; b<B/>c<![CDATA[ d ]]>e<!-- f -->g</A>", 31),
              (std::vector<std::string>{"start A", "text [a & b]", "start B", "end B", "text [c]",
                                        "cdata [ d ]", "text [e]", "comment [ f ]", "text [g]",
                                        "end A"}));
}

TEST(XMLReader, FlagsSelectWhatIsReportedAndHow) {
    const std::string doc = "<A k='v'> a <![CDATA[ two\nlines ]]> <!--c--></A>";
    EXPECT_EQ(events(doc, CvXMLParser::ELEMENTS),
              (std::vector<std::string>{"start A k=v", "end A"}));
    // Without the CDATA flag the section's content is plain text.
    EXPECT_EQ(events(doc, CvXMLParser::TEXT), (std::vector<std::string>{"text [a  two\nlines]"}));
    EXPECT_EQ(events(doc, CvXMLParser::TEXT | CvXMLParser::CDATA | CvXMLParser::KEEP_SPACE),
              (std::vector<std::string>{"text [ a ]", "cdata [ two\nlines ]", "text [ ]"}));
    EXPECT_EQ(events(doc, CvXMLParser::COMMENTS), (std::vector<std::string>{"comment [c]"}));
}

TEST(XMLReader, MalformedTextGivesTheParserMessageWithTheLine) {
    RWEString error;
    EXPECT_FALSE(read("<A><B></A></B>", &error));
    EXPECT_EQ(error, "mismatched tag at line 1");
    EXPECT_FALSE(read("<A>\n\n<B x='1' x='2'/></A>", &error));
    EXPECT_EQ(error, "duplicate attribute at line 3");
    EXPECT_FALSE(read("", &error));
    EXPECT_TRUE(error.str().ends_with(" at line 1")) << error;
    EXPECT_TRUE(read("<A/>", &error));
    EXPECT_EQ(error, "");

    CvXMLio io;
    EXPECT_EQ(io.parse("<A>"), 0);
    EXPECT_EQ(io.document(), nullptr);
    EXPECT_NE(io.errorMessage(), "");
    // A later success keeps the last failure's text.
    ASSERT_EQ(io.parse("<A/>"), 1);
    EXPECT_NE(io.errorMessage(), "");
    std::unique_ptr<CvXMLDocument> doc(io.document());
    io.document(nullptr);
    EXPECT_EQ(doc->getDocumentElement()->getNodeName(), "A");
}

TEST(XMLReader, NestingDeeperThanTheLimitIsRefusedNamingTheLine) {
    ASSERT_EQ(CvXMLParser::maxDepth(), 1000);
    EXPECT_TRUE(read(nested(1000)));
    RWEString error;
    EXPECT_FALSE(read(nested(1001), &error));
    EXPECT_EQ(error, "elements nested deeper than 1000 levels at line 1001");
    // Far deeper documents are refused just as well, without exhausting the stack.
    EXPECT_FALSE(read(nested(400000), &error));
    EXPECT_EQ(error, "elements nested deeper than 1000 levels at line 1001");

    CvXMLParser::maxDepth(3);
    EXPECT_FALSE(read("<a><b><c><d/></c></b></a>", &error));
    EXPECT_TRUE(read("<a><b><c/></b></a>"));
    CvXMLParser::maxDepth(1000);
}

// Entities that expand to ever more markup: a short text that would make about a million
// elements.
std::string entityExpansion(const std::string& leaf) {
    std::string text = "<!DOCTYPE Q [\n<!ENTITY a \"" + leaf + "\">\n";
    std::string previous = "a";
    for (char name = 'b'; name <= 'f'; ++name) {
        text += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 16; ++i) text += "&" + previous + ";";
        text += "\">\n";
        previous = std::string(1, name);
    }
    return text + "]>\n<Q>&" + previous + ";</Q>";
}

TEST(XMLReader, DocumentTypeDeclarationsAreRefusedWithTheirLine) {
    const std::string markup = "<X/><X/><X/><X/><X/><X/><X/><X/><X/><X/><X/><X/><X/><X/><X/><X/>";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {entityExpansion("lol"), "at line 1"},
        {entityExpansion(markup), "at line 1"},
        {"<?xml version='1.0'?>\n<!DOCTYPE Q SYSTEM 'file:///etc/passwd'>\n<Q/>", "at line 2"},
        {"<!DOCTYPE Q [<!ENTITY % p SYSTEM 'http://127.0.0.1:1/x'> %p;]><Q/>", "at line 1"},
        {"\n\n<!DOCTYPE Q><Q/>", "at line 3"},
        {"<!DOCTYPE Q [<!ENTITY e SYSTEM 'file:///etc/hostname'>]><Q>&e;</Q>", "at line 1"},
    };
    for (const auto& [text, line] : cases) {
        RWEString error;
        EXPECT_FALSE(read(text, &error)) << text;
        EXPECT_EQ(error, "document type declarations are not accepted " + line) << text;
        // Whatever node limit is given, and with the events parser alike.
        EXPECT_EQ(CvXMLio::elementFromString(RWEString(text), &error, 1000000), nullptr);
        EXPECT_EQ(error, "document type declarations are not accepted " + line) << text;
        Recorder r;
        CvXMLParser parser(r, CvXMLParser::ELEMENTS | CvXMLParser::TEXT);
        EXPECT_EQ(parser.parse(RWEString(text), 1), 0);
        EXPECT_EQ(parser.errorMessage(), "document type declarations are not accepted " + line);
        EXPECT_EQ(r.events, std::vector<std::string>{}) << text;
    }
    // The five predefined entities and character references are read as always; any
    // other entity is undefined.
    const auto ok = read("<Q a='&lt;&gt;&amp;&apos;&quot;&#65;&#x42;'/>");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->getAttribute("a"), "<>&'\"AB");
    RWEString error;
    EXPECT_FALSE(read("<Q>&a;</Q>", &error));
    EXPECT_EQ(error, "undefined entity at line 1");
}

TEST(XMLReader, NodesPastTheLimitAreRefusedAtTheFirstOne) {
    struct Case {
        const char* what;
        std::string text;
        long nodes;  // what the text holds
        long line;   // where its last node stands
    };
    const std::vector<Case> cases = {
        {"elements", "<A>\n<B/>\n<C/>\n</A>", 3, 3},
        {"attributes", "<A a='1'\nb='2'\nc='3'/>", 4, 1},
        {"text", "<A>x<B/>\n\ny</A>", 4, 3},
        {"CDATA", "<A><B/>\n<![CDATA[x]]>\n</A>", 3, 2},
        {"mixed", "<A k='v'>\n <B/> t\n<![CDATA[c]]><C j='1' l='2'/></A>", 8, 3},
    };
    for (const Case& c : cases) {
        RWEString error;
        for (long limit : {c.nodes, c.nodes + 10, 0L}) {
            const std::unique_ptr<CvXMLElement> e(
                CvXMLio::elementFromString(RWEString(c.text), &error, limit));
            EXPECT_TRUE(e) << c.what << " limit " << limit << ": " << error;
        }
        EXPECT_EQ(CvXMLio::elementFromString(RWEString(c.text), &error, c.nodes - 1), nullptr)
            << c.what;
        EXPECT_EQ(error, RWEString::format("more than %ld nodes at line %ld", c.nodes - 1, c.line))
            << c.what;

        Recorder r;
        CvXMLParser parser(r, CvXMLParser::ELEMENTS | CvXMLParser::TEXT | CvXMLParser::CDATA);
        EXPECT_EQ(parser.nodeLimit(), 0);
        parser.nodeLimit(c.nodes - 1);
        EXPECT_EQ(parser.nodeLimit(), c.nodes - 1);
        EXPECT_EQ(parser.parse(RWEString(c.text), 1), 0) << c.what;
        EXPECT_EQ(parser.errorMessage(), error);
    }

    // The reader stops at the first node past the limit: the client sees no more.
    Recorder r;
    CvXMLParser parser(r, CvXMLParser::ELEMENTS);
    parser.nodeLimit(2);
    EXPECT_EQ(parser.parse("<a><b/><c/><d/></a>", 1), 0);
    EXPECT_EQ(r.events, (std::vector<std::string>{"start a", "start b", "end b"}));

    // A parse of a CvXMLio uses the limit set before it; the two-argument form has none.
    std::string many = "<L>";
    for (int i = 0; i < 5000; ++i) many += "<X/>";
    many += "</L>";
    CvXMLio io;
    io.nodeLimit(5000);
    EXPECT_EQ(io.parse(RWEString(many)), 0);
    EXPECT_EQ(io.errorMessage(), "more than 5000 nodes at line 1");
    io.nodeLimit(5001);
    EXPECT_EQ(io.parse(RWEString(many)), 1);
    delete io.document();
    io.document(nullptr);
    EXPECT_TRUE(read(many));
}

TEST(XMLReader, AClientExceptionStopsTheParseAndPassesOut) {
    class Thrower : public Recorder {
      public:
        void startElement(const RWEString& name, const CvNamedValuePairs& a) override {
            if (name == "bad") throw std::runtime_error("client refused " + name.str());
            Recorder::startElement(name, a);
        }
    } client;
    CvXMLParser parser(client, 1);
    EXPECT_THROW(
        {
            try {
                parser.parse("<a><b/><bad/><c/></a>", 1);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "client refused bad");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(client.events, (std::vector<std::string>{"start a", "start b", "end b"}));
}

TEST(XMLReader, StreamsAreReadToTheirEnd) {
    std::istringstream in("<A>\n  <B>text</B>\n</A>\n");
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromStream(in));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getNamedElement("B")->getCharacterDataString(), "text");

    std::istringstream bad("<A/>");
    bad.setstate(std::ios::failbit);
    RWEString error = "untouched";
    tvtest::captureStderr();
    EXPECT_EQ(CvXMLio::elementFromStream(bad, &error), nullptr);
    EXPECT_EQ(tvtest::capturedStderr(), "Error: bad xml stream \n");
    EXPECT_EQ(error, "untouched");
}

TEST(XMLReader, WrittenTreesReadBackEqual) {
    CvXMLElement q(nullptr, "QUERY");
    q.setAttribute("Type", "DB", 0);
    CvXMLElement* sql = q.appendElement("SQL");
    sql->setAttribute("Query", "select '<&>' from \"t\"", 0);
    sql->appendText("x & y");
    q.appendElement("DATA")->appendCharacterData("a\tb\t]]>\n");
    const auto back = read(write(q));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->deepCompare(q));
    EXPECT_EQ(back->getHashValue(), q.getHashValue());
}

TEST(XMLioBase, StubsReportAndDoNothing) {
    CvXMLioBase base;
    EXPECT_EQ(base.parse("<A/>"), 0);
    EXPECT_EQ(base.errorMessage(), "internal - No parse method defined");
    CvXMLElement e(nullptr, "E");
    tvtest::captureStderr();
    EXPECT_EQ(base.output(), "<internal output error/>\n");
    e.output(base, 0);
    const std::string err = tvtest::capturedStderr();
    EXPECT_NE(err.find("ERROR: internal - CvXMLioBase::output called\n"), std::string::npos);
    EXPECT_NE(err.find("CvXMLioBase::outputElement(CvXMLElement*) called - isA() = 256\n"),
              std::string::npos);
}

}  // namespace

namespace {

// What Python's xml.etree reads from the text: "@name" and child tags to their values.
std::map<std::string, std::string> readByPython(const std::string& text) {
    const tvtest::ScratchDir dir;
    tvtest::PythonPeer python(ETREE_READ, {dir.write("doc.xml", text)});
    std::string out;
    EXPECT_EQ(python.finish(60, &out), 0) << out;
    std::istringstream lines(out);
    std::map<std::string, std::string> values;
    std::string key, hex;
    while (lines >> key >> hex) {
        std::string value;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            value += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        values[key] = value;
    }
    return values;
}

}  // namespace

TEST(XMLWriter, AnotherXMLReaderGetsEverySpecialCharacterBack) {
    const std::string special = "a & b < c > d ' e \" f ]]> g ]] h ]> i\tj\nk";
    CvXMLElement root(nullptr, "R");
    root.setAttribute("Special", special.c_str(), 0);
    root.setAttribute("Terminators", "]]>]]>", 0);
    root.appendElement("T")->appendText(special.c_str());
    root.appendElement("C")->appendCharacterData(special.c_str());
    root.appendElement("D")->appendCharacterData("]]>]]>");
    for (const auto policy : {CvXMLio::XMLIndented, CvXMLio::XMLCompact}) {
        const std::string text = CvXMLio::writeToString(&root, policy).str();
        const auto got = readByPython(text);
        // The indented layout puts a line end and the child's indent around its content.
        const std::string before = policy == CvXMLio::XMLIndented ? "\n    " : "";
        const std::string after = policy == CvXMLio::XMLIndented ? "\n  " : "";
        EXPECT_EQ(got.count("@Special") ? got.at("@Special") : "?", special) << text;
        EXPECT_EQ(got.count("@Terminators") ? got.at("@Terminators") : "?", "]]>]]>") << text;
        EXPECT_EQ(got.count("T") ? got.at("T") : "?", before + special + after) << text;
        EXPECT_EQ(got.count("C") ? got.at("C") : "?", before + special + after) << text;
        EXPECT_EQ(got.count("D") ? got.at("D") : "?", before + "]]>]]>" + after) << text;
    }
}

namespace {

// Every byte from 1 to 255, in order.
std::string allBytes() {
    std::string s;
    for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

// A tree that carries every byte in an attribute value, in text and in CDATA, the control
// bytes also next to a split "]]>" and at the ends of a section.
CvXMLElement everyByteTree() {
    CvXMLElement root(nullptr, "R");
    const std::string all = allBytes();
    root.setAttribute("All", all.c_str(), 0);
    root.appendElement("T")->appendText(("x" + all + "x").c_str());
    root.appendElement("C")->appendCharacterData(all.c_str());
    root.appendElement("D")->appendCharacterData("\x01]]>\x02]]]>\r\x1f");
    for (int b = 1; b < 256; ++b) {
        CvXMLElement* e = root.appendElement("E");
        const char one[] = {static_cast<char>(b), 0};
        const char framed[] = {'x', static_cast<char>(b), 'x', 0};
        e->setAttribute("V", one, 0);
        e->appendText(framed);
    }
    return root;
}

// The bytes a Python reader's text stands for: code points up to 255 as themselves, the
// private-use stand-ins U+E000 to U+E01F as the control bytes 0 to 31.
std::string latin1FromUtf8(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        unsigned code = c;
        size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (more) code = c & (0x3F >> more);
        for (size_t k = 1; k <= more; ++k) code = code << 6 | (utf8[i + k] & 0x3F);
        i += more + 1;
        if (code >= 0xE000 && code < 0xE020) code -= 0xE000;
        EXPECT_LT(code, 256u);
        out += static_cast<char>(code);
    }
    return out;
}

}  // namespace

TEST(XMLWriter, EveryByteReadsBackUnchanged) {
    const CvXMLElement root = everyByteTree();
    for (const auto policy : {CvXMLio::XMLIndented, CvXMLio::XMLCompact}) {
        const std::string text = CvXMLio::writeToString(&root, policy).str();
        for (const std::string& form : {text, CvXMLio::writeFileDocument(&root, policy).str()}) {
            RWEString error;
            const auto back = read(form, &error);
            ASSERT_TRUE(back) << error;
            EXPECT_TRUE(back->deepCompare(root));
            EXPECT_EQ(back->getAttribute("All").str(), allBytes());
        }
    }
}

TEST(XMLWriter, PythonReadsEveryByteOfAFileDocument) {
    CvXMLElement root(nullptr, "R");
    const std::string all = allBytes();
    root.setAttribute("All", all.c_str(), 0);
    root.appendElement("T")->appendText(("x" + all + "x").c_str());
    root.appendElement("C")->appendCharacterData(all.c_str());
    root.appendElement("D")->appendCharacterData("\x01]]>\x02");
    const std::string text = CvXMLio::writeFileDocument(&root, CvXMLio::XMLCompact).str();
    const auto got = readByPython(text);
    ASSERT_EQ(got.size(), 4u) << text;
    EXPECT_EQ(latin1FromUtf8(got.at("@All")), all);
    EXPECT_EQ(latin1FromUtf8(got.at("T")), "x" + all + "x");
    EXPECT_EQ(latin1FromUtf8(got.at("C")), all);
    EXPECT_EQ(latin1FromUtf8(got.at("D")), "\x01]]>\x02");
}

TEST(XMLWriter, OnlyFileDocumentsCarryTheDeclaration) {
    CvXMLElement login(nullptr, "LOGIN");
    login.setAttribute("Name", "system", 0);
    EXPECT_EQ(write(login), "<LOGIN Name=\"system\"/>\n");
    EXPECT_EQ(CvXMLio::writeToString(&login, CvXMLio::XMLCompact), "<LOGIN Name=\"system\"/>");
    EXPECT_EQ(CvXMLio::writeFileDocument(&login),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<LOGIN Name=\"system\"/>\n");
    CvXMLElement named(nullptr, "LOGIN");
    named.setAttribute("Name", "Z\xfcrich", 0);
    EXPECT_EQ(write(named), "<LOGIN Name=\"Z\xfcrich\"/>\n");
}

TEST(XMLReader, TextIsReadInItsDeclaredEncodingOrElseISO88591) {
    struct Case {
        std::string text, value, error;
    } cases[] = {
        {"<A V=\"caf\xe9\">Z\xfcrich</A>", "caf\xe9", ""},
        {"<?xml version=\"1.0\"?>\n<A V=\"caf\xe9\">Z\xfcrich</A>", "caf\xe9", ""},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><A V=\"caf\xe9\">Z\xfcrich</A>", "caf\xe9",
         ""},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><A V=\"caf\xc3\xa9\">Z\xc3\xbcrich</A>",
         "caf\xe9", ""},
        {"\xef\xbb\xbf<A V=\"caf\xc3\xa9\">Z\xc3\xbcrich</A>", "caf\xe9", ""},
        {"<A V=\"&#233;&#xE001;&#127;\">Z&#252;rich</A>", "\xe9\x01\x7f", ""},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A V=\"\xe2\x82\xac\"/>", "",
         "character U+20AC does not fit ISO-8859-1 at line 2"},
        {"<A V=\"&#x20AC;\"/>", "", "character U+20AC does not fit ISO-8859-1 at line 1"},
        {"<A>\n<B>&#x100;</B></A>", "", "character U+0100 does not fit ISO-8859-1 at line 2"},
        {"<A>\n<![CDATA[&#x100;]]>&#x100;</A>", "", "character U+0100 does not fit ISO-8859-1 at line 2"},
    };
    for (const Case& c : cases) {
        RWEString error;
        const auto e = read(c.text, &error);
        if (c.error.empty()) {
            ASSERT_TRUE(e) << c.text << ": " << error;
            EXPECT_EQ(e->getAttribute("V").str(), c.value) << c.text;
            EXPECT_EQ(e->getCharacterDataString().str(), "Z\xfcrich") << c.text;
        } else {
            EXPECT_FALSE(e) << c.text;
            EXPECT_EQ(error.str(), c.error) << c.text;
        }
    }
}
