// "CvTrafficHint" set to an empty value: the hint keeps its comment with an empty body.
#include <gtest/gtest.h>

#include "testsupport/gatewaydeffixture.h"

TEST(TrafficHintSwitch, AnEmptyValueGivesAnEmptyBody) {
    gwdef::Report r;
    auto* cell = r.def.packageDef("cell", "7", 1);
    auto* t = cell->createPackageDef("cvn_cell", true, "cvn_cell_traffic", 0, "0", false, false, CvRepository::ASCII, -1);
    gwdef::RecordingBuilder b;
    t->build(b);
    ASSERT_GE(b.calls.size(), 2u);
    EXPECT_EQ(b.calls[1], "dbAddField(instance_id, INT, /*+  */ traffic.synthetic_id)");
}
