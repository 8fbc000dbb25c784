// The column kinds: their actions, clones, result types, the value-type checks of sum and
// minimum/maximum, the null replacement, and the configuration messages of the actions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agenginesupport.h"
#include "aggengine/agactions.h"
#include "testing/thrown.h"

namespace {

using agtest::Block;
using agtest::Result;

RWTValOrderedVector<AttributeType> types(std::initializer_list<AttributeType> list) {
    RWTValOrderedVector<AttributeType> out;
    for (AttributeType t : list) out.append(t);
    return out;
}

TEST(ColumnKinds, MinMaxTypeChecks) {
    const struct {
        std::initializer_list<AttributeType> in;
        AttributeType settled;
        const char* message;
    } cases[] = {
        {{INT, DOUBLE}, DOUBLE, "(no exception)"},
        {{INT, LONG}, LONG, "(no exception)"},
        {{DOUBLE, INT}, DOUBLE, "(no exception)"},
        {{STRING, STRING}, STRING, "(no exception)"},
        {{INT, STRING}, INT, "Error : Value types are not consistent. "},
        {{STRING, INT}, STRING, "Error : Value types of column are not consistent. "},
        {{TIME}, TIME, "(no exception)"},
    };
    for (const auto& c : cases) {
        CvAgMinMaxColDef col(true);
        EXPECT_EQ(tvtest::messageOf([&] { col.checkActionTypes(types(c.in)); }), c.message);
        if (std::string(c.message) == "(no exception)") {
            EXPECT_EQ(col.resultType(), c.settled);
        }
    }
}

TEST(ColumnKinds, SumTypeChecksAndDoubleResults) {
    CvAgSumColDef col;
    col.name("S");
    EXPECT_EQ(tvtest::messageOf([&] { col.checkActionTypes(types({STRING, INT})); }),
              "(no exception)");
    EXPECT_EQ(tvtest::messageOf([&] { col.checkActionTypes(types({INT, STRING})); }),
              "Value type of column S is not numeric.");
    Result result;
    col.columnMap()->defaultColumnName("S");
    col.buildResultColumns(result.package);
    EXPECT_EQ(col.resultType(), DOUBLE);
    EXPECT_EQ(result.package->column("S")->attributeType(), DOUBLE);
}

TEST(ColumnKinds, ValidationSettlesTheTypeFromTheActions) {
    Block block({{"cell", STRING}, {"v", INT}, {"d", DOUBLE}, {"s", STRING}}, {});
    auto widened = agtest::column(
        R"(<COLUMN AggregationType="MAX" Name="M">
             <ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION>
             <ACTION><GROUPBY>cell</GROUPBY><VALUE>d</VALUE></ACTION></COLUMN>)");
    widened->validateExpressions(block.data);
    EXPECT_EQ(widened->resultType(), DOUBLE);
    auto mixed = agtest::column(
        R"(<COLUMN AggregationType="MIN" Name="M">
             <ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION>
             <ACTION><GROUPBY>cell</GROUPBY><VALUE>s</VALUE></ACTION></COLUMN>)");
    CvException caught("none");
    try {
        mixed->validateExpressions(block.data);
    } catch (CvException& e) {
        caught = e;
    }
    EXPECT_EQ(std::string(caught.why()), "Error : Value types are not consistent. ");
    EXPECT_EQ(std::string(caught.context().data()), "CvAgColDef Column Name = M\n");
}

TEST(ColumnKinds, NullValueFillsTheCellsNoRowReached) {
    const char* map = R"(<COLUMN_MAP><KEY>k</KEY><MAP><ROW KeyValue="x" Column="X"/>
                         <ROW KeyValue="y" Column="Y"/></MAP></COLUMN_MAP>)";
    const struct {
        const char* nullValue;
        const char* filled;
    } cases[] = {{"0", "0.0"}, {"abc", "0.0"}, {"2.5", "2.5"}, {"", "absent"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nullValue);
        Block block({{"cell", STRING}, {"k", STRING}}, {{"A", "x"}, {"B", "y"}});
        Result result;
        const std::string xml = std::string("<COLUMN AggregationType=\"COUNT\" Name=\"N\"") +
                                (*c.nullValue ? std::string(" NullValue=\"") + c.nullValue + "\"" : "") +
                                "><ACTION><GROUPBY>cell</GROUPBY></ACTION>" + map + "</COLUMN>";
        auto col = agtest::ready(xml, block, result);
        col->aggregate(block.data, result.package, block.result);
        col->finishedAggregation(result.package);
        EXPECT_EQ(result.cell("X", "A"), "1.0");
        EXPECT_EQ(result.cell("Y", "B"), "1.0");
        EXPECT_EQ(result.cell("X", "B"), c.filled);
        EXPECT_EQ(result.cell("Y", "A"), c.filled);
    }
}

