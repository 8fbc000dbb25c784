// The count factory: the handoff count for type 7 and the element counts of types 1 to 6, 20
// and 21 with the texts a report engine reads of a count; no count for the types that have
// none; directory numbers that are not digits are refused.
#include <gtest/gtest.h>

#include <memory>

#include "callfail/cpfailcount.h"
#include "testing/thrown.h"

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

TEST(CPFailFactory, OtherTypesHaveNoCount) {
    for (int type : {0, 8, 19, 22, -1})
        EXPECT_EQ(CPFailFactory::create(static_cast<CPFailCountType>(type), ""), nullptr) << type;
}

TEST(CPFailFactory, ElementCountsOfEachType) {
    const struct {
        int type;
        const char* entity;
        const char* table;
    } cases[] = {{1, "Cell", "cvn_cpf_count"},   {2, "VoiceLAF", "cvn_cpf_count"}, {5, "VoiceLAF", "cvn_cpf_count"},
                 {6, "VoiceLAF", "cvn_cpf_count"}, {20, "ECP", "cvn_cpf_pcmd"},      {21, "ECP", "cvn_cpf_pcmd"}};
    for (const auto& c : cases) {
        const std::unique_ptr<CPFailCount> count(CPFailFactory::create(static_cast<CPFailCountType>(c.type), ""));
        ASSERT_NE(count, nullptr) << c.type;
        EXPECT_EQ(count->type(), c.type);
        EXPECT_EQ(count->entityName(), c.entity) << c.type;
        EXPECT_EQ(count->idExpression(), "instance_id");
        EXPECT_EQ(count->valueExpression(), "TotalFailures");
        EXPECT_EQ(count->valueLabel(), "Total Failures");
        const std::string from = count->summaryFromClause().data();
        EXPECT_NE(from.find(c.table), std::string::npos) << from;
        EXPECT_NE(from.find(".count_type = " + std::to_string(c.type)), std::string::npos) << from;
        EXPECT_EQ(from.find("dir_no"), std::string::npos) << from;
    }
    const std::unique_ptr<CPFailCount> number(CPFailFactory::create(static_cast<CPFailCountType>(3), "6305551234"));
    EXPECT_NE(std::string(number->summaryFromClause().data()).find(".dir_no = '6305551234'"), std::string::npos);
    EXPECT_NE(std::string(number->condition("7", 0, "BETWEEN a AND b", CvTimeAggregation()).data())
                  .find(".dir_no = '6305551234'"),
              std::string::npos);
}

TEST(CPFailFactory, ADirectoryNumberIsDigitsOnly) {
    for (const char* dn : {"555-1234", "1' OR '1'='1", " 5551234", "x"})
        EXPECT_EQ(tvtest::messageOf([&] { delete CPFailFactory::create(static_cast<CPFailCountType>(1), dn); }),
                  std::string("CPFailElementCount: the directory number is not digits only: ") + dn);
}

}  // namespace
