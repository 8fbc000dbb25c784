#include "templstore/querytemplate.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/vstream.h"
#include "paramsets/configmanager.h"
#include "testing/capture.h"
#include "testing/formentry.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

std::unique_ptr<CvXMLElement> xml(const char* text) {
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(text));
    EXPECT_NE(e, nullptr) << text;
    return e;
}

CvQueryTemplate withId(const char* id) {
    CvXMLElement e(nullptr, "QUERY");
    e.setAttribute("Id", id, 1);
    return CvQueryTemplate(e);
}

// Counts the templates destroyed.
int destroyed = 0;
class Counted : public CvQueryTemplate {
  public:
    ~Counted() override { ++destroyed; }
};

}  // namespace

TEST(QueryTemplate, DefaultTemplateIsAnEmptyQuery) {
    const CvQueryTemplate t;
    EXPECT_EQ(t.getQueryType(), "");
    EXPECT_EQ(t.getQueryId(), "");
    EXPECT_FALSE(t.isASequence());
    EXPECT_FALSE(t.startupFlag());
    const CvXMLElement empty(nullptr, "QUERY");
    EXPECT_EQ(t.queryAsString(), CvXMLio::writeToString(&empty));
    EXPECT_EQ(t.getQueryContent().getAttributeCount(), 0);
    EXPECT_EQ(t.getQueryContent().getChildCount(), 0);

    tvtest::CaptureStderr err;
    EXPECT_FALSE(t.queryIdIsValid());
    EXPECT_FALSE(t.queryTypeIsValid());
    EXPECT_NE(err.text().find("CvQueryTemplate::queryIdIsValid(..)"), std::string::npos);
    EXPECT_NE(err.text().find("ERROR: Invalid Query Id"), std::string::npos);
    EXPECT_NE(err.text().find("ERROR: Invalid Query type"), std::string::npos);
}

TEST(QueryTemplate, TypeIdAndSequence) {
    const CvQueryTemplate seq(*xml("<QUERY Type='SEQUENCE' Id='S'><QUERY Id='A'/></QUERY>"));
    EXPECT_TRUE(seq.isASequence());
    EXPECT_EQ(seq.getQueryId(), "S");
    EXPECT_TRUE(seq.queryIdIsValid());
    EXPECT_TRUE(seq.queryTypeIsValid());
    EXPECT_FALSE(CvQueryTemplate(*xml("<QUERY Type='sequence' Id='S'/>")).isASequence());
    EXPECT_FALSE(CvQueryTemplate(*xml("<QUERY Type='SEQUENCE2' Id='S'/>")).isASequence());

    // Interactive elements go after the query's own children, as copies.
    CvQueryTemplate t(*xml("<QUERY Type='GATEWAY' Id='A'><SQL/></QUERY>"));
    const auto setValue = xml("<SET_VALUE Name='x'/>");
    t.addInteractiveXML(*setValue);
    ASSERT_EQ(t.getQueryContent().getChildCount(), 2);
    const CvXMLNode* last = t.getQueryContent().getChildNode(1);
    EXPECT_NE(last, setValue.get());
    EXPECT_TRUE(last->deepCompare(*setValue));
}

TEST(QueryTemplate, StartupFlagFromTheCurrentParameterSet) {
    const auto element = xml("<QUERY Type='GATEWAY' Id='D'/>");
    const CvQueryTemplate before(*element);
    EXPECT_FALSE(before.startupFlag());  // no parameter set loaded

    ScratchDir dir{ScratchDir::Enter};
    writeText(dir.file("sets.cfg"),
              "(CONFIGURATIONS (DEFAULT s) (CONFIGURATION s (VALUES"
              " (D (STRING QueryExecuteOnStartup yes)) (E (STRING QueryExecuteOnStartup no)))))");
    ConfigurationManager manager;
    ASSERT_EQ(manager.readFile(dir.file("sets.cfg").c_str(), 1), 1);

    const CvQueryTemplate after(*element);
    EXPECT_TRUE(after.startupFlag());
    EXPECT_TRUE(CvQueryTemplate(after).startupFlag());
    EXPECT_FALSE(before.startupFlag());
    EXPECT_FALSE(CvQueryTemplate(before).startupFlag());  // copies do not read it again
    EXPECT_FALSE(CvQueryTemplate(*xml("<QUERY Id='E'/>")).startupFlag());
    EXPECT_FALSE(CvQueryTemplate(*xml("<QUERY Id='F'/>")).startupFlag());

    // Same XML, different flags: not equal.
    EXPECT_FALSE(before == after);
    EXPECT_FALSE(before.isEqual(&after));
    EXPECT_TRUE(after == CvQueryTemplate(after));
    EXPECT_EQ(before.hash(), after.hash());

    CvQueryTemplate assigned;
    assigned = after;
    EXPECT_TRUE(assigned == after);
}

TEST(QueryTemplate, OrderByQueryId) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"AB", "ABC", -1}, {"ABC", "AB", 1}, {"AB", "AB", 0},
                 {"B", "AB", 1},    {"", "A", -1},    {"\xe9", "a", 1}};
    for (const auto& c : cases) {
        const CvQueryTemplate a = withId(c.a);
        const CvQueryTemplate b = withId(c.b);
        const int r = a.compareTo(&b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
    const CvQueryTemplate ab = withId("AB");
    const CvQueryTemplate abc = withId("ABC");
    EXPECT_EQ(ab.compareTo(&abc), -1);
    EXPECT_EQ(abc.compareTo(&ab), 1);
    EXPECT_EQ(ab.compareTo(&ab), 0);
}

TEST(QueryTemplate, SavedTemplateRestoresAsADefaultOne) {
    const CvQueryTemplate t(*xml("<QUERY Type='GATEWAY' Id='A'><SQL/></QUERY>"));
    std::stringstream bytes;
    RWbostream out(bytes);
    out << &t;
    RWbistream in(bytes);
    CvQueryTemplate* restored = nullptr;
    in >> restored;
    ASSERT_NE(restored, nullptr);
    const std::unique_ptr<CvQueryTemplate> owned(restored);
    EXPECT_TRUE(*restored == CvQueryTemplate());
    EXPECT_EQ(restored->isA(), 0x5000);

    // Another class in the stream gives null.
    std::stringstream other;
    RWbostream otherOut(other);
    const RWCollectableString text("x");
    otherOut << &text;
    RWbistream otherIn(other);
    CvQueryTemplate* none = restored;  // overwritten by the extraction
    otherIn >> none;
    EXPECT_EQ(none, nullptr);

    const std::unique_ptr<RWCollectable> byName(RWFactory::create("CvQueryTemplate"));
    const std::unique_ptr<RWCollectable> byId(RWFactory::create(RWClassID{0x5000}));
    ASSERT_NE(dynamic_cast<CvQueryTemplate*>(byName.get()), nullptr);
    ASSERT_NE(dynamic_cast<CvQueryTemplate*>(byId.get()), nullptr);
}

TEST(QueryTemplate, ListOwnsItsTemplates) {
    destroyed = 0;
    auto* kept = new Counted;
    {
        CvQueryTemplateList handedOver;
        handedOver.append(kept);
        CvQueryTemplateList owning;
        owning.append(new Counted);
        owning.append(new Counted);
        handedOver.clear();
    }
    EXPECT_EQ(destroyed, 2);
    delete kept;
    EXPECT_EQ(destroyed, 3);
}
