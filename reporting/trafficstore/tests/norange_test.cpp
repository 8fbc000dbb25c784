// "CvDontUseRangeTable" set: an undecided range-table choice becomes 0; a choice given at
// construction stays.
#include <gtest/gtest.h>

#include "testsupport/gatewaydeffixture.h"

TEST(RangeTableSwitch, AnUndecidedChoiceBecomesNo) {
    gwdef::Report r;
    auto* cell = r.def.packageDef("cell", "7", 1);
    auto* undecided = static_cast<TrafficPackageDef*>(
        cell->createPackageDef("a", true, "cvn_cell_traffic", 0, "0", false, false, CvRepository::ASCII, -1));
    auto* given = static_cast<TrafficPackageDef*>(
        cell->createPackageDef("b", true, "cvn_cell_traffic", 0, "0", false, false, CvRepository::ASCII, 1));
    gwdef::RecordingBuilder several;
    several.severalTimeRanges = true;
    undecided->build(several);
    given->build(several);
    EXPECT_EQ(undecided->rangeTable(), 0);
    EXPECT_EQ(given->rangeTable(), 1);
}
