// "CvTrafficHint" holding "*/" would end the hint comment: it is ignored, with one line on
// the error stream when the library loads (before this program's tests run).
#include <gtest/gtest.h>

#include "gatewaydeffixture.h"

TEST(TrafficHintSwitch, AValueThatEndsTheCommentIsIgnored) {
    gwdef::Report r;
    auto* cell = r.def.packageDef("cell", "7", 1);
    auto* t = static_cast<TrafficPackageDef*>(
        cell->createPackageDef("cvn_cell", true, "cvn_cell_traffic", 0, "0", false, false, CvRepository::ASCII, -1));
    EXPECT_EQ(gwdef::text(t->hint()), "/*+ ORDERED USE_HASH( rg_scenario traffic rg_dtscope ) */");
}
