// With CV_AG_AGGREGATION_TRACE set the operators trace how many objects a block holds and
// how many passed the action's filter.
#include <gtest/gtest.h>

#include <string>

#include "agenginesupport.h"
#include "testing/capture.h"

namespace {

TEST(AggregationTrace, ObjectCountsUnderEachLabel) {
    const struct {
        const char* xml;
        const char* label;
    } cases[] = {
        {R"(<COLUMN AggregationType="COUNT" Name="N"><ACTION><FILTER>v &gt; 1</FILTER><GROUPBY>cell</GROUPBY></ACTION></COLUMN>)",
         "CvAgSimpleActionDef::aggregate()"},
        {R"(<COLUMN AggregationType="COUNTUNIQUE" Name="N"><ACTION><FILTER>v &gt; 1</FILTER><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
         "CvAgCountUniqueActionDef::aggregate()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        agtest::Block block({{"cell", STRING}, {"v", INT}}, {{"A", "1"}, {"A", "2"}, {"B", "3"}});
        agtest::Result result;
        auto col = agtest::ready(c.xml, block, result);
        tvtest::CaptureStderr capture;
        col->aggregate(block.data, result.package, block.result);
        const std::string text = capture.take();
        EXPECT_NE(text.find(std::string(c.label)), std::string::npos) << text;
        EXPECT_NE(text.find("# objects = 3"), std::string::npos) << text;
        EXPECT_NE(text.find("# filtered objects = 2"), std::string::npos) << text;
    }
    agtest::Block calls(agtest::cdl::columns, {});
    agtest::Result result;
    auto col = agtest::ready(agtest::cdl::columnXml, calls, result);
    tvtest::CaptureStderr capture;
    col->aggregate(calls.data, result.package, calls.result);
    const std::string text = capture.take();
    EXPECT_NE(text.find("CvAgSilentRetriesActionDef::aggregate()"), std::string::npos) << text;
    EXPECT_NE(text.find("# objects = 0"), std::string::npos) << text;
    EXPECT_EQ(text.find("# filtered objects"), std::string::npos) << text;
}

}  // namespace
