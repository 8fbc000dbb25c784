// The count factory: the handoff count for type 7 with the texts a report engine reads of a
// count; no count for the types that have none.
#include <gtest/gtest.h>

#include <memory>

#include "callfail/cpfailcount.h"

namespace {

TEST(CPFailFactory, TypeSevenIsTheHandoffCountOnCells) {
    const std::unique_ptr<CPFailCount> count(CPFailFactory::create(CPFAIL_HANDOFF, ""));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->type(), 7);
    EXPECT_EQ(count->entityName(), "Cell");
    EXPECT_EQ(count->reportNameExpression(), "");
    auto* handoff = dynamic_cast<CPFailHandoffAnalysis*>(count.get());
    ASSERT_NE(handoff, nullptr);
    EXPECT_EQ(handoff->summaryType(), CPFailHandoff::BothCells);
    // The directory number does not change the handoff count.
    const std::unique_ptr<CPFailCount> withDn(CPFailFactory::create(CPFAIL_HANDOFF, "5551234"));
    ASSERT_NE(withDn, nullptr);
    EXPECT_EQ(withDn->type(), 7);
}

TEST(CPFailFactory, OtherTypesHaveNoCountYet) {
    for (int type : {0, 1, 2, 6, 8, 20, 21, -1})
        EXPECT_EQ(CPFailFactory::create(static_cast<CPFailCountType>(type), ""), nullptr) << type;
}

}  // namespace
