// A daily busy-hour run from its definition text (rundefinitionfixture.h) whose status
// provider reports the client gone at each of the run's status checks in turn (the
// busy-hour slices, one day each with CvBusyHourStride=1, the load, the collation and the
// build): the run ends with that failure every time, and cleanTaskData then leaves no row
// of the task in the work tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rundefinitionfixture.h"
#include "testing/thrown.h"

using namespace rundef;

namespace {

struct RunStop : RunDefinition {
    // The task's rows of the work tables a run fills.
    std::string workRows() {
        std::string sql = "SELECT (0";
        for (const char* table : {"rg_dtscope", "rg_trunc", "rg_tstamp_range", "rg_busyhour_mv", "rg_instance_tree_mv"})
            sql += std::string(" + (SELECT count(*) FROM ") + table + " WHERE task_id = 12)";
        return value(sql + ")::text");
    }
    // One run of the definition with the status provider; the failure's text, "" for none.
    std::string runOnce(Status& status) {
        writeScenario(12, {3, 4});
        // Two busy-hour walks and the run's own fetch.
        enginetest::Peer peer("error", 0, 3);
        EXPECT_TRUE(peer.started());
        options.address = peer.address().c_str();
        options.spool = "-";
        auto def = definition(true);
        Engine& e = configured(*def, &status);
        std::string message;
        try {
            delete e.determineReport(nullptr);
        } catch (const CvException& x) {
            message = x.asString().data();
        }
        e.cleanTaskData();
        engine.reset();
        return message;
    }
};

}  // namespace

TEST_F(RunStop, AClientGoneAtEachCheckEndsTheRunAndLeavesNoTaskRows) {
    Status clean;
    ASSERT_EQ(runOnce(clean), "") << log.all();
    const std::string traces = log.traces.str();
    size_t slices = 0;
    for (size_t at = traces.find("Computing busy hour for slice: "); at != std::string::npos;
         at = traces.find("Computing busy hour for slice: ", at + 1))
        ++slices;
    EXPECT_EQ(slices, 2u);
    EXPECT_EQ(workRows(), "0");
    const int checks = clean.checks;
    // Two slices, the load, the collation and the build each ask at least once.
    ASSERT_GE(checks, 4) << log.all();
    std::cerr << "status checks of the run: " << checks << "\n";
    for (int at = 1; at <= checks; ++at) {
        SCOPED_TRACE(at);
        Status status;
        status.disconnectAt = at;
        EXPECT_NE(runOnce(status).find("Client disconnect"), std::string::npos) << log.all();
        EXPECT_EQ(workRows(), "0");
    }
}
