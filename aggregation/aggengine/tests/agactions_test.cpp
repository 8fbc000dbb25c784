// The value actions (count, sum, maximum, minimum) and count-unique over blocks of real
// gateways: routing, null rules, the KEY_TRACE line, and the pools' clean-up on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "agenginesupport.h"
#include "aggengine/agactions.h"
#include "formula/functionnode.h"
#include "formula/literals.h"
#include "testing/capture.h"
#include "testing/thrown.h"

namespace {

using agtest::Block;
using agtest::Result;

const agtest::Columns columns = {{"cell", STRING}, {"v", INT}, {"s", STRING}, {"k", STRING}};

struct Cell {
    const char* column;
    const char* key;
    const char* text;
};

struct Case {
    const char* name;
    const char* xml;
    std::vector<agtest::Rows> blocks;
    std::vector<Cell> cells;
};

const std::vector<Case> cases = {
    {"count over two blocks",
     R"(<COLUMN AggregationType="Count" Name="N"><ACTION><GROUPBY>cell</GROUPBY></ACTION></COLUMN>)",
     {{{"A", "1"}, {"A", "2"}, {"A", "3"}}, {{"A", "4"}, {"A", "5"}, {"A", "6"}}},
     {{"N", "A", "6.0"}}},
    {"count counts rows whose value is null",
     R"(<COLUMN AggregationType="COUNT" Name="N"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
     {{{"A", "~"}, {"A", "2"}, {"B", "~"}}},
     {{"N", "A", "2.0"}, {"N", "B", "1.0"}}},
    {"a null group drops the row",
     R"(<COLUMN AggregationType="COUNT" Name="N"><ACTION><GROUPBY>s</GROUPBY></ACTION></COLUMN>)",
     {{{"A", "1", "~"}, {"A", "1", "x"}}},
     {{"N", "x", "1.0"}, {"N", "", "absent"}}},
    {"sum skips nulls",
     R"(<COLUMN AggregationType="SUM" Name="S"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
     {{{"A", "2"}, {"A", "~"}, {"A", "3"}}},
     {{"S", "A", "5.0"}}},
    {"sum of only nulls leaves the cell absent",
     R"(<COLUMN AggregationType="SUM" Name="S"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
     {{{"A", "~"}, {"A", "~"}, {"B", "1"}}},
     {{"S", "A", "absent"}, {"S", "B", "1.0"}}},
    {"max over texts",
     R"(<COLUMN AggregationType="MAX" Name="M"><ACTION><GROUPBY>cell</GROUPBY><VALUE>s</VALUE></ACTION></COLUMN>)",
     {{{"A", "1", "b"}, {"A", "1", "a"}}},
     {{"M", "A", "b"}}},
    {"min over two blocks",
     R"(<COLUMN AggregationType="MIN" Name="M"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
     {{{"A", "5"}, {"A", "~"}, {"B", "7"}}, {{"A", "3"}, {"B", "9"}}},
     {{"M", "A", "3"}, {"M", "B", "7"}}},
    {"a key without a row drops the row although the map has a default",
     R"(<COLUMN AggregationType="COUNT" Name="N"><ACTION><GROUPBY>cell</GROUPBY></ACTION>
        <COLUMN_MAP><KEY>k</KEY><MAP><ROW KeyValue="x" Column="X"/><DEFAULT Column="D"/></MAP></COLUMN_MAP></COLUMN>)",
     {{{"A", "1", "", "x"}, {"A", "1", "", "y"}, {"A", "1", "", "~"}}},
     {{"X", "A", "1.0"}, {"D", "A", "absent"}}},
    {"without a key every row goes to the default",
     R"(<COLUMN AggregationType="SUM" Name="S"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION>
        <COLUMN_MAP><MAP><ROW KeyValue="x" Column="X"/><DEFAULT Column="D"/></MAP></COLUMN_MAP></COLUMN>)",
     {{{"A", "1", "", "x"}, {"A", "2", "", "y"}}},
     {{"D", "A", "3.0"}, {"X", "A", "absent"}}},
    {"the action's filter selects the rows",
     R"(<COLUMN AggregationType="COUNT" Name="N"><ACTION><FILTER>v &gt; 1</FILTER><GROUPBY>cell</GROUPBY></ACTION></COLUMN>)",
     {{{"A", "1"}, {"A", "2"}, {"A", "3"}}},
     {{"N", "A", "2.0"}}},
    {"count-unique of 5, 5, 7",
     R"(<COLUMN AggregationType="CountUnique" Name="U"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
     {{{"A", "5"}, {"A", "5"}, {"A", "7"}, {"A", "~"}, {"B", "~"}}},
     {{"U", "A", "2.0"}, {"U", "B", "absent"}}},
    {"count-unique over two blocks",
     R"(<COLUMN AggregationType="COUNTUNIQUE" Name="U"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
     {{{"A", "5"}, {"B", "1"}}, {{"A", "5"}, {"A", "7"}, {"B", "2"}, {"B", "1"}}},
     {{"U", "A", "2.0"}, {"U", "B", "2.0"}}},
    {"count-unique counts once in each column",
     R"(<COLUMN AggregationType="COUNTUNIQUE" Name="U"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION>
        <COLUMN_MAP><KEY>k</KEY><MAP><ROW KeyValue="x" Column="X"/><ROW KeyValue="y" Column="Y"/></MAP></COLUMN_MAP></COLUMN>)",
     {{{"A", "5", "", "x"}, {"A", "5", "", "y"}, {"A", "5", "", "x"}}},
     {{"X", "A", "1.0"}, {"Y", "A", "1.0"}}},
};

