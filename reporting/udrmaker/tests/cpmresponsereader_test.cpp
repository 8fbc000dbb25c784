// The message answer rebuilt by CPMResponseReader through the data server's answer parser:
// the schema with its ID and TIME members, the converted time strings, the running ids, the
// parent, the values re-joined, and the refused forms.
#include "udrmaker/cpmresponsereader.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kitext/tokenizer.h"
#include "testing/thrown.h"

namespace {

// The reader's tree as XML text after one parse of the answer.
std::string rebuilt(CPMResponseReader& reader, const std::string& answer) {
    XMLResponse parser(&reader);
    parser.parse(answer.c_str(), FlatXMLResponse::START);
    return CvXMLio::writeToString(reader.xml()).data();
}

std::string answer(const std::string& schema, const std::string& data) {
    return "<RESPONSE><DATASET Separator=\"|\"><SCHEMA>" + schema + "</SCHEMA><DATA>" + data +
           "</DATA></DATASET></RESPONSE>";
}

const char* const kClassM =
    "<CLASS Name=\"M\"><DATAMEMBER Type=\"STRING\" Name=\"TIMSTRIN\"/><DATAMEMBER Type=\"STRING\" Name=\"CDN\"/>"
    "</CLASS>";

std::string object(const char* cls, const char* attributes, const std::string& text) {
    return std::string("<OBJECT Class=\"") + cls + "\"" + attributes + "><![CDATA[" + text + "]]></OBJECT>";
}

TEST(CPMResponseReader, TheAnswerRebuiltWithTimesAndIds) {
    CPMResponseReader reader;
    const std::string xml =
        rebuilt(reader, answer(kClassM, object("M", "", "6812312359|x") + object("M", " Id=\"7\"", "6901010000|y") +
                                            object("M", "", "681231235|z")));
    const std::string expected =
        "<RESPONSE>\n  <DATASET Separator=\"|\">\n    <SCHEMA>\n      <CLASS Name=\"M\">\n"
        "        <ID Type=\"STRING\"/>\n        <DATAMEMBER Type=\"TIME\" Name=\"TIMSTRIN\"/>\n"
        "        <DATAMEMBER Type=\"STRING\" Name=\"CDN\"/>\n      </CLASS>\n    </SCHEMA>\n    <DATA>\n";
    EXPECT_EQ(xml.substr(0, expected.size()), expected) << xml;
    std::unique_ptr<CvXMLElement> copy(CvXMLio::elementFromString(xml.c_str()));
    ASSERT_NE(copy, nullptr) << xml;
    RWOrdered objects;
    copy->getNamedElements(objects, "DATASET.DATA.OBJECT");
    ASSERT_EQ(objects.entries(), 3u) << xml;
    struct Row {
        const char* id;
        const char* text;
    };
    const Row rows[] = {{"1", "2068/12/31 23:59:00|x"}, {"7", "1969/01/01 00:00:00|y"}, {"2", "681231235|z"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto* o = static_cast<const CvXMLElement*>(objects.at(i));
        EXPECT_EQ(o->getAttribute("Class"), "M");
        EXPECT_EQ(o->getAttribute("Id"), rows[i].id) << i;
        EXPECT_EQ(o->getCharacterDataString(), rows[i].text) << i;
    }
}

TEST(CPMResponseReader, TheCounterRunsAcrossClassesUnderOneData) {
    CPMResponseReader reader;
    const std::string schema = std::string(kClassM) +
                               "<CLASS Name=\"A\"><ID Type=\"STRING\"/><PARENT Type=\"STRING\"/>"
                               "<DATAMEMBER Type=\"INT\" Name=\"timstrin\"/><DATAMEMBER Type=\"INT\" Name=\"n\"/>"
                               "</CLASS>";
    const std::string data = object("M", "", "0001010000|a") + object("A", " Parent=\"3\"", "9912312300|5") +
                             object("A", "", "7001010000|6|extra") + object("A", "", "");
    rebuilt(reader, answer(schema, data));
    CvXMLElement* root = reader.xml();
    EXPECT_EQ(root->getNamedElements("DATASET.DATA").entries(), 1u);
    // Each class starts with its own ID, then any the answer declared.
    RWOrdered classes = root->getNamedElements("DATASET.SCHEMA.CLASS");
    ASSERT_EQ(classes.entries(), 2u);
    auto* a = static_cast<CvXMLElement*>(classes.at(1));
    EXPECT_EQ(a->getNamedElements("ID").entries(), 2u);
    EXPECT_EQ(a->getNamedElements("PARENT").entries(), 1u);
    RWOrdered objects = root->getNamedElements("DATASET.DATA.OBJECT");
    ASSERT_EQ(objects.entries(), 4u);
    auto at = [&](size_t i) { return static_cast<const CvXMLElement*>(objects.at(i)); };
    EXPECT_EQ(at(0)->getCharacterDataString(), "2000/01/01 00:00:00|a");
    EXPECT_EQ(at(1)->getAttribute("Id"), "2");
    EXPECT_EQ(at(1)->getAttribute("PARENT"), "3");
    EXPECT_EQ(at(1)->getCharacterDataString(), "1999/12/31 23:00:00|5");
    // Values beyond the class's columns are left out; an empty text is one empty value.
    EXPECT_EQ(at(2)->getAttribute("Id"), "3");
    EXPECT_EQ(at(2)->getCharacterDataString(), "1970/01/01 00:00:00|6");
    EXPECT_EQ(at(3)->getAttribute("Id"), "4");
    EXPECT_EQ(at(3)->getCharacterDataString(), "");
}

TEST(CPMResponseReader, AValueHoldingTheSeparatorStaysOneValue) {
    CPMResponseReader reader;
    // The answer sends a "|" inside a value as DEL.
    rebuilt(reader, answer(kClassM, object("M", "", "1|a\x7f" "b")));
    RWOrdered objects = reader.xml()->getNamedElements("DATASET.DATA.OBJECT");
    ASSERT_EQ(objects.entries(), 1u);
    EXPECT_EQ(static_cast<const CvXMLElement*>(objects.at(0))->getCharacterDataString(), "1|a\x7f" "b");
}

TEST(CPMResponseReader, ASchemaWithoutDataEndsAtTheSchema) {
    CPMResponseReader reader;
    rebuilt(reader, answer(kClassM, ""));
    EXPECT_EQ(reader.xml()->getNamedElements("DATASET.DATA").entries(), 0u);
    EXPECT_EQ(reader.xml()->getNamedElements("DATASET.SCHEMA.CLASS").entries(), 1u);
}

TEST(CPMResponseReader, RefusedForms) {
    CPMResponseReader undeclared;
    EXPECT_EQ(tvtest::messageOf([&] { rebuilt(undeclared, answer(kClassM, object("Q", "", "1|2"))); }),
              "CPMResponseReader: class not declared in schema: Q");
    CPMResponseReader reader;
    reader.pop();
    reader.pop();
    EXPECT_EQ(tvtest::messageOf([&] { reader.pop(); }), "CPMResponseReader::pop(). Removing last item is illegal.");
    EXPECT_EQ(reader.topOfStack(), reader.xml());
}

TEST(CPMResponseReader, TimeStringsAsTheAttributeConvertsThem) {
    // Digits, other characters, a separator inside (sent as DEL) and other lengths: the
    // reader's text holds what the attribute's own conversion gives, a "|" as DEL.
    const char* const values[] = {"6812312359", "0000000000", "9999999999", "6900000000", "6899999999",
                                  "ab13 2x-1 ", "-112312359", "68 2312359", "07\x7f" "4011015", "07041",
                                  ""};
    std::string data;
    for (const char* v : values) data += object("M", "", std::string(v) + "|" + v);
    CPMResponseReader reader;
    rebuilt(reader, answer(kClassM, data));
    RWOrdered objects = reader.xml()->getNamedElements("DATASET.DATA.OBJECT");
    ASSERT_EQ(objects.entries(), std::size(values));
    const CPMClassAttribute time("TIMSTRIN");
    for (size_t i = 0; i < std::size(values); ++i) {
        std::string expected = time.process(values[i]).data();
        expected += '|';
        expected += values[i];
        EXPECT_EQ(static_cast<const CvXMLElement*>(objects.at(i))->getCharacterDataString(), expected) << i;
    }
}

TEST(CPMResponseReader, ManyObjectsInOrderAndRemovedOnesDeleted) {
    // More objects than the first room of the DATA list; some taken out of the tree and
    // deleted while the reader lives.
    constexpr int kCount = 5000;
    std::string data;
    for (int i = 0; i < kCount; ++i) data += object("M", "", "0704011015|v" + std::to_string(i));
    CPMResponseReader reader;
    rebuilt(reader, answer(kClassM, data));
    CvXMLElement* dataElement = reader.xml()->getNamedElement("DATASET.DATA");
    ASSERT_NE(dataElement, nullptr);
    ASSERT_EQ(dataElement->getChildCount(), kCount);
    for (int i = 0; i < kCount; ++i) {
        const auto* o = static_cast<const CvXMLElement*>(dataElement->getChildNode(i));
        ASSERT_EQ(o->getAttribute("Id"), RWEString(i + 1)) << i;
        ASSERT_EQ(o->getCharacterDataString(), "2007/04/01 10:15:00|v" + std::to_string(i)) << i;
    }
    const std::unique_ptr<CvXMLElement> copy(new CvXMLElement(*dataElement));
    for (int i = 0; i < 10; ++i) delete dataElement->removeChild(dataElement->getChildNode(0));
    EXPECT_EQ(dataElement->getChildCount(), kCount - 10);
    EXPECT_EQ(static_cast<const CvXMLElement*>(dataElement->getChildNode(0))->getAttribute("Id"), "11");
    // A copy is the tree's own and outlives nothing of the reader.
    ASSERT_EQ(copy->getChildCount(), kCount);
    EXPECT_EQ(static_cast<const CvXMLElement*>(copy->getChildNode(0))->getCharacterDataString(),
              "2007/04/01 10:15:00|v0");
}

TEST(CPMResponseReader, TheRowReadAsATokenizerGivesIt) {
    // The parser hands the row itself; the same row through a tokenizer gives the same text,
    // for the usual separator and another one (a "|" inside a value then comes as itself).
    struct Case {
        char separator;
        const char* row;
    };
    const Case cases[] = {
        {'|', "0704011015|a|b"}, {'|', "0704011015|a|b|c|d"}, {'|', ""}, {'|', "|"}, {'|', "||"},
        {'|', "x\x7fy|z"},      {'|', "0704011015"},         {';', "0704011015;a|b;c"},
        {';', "a\x7f" "b;;"},   {';', ";"},                  {';', "07\x7f" "4011015;x"},
    };
    for (const Case& c : cases) {
        const std::string schema = "<CLASS Name=\"M\"><DATAMEMBER Type=\"STRING\" Name=\"TIMSTRIN\"/>"
                                   "<DATAMEMBER Type=\"STRING\" Name=\"A\"/><DATAMEMBER Type=\"STRING\" Name=\"B\"/>"
                                   "</CLASS>";
        CPMResponseReader parsed;
        XMLResponse parser(&parsed);
        parser.parse(("<RESPONSE><DATASET Separator=\"" + std::string(1, c.separator) + "\"><SCHEMA>" + schema +
                      "</SCHEMA><DATA>" + object("M", "", c.row) + "</DATA></DATASET></RESPONSE>")
                         .c_str(),
                     FlatXMLResponse::START);
        CPMResponseReader tokenized;
        tokenized.addClass("M");
        for (const char* column : {"TIMSTRIN", "A", "B"}) tokenized.addAttribute(column, "STRING");
        tokenized.openClass("M", -1);
        CvStringTokenizer values(c.row, c.separator, 0, '\x7f');
        tokenized.addObject(RWEString(), RWEString(), values);
        const auto text = [](CPMResponseReader& r) {
            RWOrdered objects = r.xml()->getNamedElements("DATASET.DATA.OBJECT");
            return objects.entries() == 1
                       ? std::string(static_cast<const CvXMLElement*>(objects.at(0))->getCharacterDataString().data())
                       : std::string("(no object)");
        };
        EXPECT_EQ(text(parsed), text(tokenized)) << c.row;
    }
}

TEST(CPMClassAttribute, TimeStringsOfTenCharactersOnly) {
    struct Case {
        const char* name;
        const char* value;
        const char* processed;
    };
    const Case cases[] = {
        {"TIMSTRIN", "6812312359", "2068/12/31 23:59:00"}, {"timstrin", "6901010000", "1969/01/01 00:00:00"},
        {"TimStrIn", "0704011015", "2007/04/01 10:15:00"}, {"TIMSTRIN", "681231235", "681231235"},
        {"TIMSTRIN", "68123123590", "68123123590"},        {"CDN", "6812312359", "6812312359"},
        {"TIMSTRIN", "ab13 2x-1 ", "2000/13/02 00:01:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(CPMClassAttribute(c.name).process(c.value), c.processed) << c.value;
    CPMClass cls("M");
    cls.addAttribute("TIMSTRIN");
    cls.addAttribute("CDN");
    EXPECT_EQ(cls.attributes(), 2);
    EXPECT_EQ(cls.name(), "M");
    EXPECT_EQ(cls.process("6901010000", 0), "1969/01/01 00:00:00");
    EXPECT_EQ(cls.process("6901010000", 1), "6901010000");
}

}  // namespace
