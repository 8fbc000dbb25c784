// The data query base: reading requests, SET_VALUE, the settings, LASTRUN, cache ids,
// element texts and raw text with CDATA sections.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "domtree/xmlio.h"
#include "hubcore/dataquery.h"
#include "hubcore/dscontext.h"
#include "hubtest.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

std::unique_ptr<CvXMLElement> parse(const std::string& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(text, &error));
    EXPECT_TRUE(e) << error << " in " << text;
    return e;
}

// A query of the request's type that has read the request.
std::unique_ptr<DataQuery> read(const std::string& xml, bool configured = false) {
    auto request = parse(xml);
    auto q = std::make_unique<DataQuery>(request->getAttribute("Type"));
    q->fromConfiguration(configured);
    q->readEntry(*request);
    return q;
}

std::string text(const CacheData& d) {
    RWEString out;
    d.writeToString(out);
    return out.str();
}

TEST(DataQuery, AddRawStringWrapsCDATASectionsSplittingEveryTerminator) {
    DataServerContext xml(nullptr, nullptr, DataContent::XML, 1);
    DataServerContext ffe(nullptr, nullptr, DataContent::FFE, 1);
    const struct {
        std::string raw, wrapped;
    } cases[] = {
        {"a]]>b", "<![CDATA[a]]]>\n<![CDATA[]>b]]>\n"},
        {"", "<![CDATA[]]>\n"},
        {"plain", "<![CDATA[plain]]>\n"},
        {"]]>]]>", "<![CDATA[]]]>\n<![CDATA[]>]]]>\n<![CDATA[]>]]>\n"},
    };
    for (const auto& c : cases) {
        DataQuery q("ECHO");
        q.data(CacheData("x", CacheData::Executing, 0, nullptr));
        q.addRawString(xml, c.raw);
        EXPECT_EQ(text(q.data()), c.wrapped) << c.raw;
        // What another XML reader takes from the sections is the text itself.
        auto back = parse("<X>" + c.wrapped + "</X>");
        std::string content;
        for (int i = 0; i < back->getChildCount(); ++i) {
            const CvXMLNode* n = back->getChildNode(i);
            if (n->getNodeType() == CvXMLNode::CDATA_SECTION_NODE)
                content += static_cast<const CvXMLCharacterData*>(n)->getData().str();
        }
        EXPECT_EQ(content, c.raw);

        DataQuery f("ECHO");
        f.data(CacheData("y", CacheData::Executing, 0, nullptr));
        f.addRawString(ffe, c.raw);
        EXPECT_EQ(text(f.data()), c.raw);
    }
}

TEST(DataQuery, SetValueWithoutANameIsRefused) {
    try {
        read(R"(<QUERY Type="ECHO"><SET_VALUE Value="1"/></QUERY>)");
        FAIL();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "no name specified in SET_VALUE directive");
        EXPECT_NE(e.context().index("Data Query parameter assignment"), RW_NPOS);
        EXPECT_EQ(e.originator(), "DataServer");
    }
}

TEST(DataQuery, TheSecondSetValueWinsAndTheGlobalValueStays) {
    hubtest::CurrentParameters parameters("(STRING Colour red)");
    auto q = read(R"(<QUERY Type="ECHO"><SET_VALUE Name="Colour" Value="green"/>)"
                  R"(<SET_VALUE Name="Colour">blue</SET_VALUE><SET_VALUE Name="New" Value="n"/></QUERY>)");
    EXPECT_EQ(q->configuration().parameterValueAsString("Colour"), "blue");
    EXPECT_EQ(q->configuration().parameterValueAsString("New"), "n");
    EXPECT_EQ(GlobalCurrentConfig->parameterValueAsString("Colour"), "red");
    EXPECT_EQ(GlobalCurrentConfig->parameter("New", 0, 0), nullptr);
    EXPECT_EQ(q->request().getNamedElement("SET_VALUE"), nullptr);
}

