#include "hubclient/xmlresponse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "domtree/dataset.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::SinkCapture;

namespace {

// Records each target call as one line; an object lists every value its tokenizer gives.
class Recorder : public XMLResponseTarget {
  public:
    void addClass(const RWEString& name) override { add("addClass " + name.str()); }
    void addAttribute(const RWEString& name, const RWEString& type) override {
        add("addAttribute " + name.str() + " " + type.str());
    }
    void addId() override { add("addId"); }
    void addParent() override { add("addParent"); }
    void addRelation(const RWEString& name, const RWEString& to, const RWEString& index,
                     const RWEString& reverse, const RWEString& coupling) override {
        add("addRelation " + name.str() + " " + to.str() + " " + index.str() + " " + reverse.str() +
            " " + coupling.str());
    }
    void openClass(const RWEString& name, int expected) override {
        add("openClass " + name.str() + " " + std::to_string(expected));
    }
    void closeClass(const RWEString& name) override { add("closeClass " + name.str()); }
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values) override {
        std::string line = "addObject " + id.str() + " [" + parent.str() + "]";
        while (!values.end()) {
            const RWEString v = values.next();
            if (!values.end() || !v.isNull()) line += " <" + v.str() + ">";
        }
        add(line);
    }
    void add(const std::string& line) { calls.push_back(line); }
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

std::string response(const std::string& dataset, const char* separator = "|") {
    return std::string("<RESPONSE><DATASET Separator=\"") + separator + "\">" + dataset +
           "</DATASET></RESPONSE>";
}

const std::string cellSchema =
    "<SCHEMA><CLASS Name=\"Cell\"><ID/><DATAMEMBER Name=\"name\" Type=\"STRING\"/></CLASS>"
    "</SCHEMA>";

template <class Parser>
Calls run(const std::string& text) {
    Recorder r;
    Parser(&r).parse(RWEString(text), FlatXMLResponse::START);
    return r.calls;
}

template <class Parser>
std::string failure(const std::string& text) {
    Recorder r;
    try {
        Parser(&r).parse(RWEString(text), FlatXMLResponse::START);
    } catch (const CvException& e) {
        return e.why();
    }
    return "(no exception)";
}

template <class Parser>
class ResponseParsers : public ::testing::Test {};
using Both = ::testing::Types<FlatXMLResponse, XMLResponse>;
TYPED_TEST_SUITE(ResponseParsers, Both);

TYPED_TEST(ResponseParsers, TheSampleDataSet) {
    const std::string text = response(cellSchema +
                                      "\n  <DATA>\n    <OBJECT Id=\"7\" Class=\"Cell\">"
                                      "<![CDATA[north]]></OBJECT>\n  </DATA>\n");
    EXPECT_EQ(run<TypeParam>(text),
              (Calls{"addClass Cell", "addId", "addAttribute name STRING", "openClass Cell -1",
                     "addObject 7 [] <north>", "closeClass Cell"}));
}

TYPED_TEST(ResponseParsers, SeparatorRules) {
    EXPECT_EQ(failure<TypeParam>(response("", "")), "XML: Invalid separator string: ");
    EXPECT_EQ(failure<TypeParam>(response("", "||")), "XML: Invalid separator string: ||");
    EXPECT_EQ(failure<TypeParam>("<RESPONSE><DATASET/></RESPONSE>"),
              "XML: Invalid separator string: ");
    const std::string rows =
        "<DATA><OBJECT Id=\"1\" Parent=\"p\" Class=\"Cell\"><![CDATA[a|b]]></OBJECT>"
        "<OBJECT Id=\"2\" Class=\"Cell\"><![CDATA[a\x7f"
        "b]]></OBJECT><OBJECT Id=\"3\" Class=\"Cell\"><![CDATA[|x||]]></OBJECT></DATA>";
    EXPECT_EQ(run<TypeParam>(response(rows)),
              (Calls{"openClass Cell -1", "addObject 1 [p] <a> <b>", "addObject 2 [] <a|b>",
                     "addObject 3 [] <> <x> <> <>", "closeClass Cell"}));
    // A tab separator (a literal tab in an attribute reads as a blank), and the escape
    // byte stands for it.
    EXPECT_EQ(run<TypeParam>(response("<DATA><OBJECT Id=\"1\" Class=\"C\"><![CDATA[a\tb\x7f"
                                      "c]]></OBJECT></DATA>",
                                      "&#9;")),
              (Calls{"openClass C -1", "addObject 1 [] <a> <b\tc>", "closeClass C"}));
}

TYPED_TEST(ResponseParsers, ClassChangesCloseAndOpen) {
    const std::string text = response(
        "<DATA><OBJECT Id=\"1\" Class=\"A\"><![CDATA[x]]></OBJECT>"
        "<OBJECT Id=\"2\" Class=\"A\"><![CDATA[y]]></OBJECT>"
        "<OBJECT Id=\"3\" Class=\"B\"><![CDATA[z]]></OBJECT></DATA>");
    EXPECT_EQ(run<TypeParam>(text),
              (Calls{"openClass A -1", "addObject 1 [] <x>", "addObject 2 [] <y>", "closeClass A",
                     "openClass B -1", "addObject 3 [] <z>", "closeClass B"}));
}

TYPED_TEST(ResponseParsers, ASplitCDATATerminatorJoinsItsRow) {
    // The writer puts a "]]>" inside a value over two sections: "...]" and "]>...".
    const std::string text = response(
        "<DATA><OBJECT Id=\"1\" Class=\"A\"><![CDATA[x]]]><![CDATA[]>y|z]]></OBJECT>"
        "<OBJECT Id=\"2\" Class=\"A\"><![CDATA[a]]><![CDATA[b]]></OBJECT>"
        "<OBJECT Id=\"3\" Class=\"A\"><![CDATA[]]]><![CDATA[]>]]]><![CDATA[]>]]></OBJECT></DATA>");
    EXPECT_EQ(run<TypeParam>(text),
              (Calls{"openClass A -1", "addObject 1 [] <x]]>y> <z>", "addObject 2 [] <a>", "addObject 2 [] <b>",
                     "addObject 3 [] <]]>]]>>", "closeClass A"}));
}

TYPED_TEST(ResponseParsers, ACommentAnnouncesTheNextClassOnly) {
    const std::string text = response(
        "<DATA><!-- rows 5 --><OBJECT Id=\"1\" Class=\"A\"><![CDATA[x]]></OBJECT>"
        "<OBJECT Id=\"2\" Class=\"B\"><![CDATA[y]]></OBJECT>"
        "<!--rows--><OBJECT Id=\"3\" Class=\"C\"><![CDATA[z]]></OBJECT></DATA>");
    EXPECT_EQ(run<TypeParam>(text), (Calls{"openClass A 5", "addObject 1 [] <x>", "closeClass A",
                                           "openClass B -1", "addObject 2 [] <y>", "closeClass B",
                                           "openClass C 0", "addObject 3 [] <z>", "closeClass C"}));
}

TYPED_TEST(ResponseParsers, BadAnswersAreRaisedWithTheirTexts) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"<RESPONSE><ERROR Message=\"ORA-01017: invalid username\"/></RESPONSE>",
         "ORA-01017: invalid username"},
        {"<RESPONSE>x</RESPONSE>", "Unexpected text entry in XML response."},
        {response("<DATA>row</DATA>"), "Unexpected text entry in XML response."},
        {response("<DATA><![CDATA[stray]]></DATA>"), "XML error. Unexpected CDATA: stray"},
        {"<ANSWER/>", "XML: Unexpected tag in START: ANSWER"},
        {"<RESPONSE><DATA/></RESPONSE>", "XML: Unexpected tag in RESPONSE: DATA"},
        {response("<OBJECT/>"), "XML: Unexpected tag in DATASET: OBJECT"},
        {response("<SCHEMA><DATA/></SCHEMA>"), "XML: Unexpected tag in SCHEMA: DATA"},
        {response("<SCHEMA><CLASS Name=\"C\"><X/></CLASS></SCHEMA>"),
         "XML: Unexpected tag in CLASS: X"},
        {response("<SCHEMA><CLASS Name=\"C\"><ID><X/></ID></CLASS></SCHEMA>"),
         "XML: Unexpected tag in ID: X"},
        {response("<SCHEMA><CLASS Name=\"C\"><PARENT><X/></PARENT></CLASS></SCHEMA>"),
         "XML: Unexpected tag in PARENT: X"},
        {response("<SCHEMA><CLASS Name=\"C\"><DATAMEMBER><X/></DATAMEMBER></CLASS></SCHEMA>"),
         "XML: Unexpected tag in CLASS.DATAMEMBER: X"},
        {response("<SCHEMA><CLASS Name=\"C\"><RELATIONDEF><X/></RELATIONDEF></CLASS></SCHEMA>"),
         "XML: Unexpected tag in RELATIONDEF: X"},
        {response("<DATA><ROW/></DATA>"), "XML: Unexpected tag in DATA: ROW"},
        {response("<DATA><OBJECT Class=\"C\"><X/></OBJECT></DATA>"),
         "XML: Unexpected tag in OBJECT: X"},
        {"<RESPONSE><DATASET Separator=\"|\"></RESPONSE>",
         "Invalid XML (mismatched tag at line 1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure<TypeParam>(c.text), c.message) << c.text;
}