void run(CvAgColDef& col, std::vector<Block>& blocks, Result& result) {
    for (Block& b : blocks) col.aggregate(b.data, result.package, b.result);
    col.finishedAggregation(result.package);
}

// Every result row of `column` as key=cell ("null" for a null cell), in the result's order.
std::vector<std::string> resultLines(Result& result, const char* column) {
    std::vector<std::string> out;
    CvObjectList made;
    result.package->getFilterables(made);
    for (CvObjectBody* o : made.objects()) {
        const CvValue cell(result.package->column(column)->value(o->rowRef()));
        out.push_back(std::string(CvValue(result.package->keyColumn()->value(o->rowRef())).getString().data()) +
                      "=" + (cell.isNull() ? "null" : cell.getString().data()));
    }
    return out;
}

TEST(ValueActions, Table) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Block> blocks;
        for (const auto& rows : c.blocks) blocks.emplace_back(columns, rows);
        Result result;
        auto col = agtest::ready(c.xml, blocks[0], result);
        run(*col, blocks, result);
        for (const Cell& cell : c.cells)
            EXPECT_EQ(result.cell(cell.column, cell.key), cell.text)
                << cell.column << " " << cell.key;
    }
}

TEST(ValueActions, MaximumComparesWithTheCellOfEarlierBlocks) {
    Block first(columns, {{"A", "4"}});
    Block second(columns, {{"A", "4"}, {"A", "2"}});
    Result result;
    auto col = agtest::ready(
        R"(<COLUMN AggregationType="MAX" Name="M"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
        first, result);
    col->aggregate(first.data, result.package, first.result);
    col->aggregate(second.data, result.package, second.result);
    EXPECT_EQ(result.cell("M", "A"), "4");
    EXPECT_EQ(result.package->column("M")->attributeType(), INT);
}