// Many directives are all applied, in order, and all taken out, the other children kept in
// their places; more than DataServer.MaxSetValues refuse the request.
TEST(DataQuery, ManySetValuesAreAppliedAndMoreThanTheBoundAreRefused) {
    hubtest::CurrentParameters parameters("(DataServer (STRING MaxSetValues 3000))");
    auto request = [](int n) {
        std::string xml = R"(<QUERY Type="ECHO"><A/>)";
        for (int i = 0; i < n; ++i)
            xml += "<SET_VALUE Name=\"V" + std::to_string(i % 1000) + "\" Value=\"" + std::to_string(i) + "\"/>";
        return xml + "<B/></QUERY>";
    };
    auto q = read(request(3000));
    for (int i : {0, 1, 999})  // the last of each name's three values
        EXPECT_EQ(q->configuration().parameterValueAsString(("V" + std::to_string(i)).c_str()),
                  RWEString(std::to_string(2000 + i).c_str()));
    ASSERT_EQ(q->request().getChildCount(), 2);
    EXPECT_EQ(static_cast<CvXMLElement*>(q->request().getChildNode(0))->getNodeName(), "A");
    EXPECT_EQ(static_cast<CvXMLElement*>(q->request().getChildNode(1))->getNodeName(), "B");
    try {
        read(request(3001));
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Too many SET_VALUE directives in the request: 3001 (at most 3000, DataServer.MaxSetValues)");
    }
}

TEST(DataQuery, LastRunIsReadInTheLocalZoneAndTakenOut) {
    tvtest::EnvVar zone("TZ", "Europe/Berlin");
    tzset();
    auto q = read(R"(<QUERY Type="ECHO"><LASTRUN Date="2004/03/07 13:05:00"/></QUERY>)");
    EXPECT_EQ(q->lastRun().seconds(), 3256113900u);  // 12:05:00 UTC
    EXPECT_EQ(q->request().getNamedElement("LASTRUN"), nullptr);
    auto partial = read(R"(<QUERY Type="ECHO"><LASTRUN Date="2004/03/07 13:05"/></QUERY>)");
    EXPECT_EQ(partial->lastRun().seconds(), 0u);
}

TEST(DataQuery, CacheIdsKeepThePartsOfDifferentRequestsApart) {
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    const auto a = read(R"(<QUERY Type="ECHO" Id="ab" X="c"/>)");
    const auto b = read(R"(<QUERY Type="ECHO" Id="a" X="bc"/>)");
    const auto c = read(R"(<QUERY Type="ECHO" Id="ab" Y="c"/>)");
    const auto same = read(R"(<QUERY Type="ECHO" Id="ab" X="c"/>)");
    EXPECT_NE(a->id(context), b->id(context));
    EXPECT_NE(a->id(context), c->id(context));
    EXPECT_EQ(a->id(context), same->id(context));
    const auto defined = read(R"(<QUERY Type="ECHO" X="1"><QueryId>one</QueryId><QueryId>two</QueryId></QUERY>)");
    EXPECT_EQ(defined->id(context), "ECHOtwo");
}

// A long request's id is a digest of its parts, not a copy of them: requests that differ in
// one byte still get different ids, and the same request the same id.
TEST(DataQuery, LongRequestsGetShortIdsThatKeepThemApart) {
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    const std::string text(3 * QueryKey::kTextBytes, 't');
    const auto a = read(R"(<QUERY Type="ECHO"><COMMAND>)" + text + "a</COMMAND></QUERY>");
    const auto b = read(R"(<QUERY Type="ECHO"><COMMAND>)" + text + "b</COMMAND></QUERY>");
    const auto same = read(R"(<QUERY Type="ECHO"><COMMAND>)" + text + "a</COMMAND></QUERY>");
    const RWEString id = a->id(context);
    EXPECT_LT(id.length(), 100u) << id;
    EXPECT_NE(id, b->id(context));
    EXPECT_EQ(id, same->id(context));
    const auto shorter = read(R"(<QUERY Type="ECHO"><COMMAND>a</COMMAND></QUERY>)");
    EXPECT_NE(shorter->id(context), id);
    EXPECT_NE(shorter->id(context).index("1:a"), RW_NPOS);
}