TEST(ColumnKinds, FactoryClonesAndActions) {
    CvAgColDefFactory& f = agtest::factory();
    const struct {
        const char* type;
        bool (*isKind)(CvAgColDef*);
        bool (*isAction)(CvAgActionDef*);
    } cases[] = {
        {"count", [](CvAgColDef* c) { return dynamic_cast<CvAgCountColDef*>(c) != nullptr; },
         [](CvAgActionDef* a) { return dynamic_cast<CvAgCountActionDef*>(a) != nullptr; }},
        {"CountUnique",
         [](CvAgColDef* c) { return dynamic_cast<CvAgCountUniqueColDef*>(c) != nullptr; },
         [](CvAgActionDef* a) { return dynamic_cast<CvAgCountUniqueActionDef*>(a) != nullptr; }},
        {"Sum", [](CvAgColDef* c) { return dynamic_cast<CvAgSumColDef*>(c) != nullptr; },
         [](CvAgActionDef* a) { return dynamic_cast<CvAgSumActionDef*>(a) != nullptr; }},
        {"max",
         [](CvAgColDef* c) {
             auto* m = dynamic_cast<CvAgMinMaxColDef*>(c);
             return m && m->isMax();
         },
         [](CvAgActionDef* a) { return dynamic_cast<CvAgMaxActionDef*>(a) != nullptr; }},
        {"MIN",
         [](CvAgColDef* c) {
             auto* m = dynamic_cast<CvAgMinMaxColDef*>(c);
             return m && !m->isMax();
         },
         [](CvAgActionDef* a) { return dynamic_cast<CvAgMinActionDef*>(a) != nullptr; }},
        {"silentRetries",
         [](CvAgColDef* c) { return dynamic_cast<CvAgSilentRetriesColDef*>(c) != nullptr; },
         [](CvAgActionDef* a) { return dynamic_cast<CvAgSilentRetriesActionDef*>(a) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<CvAgColDef> made(f.create(c.type));
        EXPECT_TRUE(c.isKind(made.get()));
        std::unique_ptr<CvAgColDef> again(made->clone());
        EXPECT_TRUE(c.isKind(again.get()));
        EXPECT_NE(again.get(), made.get());
        std::unique_ptr<CvAgActionDef> action(made->createAction());
        EXPECT_TRUE(c.isAction(action.get()));
        EXPECT_EQ(action->column(), made.get());
        EXPECT_EQ(made->orderedDataRequired(), std::string(c.type) == "silentRetries" ? 1 : 0);
    }
    CvAgCountUniqueColDef unique;
    EXPECT_TRUE(unique.needsPostProcessing());
    CvAgColDefFactory other;
    registerAggregationColumns(other);
    EXPECT_EQ(tvtest::messageOf([&] { registerAggregationColumns(other); }),
              "Duplicate Column type found in CvAgColDefFactory: COUNT");
}

TEST(ColumnKinds, ActionConfigurationMessagesAndValueType) {
    for (const char* type : {"COUNT", "COUNTUNIQUE", "SUM", "MIN", "MAX", "SILENTRETRIES"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(tvtest::messageOf([&] {
                      agtest::column(std::string("<COLUMN AggregationType=\"") + type +
                                     "\" Name=\"C\"><ACTION><GROUPBY></GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>");
                  }),
                  "GROUPBY is not specified.");
        const bool needsValue = std::string(type) != "COUNT" && std::string(type) != "SILENTRETRIES";
        EXPECT_EQ(tvtest::messageOf([&] {
                      agtest::column(std::string("<COLUMN AggregationType=\"") + type +
                                     "\" Name=\"C\"><ACTION><GROUPBY>g</GROUPBY></ACTION></COLUMN>");
                  }),
                  needsValue ? "VALUE is not specified." : "(no exception)");
    }
    Block block({{"g", STRING}, {"v", INT}}, {});
    std::vector<CvAgActionDef*> made;
    auto col = agtest::column(
        R"(<COLUMN AggregationType="SUM" Name="S"><ACTION><GROUPBY>g</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
        &made);
    EXPECT_EQ(made.at(0)->valueType(), UNKNOWN);
    col->validateExpressions(block.data);
    EXPECT_EQ(made.at(0)->valueType(), INT);
    std::vector<CvAgActionDef*> counted;
    auto count = agtest::column(
        R"(<COLUMN AggregationType="COUNT" Name="N"><ACTION><GROUPBY>g</GROUPBY></ACTION></COLUMN>)",
        &counted);
    count->validateExpressions(block.data);
    EXPECT_EQ(counted.at(0)->valueType(), UNKNOWN);
}

TEST(ColumnKinds, GroupByAndValueAttributesAreCollected) {
    std::vector<CvAgActionDef*> made;
    auto col = agtest::column(
        R"(<COLUMN AggregationType="SILENTRETRIES" Name="SR"><ACTION><GROUPBY>grp</GROUPBY></ACTION></COLUMN>)",
        &made);
    CvAgDefVisitor visitor;
    col->collectDetails(visitor);
    RWOrdered names;
    visitor.getAttributes(names);
    std::vector<std::string> got;
    for (size_t i = 0; i < names.entries(); ++i)
        got.push_back(static_cast<RWCollectableString*>(names.at(i))->data());
    EXPECT_EQ(got, (std::vector<std::string>{"ACCESS_TIME", "AccDeniedIndicator", "DIALED_DIGITS",
                                             "ENTRY_TYPE", "ESN", "GoodCallIndicator", "OMC_KEY",
                                             "grp"}));
}

}  // namespace
