// The parenthesised-form translator under rules of the kinds the query types use.
#include "domtree/ffetranslator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "sysutil/formfile.h"

namespace {

const char* const systemRules =
    "(ENTRY SYSTEM QUERY (STRINGS (ATTRIBUTE Id all))"
    " (SUBENTRIES (ENTRY ID QueryId)"
    "  (ENTRY SET_VALUE SET_VALUE (STRINGS (ATTRIBUTE Name) (ATTRIBUTE Value all)))"
    "  (ENTRY LASTRUN LASTRUN (STRINGS (ATTRIBUTE Date all))) (ENTRY .*)))";
const char* const loginRules =
    "(ENTRY USER LOGIN (STRINGS (ATTRIBUTE Name) (ATTRIBUTE Session All))"
    " (SUBENTRIES (ATTRIBUTE ACCESS Access)))";
const char* const bookmarkRules =
    "(ENTRY BOOKMARKS (SUBENTRIES (ENTRY SEND BOOKMARKS_SEND up (STRINGS (ATTRIBUTE User)))"
    " (ENTRY REPLACE BOOKMARKS_REPLACE up (SUBENTRIES CDATA_LITERAL))))";

std::string translated(const std::string& request, const char* rules) {
    FormFileEntry entry, rule;
    EXPECT_TRUE(entry.readFromString(request.c_str())) << request;
    EXPECT_TRUE(rule.readFromString(rules));
    std::unique_ptr<CvXMLElement> e(CvXMLFFETranslator::translate(entry, &rule));
    return e ? CvXMLio::writeToString(e.get()).str() : "null";
}

std::string xml(const std::string& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(text, &error));
    EXPECT_TRUE(e) << error;
    return CvXMLio::writeToString(e.get()).str();
}

TEST(CvXMLFFETranslator, TranslatesUnderTheRules) {
    const struct {
        std::string request;
        const char* rules;
        std::string expected;
    } cases[] = {
        {"(SYSTEM myq (SET_VALUE A 1 2) (LASTRUN 2004/03/07 13:05:00))", systemRules,
         xml(R"(<QUERY Id="myq"><SET_VALUE Name="A" Value="1 2"/><LASTRUN Date="2004/03/07 13:05:00"/></QUERY>)")},
        {"(SYSTEM a b (ID (STRING x)) (COMMAND ls (STDIN in)))", systemRules,
         xml(R"(<QUERY Id="a b"><QueryId><STRING>x</STRING></QueryId><COMMAND>ls<STDIN>in</STDIN></COMMAND></QUERY>)")},
        {"(USER anna s1 s2 (ACCESS full))", loginRules,
         xml(R"(<LOGIN Name="anna" Session="s1 s2" Access="full"/>)")},
        {"(BOOKMARKS (SEND anna))", bookmarkRules, xml(R"(<BOOKMARKS_SEND User="anna"/>)")},
        {"(OTHER x)", systemRules, "null"},
        {"(USER anna (PASSWORD x))", loginRules, "null"},
        // An entry name carried over must be an element name.
        {"(SYSTEM q ([A x))", systemRules, "null"},
        {"(SYSTEM q (COMMAND (1x y)))", systemRules, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(translated(c.request, c.rules), c.expected) << c.request;
}

TEST(CvXMLFFETranslator, ALiteralKeepsTheSubEntriesAsText) {
    FormFileEntry entry, rule;
    ASSERT_TRUE(entry.readFromString("(BOOKMARKS (REPLACE (folder a (item 1))))"));
    ASSERT_TRUE(rule.readFromString(bookmarkRules));
    std::unique_ptr<CvXMLElement> e(CvXMLFFETranslator::translate(entry, &rule));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getNodeName(), "BOOKMARKS_REPLACE");
    FormFileEntry back;
    ASSERT_TRUE(back.readFromString(e->getCharacterDataString().data()));
    EXPECT_EQ(back.name(), "folder");
    EXPECT_EQ(back.entry(0)->name(), "item");
}

TEST(CvXMLFFETranslator, NoRulesGiveNull) {
    FormFileEntry entry, empty;
    ASSERT_TRUE(entry.readFromString("(SYSTEM x)"));
    EXPECT_EQ(CvXMLFFETranslator::translate(entry, nullptr), nullptr);
    EXPECT_EQ(CvXMLFFETranslator::translate(entry, &empty), nullptr);
}

}  // namespace