TEST(ValueActions, KeyTraceLinesEndInOneForCountAndTheValueForSum) {
    Block block(columns, {{"A", "7", "t1"}, {"B", "~", "t2"}});
    Result result;
    auto count = agtest::ready(
        R"(<COLUMN AggregationType="COUNT" Name="N"><TRACE>s</TRACE><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
        block, result);
    auto sum = agtest::ready(
        R"(<COLUMN AggregationType="SUM" Name="S"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE><TRACE>"x" + s</TRACE></ACTION></COLUMN>)",
        block, result);
    tvtest::CaptureStderr capture;
    count->aggregate(block.data, result.package, block.result);
    sum->aggregate(block.data, result.package, block.result);
    const std::string text = capture.take();
    EXPECT_NE(text.find("KEY_TRACE"), std::string::npos);
    EXPECT_NE(text.find("OUT|N|t1|A|1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OUT|N|t2|B|1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OUT|S|xt1|A|7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OUT|S|xt2|B|\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("# objects"), std::string::npos);  // the switch is off here
}

TEST(ValueActions, CachedFilterOfTheBlockIsUsed) {
    Block block(columns, {{"A", "1"}, {"A", "2"}, {"A", "3"}});
    auto* cached = new CvObjectList;
    CvObjectList all;
    block.data->getFilterables(all);
    cached->append(all[0]);
    block.result.getBody()->addFilteredObjects("v > 1", cached);
    Result result;
    auto col = agtest::ready(
        R"(<COLUMN AggregationType="COUNT" Name="N"><ACTION><FILTER>v &gt; 1</FILTER><GROUPBY>cell</GROUPBY></ACTION></COLUMN>)",
        block, result);
    col->aggregate(block.data, result.package, block.result);
    EXPECT_EQ(result.cell("N", "A"), "1.0");  // the cache, which differs on purpose
}

// A function that fails for a negative argument, so that an evaluation throws midway.
class FailNegative : public CvExpFunctionNode {
  public:
    FailNegative() : CvExpFunctionNode("failNegative", 1, 0, INT) { _strictArgs = 1; }
    CvExpNode* clone() const override { return new FailNegative(*this); }

  protected:
    CvValue evaluateCall(const CvValue* args, Filterable*, CvExpState*) override {
        if (args[0].getInt() < 0) throw CvException("negative value");
        return CvValue(new CvExpIntAttr(args[0].getInt()));
    }
};

TEST(ValueActions, FailingBlockReturnsEveryPooledObject) {
    CvExpFunctionTable table;
    auto* prototype = new FailNegative;
    ASSERT_EQ(CvExpFunctionTable::add(prototype, "Test", "failNegative(INT)", "fails below 0"), 1);
    Result result;
    auto good = std::make_unique<Block>(columns, agtest::Rows{{"A", "1"}});
    std::vector<CvAgActionDef*> made;
    auto col = agtest::ready(
        R"(<COLUMN AggregationType="SUM" Name="S"><ACTION><GROUPBY>cell</GROUPBY><VALUE>failNegative(v)</VALUE></ACTION></COLUMN>)",
        *good, result, &made);
    auto* action = dynamic_cast<CvAgSimpleActionDef*>(made.at(0));
    ASSERT_NE(action, nullptr);
    {
        // Rows of "B" are pooled with values of this block before the last row fails.
        Block failing(columns, {{"B", "2"}, {"B", "3"}, {"B", "-1"}});
        EXPECT_EQ(tvtest::messageOf(
                      [&] { col->aggregate(failing.data, result.package, failing.result); }),
                  "negative value");
        EXPECT_EQ(action->objectPool().usedCount(), 0u);
        EXPECT_EQ(action->listPool().usedCount(), 0u);
    }  // the failing block's gateway goes here
    col->aggregate(good->data, result.package, good->result);
    EXPECT_EQ(result.cell("S", "A"), "1.0");
    EXPECT_EQ(result.cell("S", "B"), "absent");
    EXPECT_EQ(action->objectPool().usedCount(), 0u);
    EXPECT_EQ(action->objectPool().created(), 512);
    EXPECT_EQ(CvExpFunctionTable::deRegister("failNegative", prototype), 1);
}

TEST(ValueActions, GroupsAreMadeInKeyOrderAlsoBeyondEightBytes) {
    Block block(columns, {{"ABCDEFGHX", "1"},
                          {"ABCDEFGH", "2"},
                          {"ABCDEFGHX", "3"},
                          {"ABCDEFGHY", "4"},
                          {"ABC", "5"},
                          {"ABCDEFGHXZ", "6"}});
    Result result;
    auto col = agtest::ready(
        R"(<COLUMN AggregationType="SUM" Name="S"><ACTION><GROUPBY>cell</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>)",
        block, result);
    col->aggregate(block.data, result.package, block.result);
    CvObjectList made;
    result.package->getFilterables(made);
    std::vector<std::string> keys;
    for (CvObjectBody* o : made.objects())
        keys.push_back(CvValue(result.package->keyColumn()->value(o->rowRef())).getString().data());
    EXPECT_EQ(keys, (std::vector<std::string>{"ABC", "ABCDEFGH", "ABCDEFGHX", "ABCDEFGHXZ",
                                              "ABCDEFGHY"}));
    EXPECT_EQ(result.cell("S", "ABCDEFGHX"), "4.0");
    EXPECT_EQ(result.cell("S", "ABCDEFGH"), "2.0");
    EXPECT_EQ(result.cell("S", "ABCDEFGHXZ"), "6.0");
}

// More groups than the run table first holds, their rows interleaved: every group is made
// in key order and sums its values in routing order (1e16 + 1 rounds away, then -1e16).
TEST(ValueActions, ManyInterleavedGroupsSumInRoutingOrder) {
    const agtest::Columns doubles = {{"cell", STRING}, {"d", DOUBLE}};
    const int groups = 701;
    agtest::Rows rows;
    for (const char* value : {"1e16", "1", "-1e16"}) {
        for (int i = 0; i < groups; ++i) {
            char key[8];
            std::snprintf(key, sizeof key, "G%03d", i * 7 % groups);
            rows.push_back({key, value});
        }
    }
    Block block(doubles, rows);
    Result result;
    auto col = agtest::ready(
        R"(<COLUMN AggregationType="SUM" Name="S"><ACTION><GROUPBY>cell</GROUPBY><VALUE>d</VALUE></ACTION></COLUMN>)",
        block, result);
    col->aggregate(block.data, result.package, block.result);
    CvObjectList made;
    result.package->getFilterables(made);
    ASSERT_EQ(made.entries(), static_cast<size_t>(groups));
    std::vector<std::string> keys;
    for (CvObjectBody* o : made.objects())
        keys.push_back(CvValue(result.package->keyColumn()->value(o->rowRef())).getString().data());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (const char* key : {"G000", "G001", "G350", "G700"})
        EXPECT_EQ(result.cell("S", key), "0.0") << key;
}

// A GROUPBY or VALUE that is a plain INT or DOUBLE cell is read in place; the same column
// through "+ 0" is evaluated. Both give the same groups in the same order and the same
// cells, over three blocks with nulls, ties, negative numbers and a NaN.
TEST(ValueActions, PlainNumberCellsAggregateAsTheirEvaluatedValues) {
    const agtest::Columns numbers = {{"g", INT}, {"v", INT}, {"x", DOUBLE}};
    std::vector<agtest::Rows> blockRows(3);
    unsigned seed = 7;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (agtest::Rows& rows : blockRows) {
        for (int i = 0; i < 400; ++i) {
            const unsigned r = next(20);
            rows.push_back({r == 0 ? "~" : std::to_string(static_cast<int>(next(37)) - 11),
                            r == 1 ? "~" : std::to_string(static_cast<int>(next(9)) - 4),
                            r == 2   ? "~"
                            : r == 3 ? "nan"
                                     : std::to_string((static_cast<int>(next(13)) - 6) * 0.25)});
        }
    }
    std::vector<Block> blocks;
    for (const agtest::Rows& rows : blockRows) blocks.emplace_back(numbers, rows);
    int i;
    double d;
    ASSERT_NE(
        Filterable(blocks[0].data->objects()[0]).ownNumber(blocks[0].data->attrIndex("x"), i, d),
        CvScalar::Boxed);

    // Every result row as key, then each cell's text.
    auto rowsOf = [](Result& result, const char* column) {
        std::vector<std::string> out;
        CvObjectList made;
        result.package->getFilterables(made);
        for (CvObjectBody* o : made.objects()) {
            const CvValue cell(result.package->column(column)->value(o->rowRef()));
            out.push_back(
                std::string(
                    CvValue(result.package->keyColumn()->value(o->rowRef())).getString().data()) +
                "=" + (cell.isNull() ? "null" : cell.getString().data()));
        }
        return out;
    };
    for (const char* kind : {"COUNT", "SUM", "MIN", "MAX"}) {
        for (const char* value : {"v", "x"}) {
            SCOPED_TRACE(std::string(kind) + " of " + value);
            auto xml = [&](const std::string& group, const std::string& v) {
                return "<COLUMN AggregationType=\"" + std::string(kind) +
                       "\" Name=\"C\"><ACTION><GROUPBY>" + group + "</GROUPBY><VALUE>" + v +
                       "</VALUE></ACTION></COLUMN>";
            };
            Result inPlace, evaluated;
            auto a = agtest::ready(xml("g", value), blocks[0], inPlace);
            auto b = agtest::ready(xml("g + 0", std::string(value) + " + 0"), blocks[0], evaluated);
            run(*a, blocks, inPlace);
            run(*b, blocks, evaluated);
            const std::vector<std::string> expected = rowsOf(evaluated, "C");
            EXPECT_GT(expected.size(), 30u);
            EXPECT_EQ(rowsOf(inPlace, "C"), expected);
        }
    }
}

// An INT group cell finds its run by the number, in a table that grows past its first
// 1,024 slots: 3,000 groups (negative, large, repeated across three blocks, with nulls)
// give the groups, order and cells of the same column evaluated through "+ 0".
TEST(ValueActions, ManyPlainIntGroupsAggregateAsTheirEvaluatedValues) {
    const agtest::Columns numbers = {{"g", INT}, {"v", INT}};
    std::vector<agtest::Rows> blockRows(3);
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 4000; ++i) {
            const int group = (i * 7 + b * 1000) % 3000;
            const int g = group % 3 == 0 ? -group : group % 3 == 1 ? 2147483647 - group : group * 1000;
            blockRows[static_cast<size_t>(b)].push_back(
                {i % 97 == 0 ? "~" : std::to_string(g), i % 89 == 0 ? "~" : std::to_string(i % 13 - 6)});
        }
    std::vector<Block> blocks;
    for (const agtest::Rows& rows : blockRows) blocks.emplace_back(numbers, rows);
    auto rowsOf = [](Result& result) { return resultLines(result, "C"); };
    for (const char* kind : {"COUNT", "SUM", "MAX"}) {
        SCOPED_TRACE(kind);
        auto xml = [&](const std::string& group, const std::string& v) {
            return "<COLUMN AggregationType=\"" + std::string(kind) + "\" Name=\"C\"><ACTION><GROUPBY>" + group +
                   "</GROUPBY><VALUE>" + v + "</VALUE></ACTION></COLUMN>";
        };
        Result inPlace, evaluated;
        auto a = agtest::ready(xml("g", "v"), blocks[0], inPlace);
        auto b = agtest::ready(xml("g + 0", "v + 0"), blocks[0], evaluated);
        run(*a, blocks, inPlace);
        run(*b, blocks, evaluated);
        const std::vector<std::string> expected = rowsOf(evaluated);
        EXPECT_EQ(expected.size(), 3000u);
        EXPECT_EQ(rowsOf(inPlace), expected);
    }
}

}  // namespace

