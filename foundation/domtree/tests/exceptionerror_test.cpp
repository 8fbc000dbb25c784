// Exceptions as ERROR documents and back.
#include "domtree/exceptionerror.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"

namespace {

CvException raised(const std::string& text) {
    try {
        ExceptionError::throwExceptionFromXML(text);
    } catch (const CvException& e) {
        return e;
    }
    return CvException("nothing thrown");
}

TEST(ExceptionError, RoundTripsTheMessageAndItsDetails) {
    CvException boom("boom");
    boom.originator("DataServer");
    boom.context("first");
    boom.context("second");
    std::unique_ptr<CvXMLElement> error(ExceptionError::generateExceptionXML(boom));
    EXPECT_EQ(error->getNodeName(), "ERROR");
    EXPECT_EQ(error->getAttribute("Message"), "boom");
    const std::string text = CvXMLio::writeToString(error.get()).str();
    const CvException back = raised(text);
    EXPECT_STREQ(back.why(), "boom");
    EXPECT_EQ(back.originator(), "DataServer");
    EXPECT_EQ(back.context(), boom.context());
    EXPECT_STREQ(raised("<RESPONSE Status=\"Error\">" + text + "</RESPONSE>").why(), "boom");
}

TEST(ExceptionError, PlainBrokenAndEmptyTextsGiveClearMessages) {
    const struct {
        std::string text, message;
    } cases[] = {
        {"Query Timed out", "Query Timed out"},
        {"  ", "Empty error text received"},
        {"", "Empty error text received"},
        {"<ERROR Message=", "<ERROR Message="},
        {"<ERROR/>", "Error without a message received"},
        {"<ERROR>inner</ERROR>", "inner"},
    };
    for (const auto& c : cases) EXPECT_STREQ(raised(c.text).why(), c.message.c_str()) << c.text;
}

}  // namespace
