// With CV_AG_MARK_LAST_SILENT_RETRY_FAILURE set (to any value, "0" here) a retry counts in
// the group of the retrying record.
#include <gtest/gtest.h>

#include "agenginesupport.h"

namespace {

using agtest::cdl::failure;
using agtest::cdl::record;

TEST(SilentRetriesMarked, RetryCountsInTheRetryingRecordsGroup) {
    agtest::Block block(agtest::cdl::columns,
                        {failure("M", "E", "555", "10:00:00", "g1"),
                         record("0", "M", "E", "555", "10:00:12", "g2"),
                         failure("N", "F", "777", "10:00:00", "g1"),
                         failure("N", "F", "777", "10:00:04", "g3"),
                         record("0", "N", "F", "777", "10:00:08", "g2")});
    agtest::Result result;
    auto col = agtest::ready(agtest::cdl::columnXml, block, result);
    col->aggregate(block.data, result.package, block.result);
    EXPECT_EQ(result.cell("SR", "g1"), "absent");
    EXPECT_EQ(result.cell("SR", "g2"), "2.0");
    EXPECT_EQ(result.cell("SR", "g3"), "1.0");
}

}  // namespace