TEST(DataQuery, StdinParametersGoIntoTheIdAsValuesOrNames) {
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    hubtest::CurrentParameters parameters("(STRING Who world)");
    const std::string request = R"(<QUERY Type="ECHO"><STDIN>hello $Who</STDIN>)";
    const auto plain = read(request + "</QUERY>");
    const auto other = read(request + R"(<SET_VALUE Name="Who" Value="moon"/></QUERY>)");
    EXPECT_NE(plain->id(context), other->id(context));
    EXPECT_NE(plain->id(context).index("world"), RW_NPOS);
    const auto names = read(request + R"(<SET_VALUE Name="ECHO.SubstituteParameters" Value="0"/></QUERY>)");
    EXPECT_EQ(names->id(context).index("world"), RW_NPOS);
    EXPECT_NE(names->id(context).index("Who"), RW_NPOS);
    const auto comma = read(R"(<QUERY Type="ECHO"><SET_VALUE Name="ECHO.DataSeparator" Value=","/></QUERY>)");
    EXPECT_EQ(comma->dataSeparator(), ',');
    EXPECT_NE(comma->id(context).index(","), RW_NPOS);
    const auto nowrap = read(R"(<QUERY Type="ECHO"><SET_VALUE Name="ECHO.CDATAWrap" Value="0"/></QUERY>)");
    EXPECT_NE(nowrap->id(context).index("nowrap"), RW_NPOS);
}

TEST(DataQuery, ElementTextsComposeStringsParametersAndShellWords) {
    hubtest::CurrentParameters parameters("(STRING File \"a b\") (STRING DbPassword hidden)");
    // The XML reader trims texts, so the blank is built in (or sent in a CDATA section).
    CvXMLElement request(nullptr, "QUERY");
    request.setAttribute("Type", "SYSTEM", 1);
    request.appendElement("STRING")->appendText("cat ");
    request.appendElement("PARAMETER")->appendText("File");
    DataQuery q("SYSTEM");
    q.readEntry(request);
    EXPECT_EQ(q.stringFromElement(&q.request()), "cat a b");
    EXPECT_EQ(q.commandFromElement(&q.request()), "cat 'a b'");
    auto parsed = read(R"(<QUERY Type="SYSTEM"><STRING><![CDATA[cat ]]></STRING><PARAMETER>File</PARAMETER></QUERY>)");
    EXPECT_EQ(parsed->stringFromElement(&parsed->request()), "cat a b");
    auto secret = read(R"(<QUERY Type="SYSTEM"><COMMAND>echo $DbPassword $File</COMMAND></QUERY>)");
    const RWEString command = secret->stringFromElement(secret->request().getNamedElement("COMMAND"));
    EXPECT_EQ(command, "echo XXX parameter DbPassword unset XXX a b");
}

TEST(DataQuery, FilePartsAreReadOnlyInConfiguredRequests) {
    tvtest::ScratchDir dir;
    const std::string file = dir.write("part.txt", "from file");
    const std::string request = R"(<QUERY Type="SYSTEM"><FILE>)" + file + "</FILE></QUERY>";
    EXPECT_THROW(read(request), CvException);
    auto stored = read(request, true);
    EXPECT_EQ(stored->stringFromElement(&stored->request()), "from file");
}

TEST(DataQuery, ARequestCannotLockItsResultInTheCache) {
    {
        auto q = read(R"(<QUERY Type="ECHO"><SET_VALUE Name="ECHO.QueryLockInCache" Value="true"/></QUERY>)");
        EXPECT_EQ(q->lockInCache(), 0);
        auto stored = read(R"(<QUERY Type="ECHO"><SET_VALUE Name="ECHO.QueryLockInCache" Value="true"/></QUERY>)", true);
        EXPECT_EQ(stored->lockInCache(), 1);
    }
    hubtest::CurrentParameters parameters("(ECHO (STRING QueryLockInCache true))");
    auto q = read(R"(<QUERY Type="ECHO"><SET_VALUE Name="ECHO.QueryLockInCache" Value="0"/></QUERY>)");
    EXPECT_EQ(q->lockInCache(), 1);
    auto forced = read(R"(<QUERY Type="ECHO"><SET_VALUE Name="ECHO.QueryForceRerun" Value="0"/></QUERY>)");
    EXPECT_EQ(forced->forceRerun(), 0);
}

TEST(DataQuery, ACopyStartsWithAnEmptyResultAndAccessorsFollowTheRequest) {
    DataQuery q("ECHO");
    EXPECT_EQ(q.specifier(), "<no name defined>");
    q.data(CacheData("x", CacheData::Executing, 0, nullptr));
    std::unique_ptr<DataQuery> copy(q.copy());
    EXPECT_FALSE(copy->data().isValid());
    EXPECT_TRUE(*copy == q);
    DataQuery none("");
    EXPECT_EQ(none.queryType(), "");
    RWOrdered names;
    EXPECT_EQ(none.parametersUsed(names), 4);
    names.clearAndDestroy();
}

}  // namespace