TYPED_TEST(ResponseParsers, ARowIsOnlyHandedOverWhenTheTargetHasBeenToldItsClass) {
    // The failure leaves the target with what came before, and no closeClass.
    Recorder r;
    TypeParam parser(&r);
    EXPECT_THROW(parser.parse(response("<DATA><OBJECT Id=\"1\" Class=\"A\"><![CDATA[x]]>"
                                       "</OBJECT><OBJECT Id=\"2\" Class=\"A\">y</OBJECT></DATA>"),
                              FlatXMLResponse::START),
                 CvException);
    EXPECT_EQ(r.calls, (Calls{"openClass A -1", "addObject 1 [] <x>"}));
    // The parser can be used again.
    r.calls.clear();
    parser.parse(response(cellSchema), FlatXMLResponse::START);
    EXPECT_EQ(r.calls.front(), "addClass Cell");
}

// A row copied into another data set (as result differences copy changed rows) reads
// back as the row it was copied from.
TEST(XMLResponse, ACopiedChangedRowReadsBackAsTheSameRow) {
    DataSetCreator newer('|', DataContent::BOTH, false);
    DataSetClass* cells = newer.newClass("Cell");
    cells->addId("INT");
    cells->addAttributeDef("name", DataSetClass::STRING);
    cells->addAttributeDef("load", DataSetClass::FLOAT);
    cells->startNewRow("7");
    cells->addData("north");
    cells->addData("1.5");
    cells->setRowParent("3");
    cells->startNewRow("8");
    cells->addData("south");
    cells->addNull();

    DataSetCreator diff('|', DataContent::BOTH, false);
    DataSetClass* copy = diff.newClass(*cells);
    copy->startNewRow(cells->row(0));
    copy->setObjectChanged();
    copy->startNewRow(cells->row(1));

    const Calls original = run<XMLResponse>("<RESPONSE>" + newer.generateData(-1).str() + "</RESPONSE>");
    const Calls copied = run<XMLResponse>("<RESPONSE>" + diff.generateData(-1).str() + "</RESPONSE>");
    EXPECT_EQ(copied, original);
    EXPECT_EQ(copied, (Calls{"addClass Cell", "addId", "addAttribute name STRING", "addAttribute load DOUBLE",
                             "openClass Cell -1", "addObject 7 [3] <north> <1.5>", "addObject 8 [] <south> <>",
                             "closeClass Cell"}));
}

