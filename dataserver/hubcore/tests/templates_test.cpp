// The translation rules of the query types applied to parenthesised requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domtree/ffetranslator.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubcore/translationtemplates.h"
#include "sysutil/formfile.h"

namespace {

std::unique_ptr<CvXMLElement> translate(const char* request, const char* rules) {
    FormFileEntry entry, set;
    EXPECT_TRUE(entry.readFromString(request));
    EXPECT_TRUE(set.readFromString(rules));
    return std::unique_ptr<CvXMLElement>(CvXMLFFETranslator::translate(entry, &set));
}

TEST(TranslationTemplates, SystemRequestsBecomeQueries) {
    auto q = translate("(SYSTEM myq (SET_VALUE A 1 2) (LASTRUN 2004/03/07 13:05:00))", hubtemplates::SYSTEM);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->getNodeName(), "QUERY");
    EXPECT_EQ(q->getAttribute("Id"), "myq");
    const CvXMLElement* set = q->getNamedElement("SET_VALUE");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->getAttribute("Name"), "A");
    EXPECT_EQ(set->getAttribute("Value"), "1 2");
    ASSERT_TRUE(q->getNamedElement("LASTRUN"));
    EXPECT_EQ(q->getNamedElement("LASTRUN")->getAttribute("Date"), "2004/03/07 13:05:00");
    EXPECT_FALSE(translate("(ADMIN x)", hubtemplates::SYSTEM));
}

TEST(TranslationTemplates, AdminUserAndBookmarkRequests) {
    auto admin = translate("(ADMIN (CACHE) (QUERIES (QUERY SYSTEM a b)) (TRACE Trace.All 1))", hubtemplates::ADMIN);
    ASSERT_TRUE(admin);
    const CvXMLElement* query = admin->getNamedElement("QUERIES.QUERY");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->getAttribute("Type"), "SYSTEM");
    EXPECT_EQ(query->getAttribute("Id"), "a b");
    EXPECT_EQ(admin->getNamedElement("TRACE")->getAttribute("Value"), "1");
    EXPECT_TRUE(admin->getNamedElement("CACHE"));

    auto login = translate("(USER anna s1 (ACCESS read))", hubtemplates::LOGIN);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->getNodeName(), "LOGIN");
    EXPECT_EQ(login->getAttribute("Access"), "read");
    auto send = translate("(BOOKMARKS (SEND anna))", hubtemplates::BOOKMARKS);
    ASSERT_TRUE(send);
    EXPECT_EQ(send->getNodeName(), "BOOKMARKS_SEND");
    auto replace = translate("(BOOKMARKS (REPLACE (a 1)))", hubtemplates::BOOKMARKS);
    ASSERT_TRUE(replace);
    EXPECT_EQ(replace->getNodeName(), "BOOKMARKS_REPLACE");
    EXPECT_NE(replace->getCharacterDataString().index("(a"), RW_NPOS);
}

}  // namespace
