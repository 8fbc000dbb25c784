// The template table: empty answers for an unknown template, entries added, replaced and
// removed.
#include <gtest/gtest.h>

#include "vendormap/harnexmapreport.h"

namespace {

TEST(HarnexMapReport, AnswersFromItsTableByTemplateId) {
    EXPECT_EQ(HarnexMapReport::getLAFType(240), HarnexMapReport::noLAF);
    EXPECT_EQ(HarnexMapReport::selectVLAF(240), 0);
    HarnexMapReport::registerTemplate(240, HarnexMapReport::cdmaLAF, 1);
    HarnexMapReport::registerTemplate(241, HarnexMapReport::cdmaLAF, 0);
    EXPECT_EQ(HarnexMapReport::getLAFType(240), HarnexMapReport::cdmaLAF);
    EXPECT_EQ(HarnexMapReport::selectVLAF(240), 1);
    EXPECT_EQ(HarnexMapReport::selectVLAF(241), 0);
    HarnexMapReport::registerTemplate(240, HarnexMapReport::noLAF, 0);
    EXPECT_EQ(HarnexMapReport::getLAFType(240), HarnexMapReport::noLAF);
    HarnexMapReport::unregisterTemplate(241);
    EXPECT_EQ(HarnexMapReport::getLAFType(241), HarnexMapReport::noLAF);
}

}  // namespace
