// Texts of XML elements: the character data as written, never a parameter or a file.
#include "paramsets/xmlcu.h"

#include <gtest/gtest.h>

#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "kit/collections.h"
#include "sysutil/formfile.h"
#include "testing/scratch.h"

namespace {

std::unique_ptr<CvXMLElement> parse(const std::string& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(text, &error));
    EXPECT_TRUE(e) << error;
    return e;
}

TEST(XMLCU, OptionZeroJoinsTheElementsOwnCharacterDataAsWritten) {
    tvtest::ScratchDir dir;
    const std::string file = dir.write("secret.txt", "top secret");
    const struct {
        std::string xml;
        const char* text;
    } cases[] = {
        {"<F>NAME == \"a\"</F>", "NAME == \"a\""},
        {"<F><![CDATA[x < 3 && $Db.Password]]></F>", "x < 3 && $Db.Password"},
        {"<F>a<SUB>ignored</SUB><![CDATA[b]]></F>", "ab"},
        {"<F>$(" + file + ") ${HOME}</F>", nullptr},
        {"<F/>", ""},
    };
    for (const auto& c : cases) {
        const auto e = parse(c.xml);
        const RWEString text = XMLCU::constructString(*e, nullptr, 0);
        if (c.text)
            EXPECT_EQ(text, c.text) << c.xml;
        else
            EXPECT_EQ(text, e->getCharacterDataString()) << c.xml;
        EXPECT_EQ(text.index("top secret"), RW_NPOS) << c.xml;
    }
}

TEST(XMLCU, ExpandedReferencesTakeTheirValuesAndNamesAreListed) {
    FormFileEntry sets;
    sets.readFromString(
        "(CONFIGURATIONS (DEFAULT t) (CONFIGURATION t (VALUES (STRING Dir \"/tmp/a b\") "
        "(STRING DbPassword hidden) (REAL Ratio 0.25))))");
    ConfigurationManager manager;
    manager.readEntry(sets, 1, 1);
    manager.currentConfiguration("t", 1);

    auto e = parse("<C>ls $Dir \\$HOME $DbPassword<STDIN>$Ratio</STDIN></C>");
    XMLCU::expandParameters(*e);
    ASSERT_EQ(e->getChildCount(), 5);
    const auto* first = static_cast<CvXMLElement*>(e->getChildNode(0));
    const auto* second = static_cast<CvXMLElement*>(e->getChildNode(1));
    EXPECT_EQ(first->getNodeName(), "STRING");
    EXPECT_EQ(first->getCharacterDataString(), "ls ");
    EXPECT_EQ(second->getNodeName(), "PARAMETER");
    EXPECT_EQ(second->getCharacterDataString(), "Dir");
    EXPECT_EQ(XMLCU::constructString(*e, nullptr, 1),
              "ls /tmp/a b $HOME XXX parameter DbPassword unset XXX");
    EXPECT_EQ(XMLCU::constructString(*e, nullptr, 1, XMLCU::clientElement, CU::shellWords),
              "ls '/tmp/a b' $HOME 'XXX parameter DbPassword unset XXX'");
    EXPECT_EQ(XMLCU::constructString(*e, nullptr, 0), "ls $Dir \\$HOME $DbPassword");
    RWOrdered names;
    EXPECT_EQ(XMLCU::parametersInEntry(names, *e, nullptr), 2);
    XMLCU::expandParameters(*e->getNamedElement("STDIN"));
    EXPECT_EQ(XMLCU::parametersInEntry(names, *e, nullptr), 1);
    ASSERT_EQ(names.entries(), 3u);
    EXPECT_EQ(*static_cast<RWCollectableString*>(names[2]), "Ratio");
    names.clearAndDestroy();
}

TEST(XMLCU, FilePartsAreReadOnlyFromConfiguredElements) {
    tvtest::ScratchDir dir;
    const std::string file = dir.write("part.txt", "inside");
    auto e = parse("<C><STRING>x=</STRING><FILE>" + file + "</FILE></C>");
    EXPECT_TRUE(XMLCU::hasFileParts(*e));
    EXPECT_THROW(XMLCU::constructString(*e, nullptr, 1), CvException);
    EXPECT_EQ(XMLCU::constructString(*e, nullptr, 1, XMLCU::configuredElement), "x=inside");
    EXPECT_EQ(XMLCU::constructString(*e, nullptr, 0), "x=");
    EXPECT_FALSE(XMLCU::hasFileParts(*parse("<C>a</C>")));
}

}  // namespace
