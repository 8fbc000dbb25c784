// What the logs show of the XML texts clients send: a short one whole, a long one as its
// beginning and its size, the size that of the whole text; secrets masked even where the
// cut splits them.
#include "domtree/loggedxml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
