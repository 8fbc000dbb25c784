// The N-high days over the traffic gateway manager's loaded fixture with one cell of four
// hours, one of them without a traffic row (its validity null).
#pragma once

#include "enginetablesfixture.h"

namespace nhighload {

struct OneHourMissing : enginetables::Tables {
    OneHourMissing() {
        names = {{101, "North,A"}};
    }
    int cellObjects() const override { return 4; }
    void widenData() override { exec("DELETE FROM cvn_cell_traffic WHERE instance_id = 101 AND tstamp = '2024-03-01 02:00'"); }
    void SetUp() override {
        Tables::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        addField("drops");
        def->_lowRank = 0;
        def->_highRank = 1;
        engine->_rgReapTables.insert(new RWCollectableString("cvn_cell"));
    }
};

}  // namespace nhighload
