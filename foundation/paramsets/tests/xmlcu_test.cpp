// Texts of XML elements: the character data as written, never a parameter or a file.
#include "paramsets/xmlcu.h"

#include <gtest/gtest.h>

#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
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
    EXPECT_THROW(XMLCU::constructString(*parse("<F>x</F>"), nullptr, 1), CvException);
}

}  // namespace
