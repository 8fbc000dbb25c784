// Silent retries over call-record blocks: the twelve-second window, midnight, chains of
// failures, other digits, null mobiles, blocks in a row; the retry counts in the group of
// the failure it repeats (CV_AG_MARK_LAST_SILENT_RETRY_FAILURE unset here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agenginesupport.h"
#include "aggengine/agactions.h"
#include "testing/capture.h"

namespace {

using agtest::Block;
using agtest::Result;
using agtest::cdl::failure;
using agtest::cdl::record;

struct Case {
    const char* name;
    std::vector<agtest::Rows> blocks;
    const char* g1;  // the cell of group g1
    const char* g2;
};

const std::vector<Case> cases = {
    {"repeat after 12 s",
     {{failure("M", "E", "555", "10:00:00", "g1"), record("0", "M", "E", "555", "10:00:12", "g2")}},
     "1.0", "absent"},
    {"repeat after 13 s",
     {{failure("M", "E", "555", "10:00:00", "g1"), record("0", "M", "E", "555", "10:00:13", "g2")}},
     "absent", "absent"},
    {"across midnight",
     {{failure("M", "E", "555", "23:59:55", "g1"), record("0", "M", "E", "555", "00:00:03", "g2")}},
     "1.0", "absent"},
    {"failures at 0, 5 and 10 s",
     {{failure("M", "E", "555", "10:00:00", "g1"), failure("M", "E", "555", "10:00:05", "g1"),
       failure("M", "E", "555", "10:00:10", "g1")}},
     "2.0", "absent"},
    {"other digits end the chain",
     {{failure("M", "E", "555", "10:00:00", "g1"), record("0", "M", "E", "666", "10:00:05", "g2"),
       record("0", "M", "E", "555", "10:00:08", "g2")}},
     "absent", "absent"},
    {"another entry type is no retry",
     {{failure("M", "E", "555", "10:00:00", "g1"), record("1", "M", "E", "555", "10:00:05", "g2")}},
     "absent", "absent"},
    {"a null mobile changes nothing",
     {{failure("M", "E", "555", "10:00:00", "g1"), failure("~", "~", "555", "10:00:01", "g2"),
       record("0", "~", "~", "555", "10:00:02", "g2"), record("0", "M", "E", "555", "10:00:03", "g2")}},
     "1.0", "absent"},
    {"other mobiles keep their own chains",
     {{failure("M", "E", "555", "10:00:00", "g1"), failure("N", "F", "555", "10:00:01", "g2"),
       record("0", "N", "F", "555", "10:00:02", "g1"), record("0", "M", "E", "555", "10:00:03", "g2")}},
     "1.0", "1.0"},
    // chain() leaves out null parts: one OMC key with a null ESN is one mobile.
    {"a null ESN shares the OMC key's chain",
     {{failure("M", "~", "555", "10:00:00", "g1"), record("0", "M", "~", "555", "10:00:04", "g2")}},
     "1.0", "absent"},
    {"a chain spans two blocks",
     {{failure("M", "E", "555", "10:00:00", "g1")}, {record("0", "M", "E", "555", "10:00:09", "g2")}},
     "1.0", "absent"},
    {"a null access time is no retry and ends the chain",
     {{failure("M", "E", "555", "10:00:00", "g1"), record("0", "M", "E", "555", "~", "g2"),
       record("0", "M", "E", "555", "10:00:02", "g2")}},
     "absent", "absent"},
};

TEST(SilentRetries, Table) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Block> blocks;
        for (const auto& rows : c.blocks) blocks.emplace_back(agtest::cdl::columns, rows);
        Result result;
        auto col = agtest::ready(agtest::cdl::columnXml, blocks[0], result);
        for (Block& b : blocks) col->aggregate(b.data, result.package, b.result);
        col->finishedAggregation(result.package);
        EXPECT_EQ(result.cell("SR", "g1"), c.g1);
        EXPECT_EQ(result.cell("SR", "g2"), c.g2);
    }
}

TEST(SilentRetries, OneResultColumnWhateverTheMapAndOrderedInput) {
    Block block(agtest::cdl::columns, {});
    Result result;
    auto col = agtest::ready(
        R"(<COLUMN AggregationType="SILENTRETRIES" Name="SR" NullValue="0"><ACTION><GROUPBY>grp</GROUPBY></ACTION>
           <COLUMN_MAP><MAP><ROW KeyValue="x" Column="X"/><DEFAULT Column="D"/></MAP></COLUMN_MAP></COLUMN>)",
        block, result);
    RWOrdered made;
    result.package->getColumns(made);
    EXPECT_EQ(made.entries(), 3u);  // Key, TSTAMP, SR
    EXPECT_NE(result.package->column("SR"), nullptr);
    EXPECT_EQ(col->orderedDataRequired(), 1);
    EXPECT_EQ(col->columnMap()->defaultEntry()->column(), result.package->column("SR"));
}

TEST(SilentRetries, TraceLineNamesBothGroups) {
    Block block(agtest::cdl::columns,
                {failure("M", "E", "555", "10:00:00", "g1"), record("0", "M", "E", "555", "10:00:05", "g2")});
    Result result;
    auto col = agtest::ready(
        R"(<COLUMN AggregationType="SILENTRETRIES" Name="SR"><ACTION><GROUPBY>grp</GROUPBY><TRACE>DIALED_DIGITS</TRACE></ACTION></COLUMN>)",
        block, result);
    tvtest::CaptureStderr capture;
    col->aggregate(block.data, result.package, block.result);
    const std::string text = capture.take();
    EXPECT_NE(text.find("OUT|SR|555|g1|g2\n"), std::string::npos) << text;
}

}  // namespace