TEST(FlatXMLResponse, DifferencesFromTheStackedParser) {
    const std::string twoBlocks = response(
        "<DATA><OBJECT Id=\"1\" Class=\"A\"><![CDATA[x]]></OBJECT></DATA>"
        "<DATA><OBJECT Id=\"2\" Class=\"A\"><![CDATA[y]]></OBJECT></DATA><DATA/>");
    EXPECT_EQ(run<FlatXMLResponse>(twoBlocks),
              (Calls{"openClass A -1", "addObject 1 [] <x>", "closeClass A", "addObject 2 [] <y>",
                     "closeClass A", "closeClass A"}));
    EXPECT_EQ(run<XMLResponse>(twoBlocks),
              (Calls{"openClass A -1", "addObject 1 [] <x>", "closeClass A", "openClass A -1",
                     "addObject 2 [] <y>", "closeClass A", "closeClass "}));
    EXPECT_EQ(run<FlatXMLResponse>(response("<DATA/>")), Calls{});

    const std::string relation = response(
        "<SCHEMA><CLASS Name=\"Bts\"><RELATIONDEF Name=\"cells\" To=\"Cell\" Index=\"byBts\" "
        "Reverse=\"bts\"/></CLASS><PACKAGES_USED><![CDATA[pkg]]></PACKAGES_USED></SCHEMA>");
    EXPECT_EQ(failure<FlatXMLResponse>(relation), "XML: Unexpected tag in SCHEMA: PACKAGES_USED");
    EXPECT_EQ(run<XMLResponse>(relation),
              (Calls{"addClass Bts", "addRelation cells Cell byBts bts "}));
    EXPECT_EQ(run<FlatXMLResponse>(response(
                  "<SCHEMA><CLASS Name=\"Bts\"><RELATIONDEF Name=\"cells\"/></CLASS></SCHEMA>")),
              (Calls{"addClass Bts", "addAttribute cells STRING"}));
}

TEST(FlatXMLResponse, TheEndOfTheResponseEndsTheParse) {
    // The flat parser is in END after RESPONSE: a second root cannot occur in XML, but a
    // subclass starting in END rejects every element.
    Recorder r;
    FlatXMLResponse parser(&r);
    EXPECT_EQ(failure<FlatXMLResponse>("<RESPONSE/>"), "(no exception)");
    try {
        parser.parse("<X/>", FlatXMLResponse::END);
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "XML: Unexpected tag in END: X");
    }
}

TEST(CvXMLLogger, LogsCDATASectionsAndTheCharacterDataOfATree) {
    SinkCapture log;
    CvXMLLogger logger(log);
    logger.parse("<RESPONSE><OUT><![CDATA[line one]]>ignored<![CDATA[]]></OUT></RESPONSE>");
    EXPECT_EQ(log.messages, (std::vector<std::string>{"line one\n", "\n"}));
    EXPECT_EQ(log.levels, (std::vector<int>{2, 2}));
    try {
        logger.parse("<A>");
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "no element found at line 1");
    }

    log.messages.clear();
    CvXMLElement root(nullptr, "R");
    root.appendElement("C")->appendText("child text");
    root.appendText("root text");
    root.appendText("");
    root.appendCharacterData("root data");
    logger.dump(root);
    EXPECT_EQ(log.messages,
              (std::vector<std::string>{"root text\n", "root data\n", "child text\n"}));
}

}  // namespace