namespace {

// A block of INT cells g (group) and v (value) whose list is out of row order: rows are
// removed and their objects used again for later rows.
Block reusedRowsBlock(int seed) {
    const agtest::Columns numbers = {{"g", INT}, {"v", INT}};
    auto text = [](int n) { return n % 11 == 0 ? std::string("~") : std::to_string(n % 29 - 9); };
    agtest::Rows rows;
    for (int i = 0; i < 600; ++i) rows.push_back({text(i * 7 + seed), text(i * 13 + seed * 3)});
    Block block(numbers, rows);
    CvObjectList removed;
    for (int i = 0; i < block.data->objects().entries(); i += 4) removed.append(block.data->objects()[i]);
    block.data->removeObjects(removed);
    for (int i = 0; i < removed.entries(); ++i) {
        CvObjectBody* o = block.data->createManagedObject();
        block.data->column("g")->setUnknownType(o->rowRef(), std::to_string(i % 17).c_str());
        block.data->column("v")->setUnknownType(o->rowRef(), std::to_string(i % 5 + seed).c_str());
    }
    return block;
}

}  // namespace

// The rows a loader keeps for a block give the results that reading every object gives.
TEST(ValueActions, RowsKeptAtLoadAggregateAsTheObjectsDo) {
    std::vector<Block> plain, kept;
    for (int seed : {1, 2, 3}) {
        plain.push_back(reusedRowsBlock(seed));
        kept.push_back(reusedRowsBlock(seed));
        kept.back().result.getBody()->keepRowRefs(kept.back().data);
        ASSERT_NE(kept.back().result.getBody()->rowRefs(kept.back().data), nullptr);
    }
    auto rowsOf = [](Result& result) { return resultLines(result, "C"); };
    for (const char* kind : {"COUNT", "SUM", "MIN", "MAX"}) {
        SCOPED_TRACE(kind);
        const std::string xml = "<COLUMN AggregationType=\"" + std::string(kind) +
                                "\" Name=\"C\"><ACTION><GROUPBY>g</GROUPBY><VALUE>v</VALUE></ACTION></COLUMN>";
        Result byObjects, byRows;
        auto a = agtest::ready(xml, plain[0], byObjects);
        auto b = agtest::ready(xml, kept[0], byRows);
        run(*a, plain, byObjects);
        run(*b, kept, byRows);
        const std::vector<std::string> expected = rowsOf(byObjects);
        EXPECT_GT(expected.size(), 20u);
        EXPECT_EQ(rowsOf(byRows), expected);
    }
}

// Rows are kept only for the package they were taken for, and none when its list holds an
// object of another package (such a row is read through its object).
TEST(ValueActions, RowsAreKeptOnlyForAListOfThePackagesOwnObjects) {
    Block block = reusedRowsBlock(1);
    Block other = reusedRowsBlock(2);
    CvAgBlockResultBody* body = block.result.getBody();
    body->keepRowRefs(block.data);
    const std::vector<CvRowRef>* rows = body->rowRefs(block.data);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->size(), static_cast<size_t>(block.data->objects().entries()));
    for (size_t i = 0; i < rows->size(); ++i) {
        EXPECT_EQ((*rows)[i].segment, block.data->objects()[static_cast<int>(i)]->rowRef().segment);
        EXPECT_EQ((*rows)[i].row, block.data->objects()[static_cast<int>(i)]->rowRef().row);
    }
    EXPECT_EQ(body->rowRefs(other.data), nullptr);
    CvObjectList foreign;
    foreign.append(other.data->objects()[0]);
    block.data->addObjects(foreign);
    body->keepRowRefs(block.data);
    EXPECT_EQ(body->rowRefs(block.data), nullptr);
    body->keepRowRefs(nullptr);
    EXPECT_EQ(body->rowRefs(block.data), nullptr);
}
