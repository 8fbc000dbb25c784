// What the logs show of the XML texts clients send: a short one whole, a long one as its
// beginning and its size, the size that of the whole text; secrets masked even where the
// cut splits them.
#include "domtree/loggedxml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "domtree/secretmask.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/clienttext.h"

namespace {

std::unique_ptr<CvXMLElement> parsed(const std::string& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(RWEString(text), &error));
    EXPECT_TRUE(e) << error;
    return e;
}

TEST(LoggedXml, AnElementIsShownWholeOrAsItsBeginningWithItsSize) {
    for (const size_t value : {size_t{10}, size_t{2000}, size_t{100000}}) {
        SCOPED_TRACE(value);
        const auto e = parsed("<CONNECT Name=\"" + std::string(value, 'n') + "\"><PID>7</PID></CONNECT>");
        const std::string whole = CvXMLio::writeToString(e.get()).str();
        const std::string logged = loggedElement(e.get()).str();
        if (whole.size() <= kitext::kLoggedTextBytes) {
            EXPECT_EQ(logged, whole);
        } else {
            EXPECT_EQ(logged, whole.substr(0, kitext::kLoggedTextBytes) + "... (" + std::to_string(whole.size()) +
                                  " bytes)");
        }
    }
    EXPECT_EQ(loggedElement(nullptr).str(), "");
}

TEST(LoggedXml, ARequestIsCutThenMaskedSoThatNoSecretShows) {
    const std::string secret(3000, 's');
    const struct {
        std::string text;
        std::string shows;  // what the excerpt begins with
    } cases[] = {
        {"<QUERY><LOGIN Name=\"u\" Password=\"abc\"/></QUERY>", "<QUERY><LOGIN Name=\"u\" Password=\"********\"/>"},
        // The cut falls inside the password: what is left of it is masked.
        {"<QUERY><LOGIN Name=\"u\" Password=\"" + secret + "\"/></QUERY>", "<QUERY><LOGIN Name=\"u\" Password=\"********"},
        {"<QUERY>" + std::string(2040, ' ') + "<SET_VALUE Name=\"DB.PASSWORD\" Value=\"" + secret + "\"/></QUERY>",
         "<QUERY>"},
    };
    for (const auto& c : cases) {
        const std::string logged = loggedRequest(RWEString(c.text)).str();
        EXPECT_EQ(logged.rfind(c.shows, 0), 0u) << logged.substr(0, 200);
        EXPECT_EQ(logged.find("sss"), std::string::npos) << logged.substr(0, 200);
        if (c.text.size() > kitext::kLoggedTextBytes) {
            const std::string size = "... (" + std::to_string(c.text.size()) + " bytes)";
            EXPECT_EQ(logged.substr(logged.size() - size.size()), size);
            EXPECT_LT(logged.size(), kitext::kLoggedTextBytes + 64);
        }
    }
}

// Whether the excerpt says it was cut follows the text, not the masked password's length:
// a whole request is shown whole whatever its password's length (masked to 8 asterisks),
// and a cut one ends with its own size, also where masking makes the excerpt as long as
// the whole text. Each form is judged against its own text: the string, or the element's
// XML.
TEST(LoggedXml, ARequestIsMarkedCutOnlyWhenItWasCut) {
    const auto login = [](size_t password, size_t padding) {
        return "<QUERY><LOGIN Name=\"u\" Password=\"" + std::string(password, 'p') + "\"/><PAD V=\"" +
               std::string(padding, 'x') + "\"/></QUERY>";
    };
    // Padding that makes a text with a 1-byte password 7 bytes longer than the excerpt, so
    // that the masked excerpt is exactly as long as the whole text.
    const size_t onePast = kitext::kLoggedTextBytes + 7 - login(1, 0).size();
    const struct {
        size_t password, padding;
    } cases[] = {{1, 0}, {8, 0}, {40, 0}, {1, onePast}, {40, 3000}};
    for (const auto& c : cases) {
        const std::string text = login(c.password, c.padding);
        const auto element = parsed(text);
        const std::string xml = CvXMLio::writeToString(element.get()).str();
        const std::pair<std::string, std::string> forms[] = {{text, loggedRequest(RWEString(text)).str()},
                                                             {xml, loggedRequest(element.get()).str()}};
        for (const auto& [whole, logged] : forms) {
            SCOPED_TRACE("password " + std::to_string(c.password) + ", " + std::to_string(whole.size()) + " bytes");
            EXPECT_EQ(logged.find("pp"), std::string::npos) << logged.substr(0, 200);
            if (whole.size() <= kitext::kLoggedTextBytes) {
                EXPECT_EQ(logged, maskSecrets(RWEString(whole)).str());
                EXPECT_EQ(logged.find("bytes)"), std::string::npos) << logged;
            } else {
                const std::string shown = maskSecrets(RWEString(whole.substr(0, kitext::kLoggedTextBytes))).str();
                EXPECT_EQ(logged, shown + "... (" + std::to_string(whole.size()) + " bytes)");
            }
        }
    }
}

}  // namespace
