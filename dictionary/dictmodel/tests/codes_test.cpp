// Aggregation codes, the value records, table sets, function sets and the traversal spec.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dictmodel/aggregation.h"
#include "dictmodel/functionsets.h"
#include "dictmodel/records.h"
#include "dictmodel/tablesets.h"
#include "domtree/xmlelement.h"
#include "kitext/tokenizer.h"

namespace {

std::vector<std::string> objects(RWOrdered& out, const char* cls) {
    std::vector<std::string> data;
    for (RWCollectable* c : out.items()) {
        auto* e = static_cast<CvXMLElement*>(c);
        EXPECT_EQ(e->getNodeName(), "OBJECT");
        EXPECT_EQ(e->getAttribute("Class"), cls);
        data.push_back(e->getCharacterDataString().data());
    }
    out.clearAndDestroy();
    return data;
}

}  // namespace

TEST(AggregationCodes, EachValidCodeIsOnePairOfFunctions) {
    const char functions[] = "ASQMN";
    std::map<std::pair<char, char>, char> table;
    std::string simple;
    int valid = 0;
    for (char c = 'A'; c <= 'Z'; ++c) {
        const auto code = static_cast<PRAggregationType>(c);
        if (c == 'U') continue;
        ++valid;
        EXPECT_TRUE(isValidAggregation(code)) << c;
        const char t = timeFunction(code), e = elementFunction(code);
        EXPECT_NE(std::string(functions).find(t), std::string::npos) << c;
        EXPECT_NE(std::string(functions).find(e), std::string::npos) << c;
        EXPECT_TRUE(table.emplace(std::make_pair(t, e), c).second) << c << " repeats a pair";
        EXPECT_EQ(isSimpleAggregation(code), t == e) << c;
        EXPECT_NE(isSimpleAggregation(code), isComplexAggregation(code)) << c;
        if (isSimpleAggregation(code)) simple += c;
        EXPECT_EQ(aggregationString(code), RWEString(std::string(1, c).c_str()));
    }
    EXPECT_EQ(valid, 25);
    EXPECT_EQ(table.size(), 25u);
    EXPECT_EQ(simple, "ACMNS");
    // Spot checks of the table: B sums over time and does not aggregate elements.
    EXPECT_EQ(timeFunction(PRAggB), PRAggSum);
    EXPECT_EQ(elementFunction(PRAggB), PRAggNone);
    EXPECT_EQ(timeFunction(PRAggD), PRAggMinimum);
    EXPECT_EQ(elementFunction(PRAggD), PRAggSum);
    EXPECT_EQ(timeFunction(PRAggQ), PRAggMaximum);
    EXPECT_EQ(elementFunction(PRAggQ), PRAggSum);
    for (char c : {'U', 'a', 'd'}) {
        const auto code = static_cast<PRAggregationType>(c);
        EXPECT_EQ(timeFunction(code), c);
        EXPECT_EQ(elementFunction(code), c);
        EXPECT_FALSE(isValidAggregation(code) || isSimpleAggregation(code) || isComplexAggregation(code)) << c;
    }
}

TEST(TableSets, NamesAndLookups) {
    const struct {
        const char *name, *base, *view;
    } names[] = {{"CELL_TAB", "CELL", "CELL_VRT"}, {"CELL_VRT", "CELL", "CELL_VRT"},
                 {"CELL_MSM", "CELL", "CELL_VMS"}, {"CELL_DBH", "CELL", "CELL_DBH"},
                 {"CELL_XYZ", "CELL_XYZ", "CELL_XYZ"}, {"cell_tab", "cell_tab", "cell_tab"},
                 {"TAB", "TAB", "TAB"},          {"_TAB", "", "_VRT"}};
    PRTableSet probe("t", "e", 1);
    for (const auto& n : names) {
        EXPECT_EQ(PRTableSet::baseTableName(n.name), n.base) << n.name;
        EXPECT_EQ(probe.translateTableName(n.name), n.view) << n.name;
    }

    PRTableSet set("42", "CELL", 1);
    set.addTable("7", "CELL_DSM", "sum_id", 1, 17, 0, 1);
    set.addTable("0", "CELL_TAB", "", 1, 7, 3, 0);
    set.addTable("7", "OTHER_DSM", "x", 0, 99, 9, 0);  // a second record of summary 7 is not found
    EXPECT_EQ(set.baseTableName(), "CELL");
    EXPECT_EQ(set.tableName("7"), "CELL_VDS");
    EXPECT_EQ(set.loaderSourceId("7"), 17);
    EXPECT_EQ(set.frequencyId("0"), 3);
    EXPECT_EQ(set.tableName("3"), "");
    EXPECT_EQ(set.loaderSourceId("3"), -1);
    EXPECT_EQ(set.frequencyId("3"), 0);
    EXPECT_EQ(set.contains("CELL_TAB"), 1);
    EXPECT_EQ(set.contains("cell_tab", RWCString::ignoreCase), 0);

    RWOrdered out;
    set.xmlData(out);
    EXPECT_EQ(objects(out, "DictionaryTable"),
              (std::vector<std::string>{"42|CELL|CELL_VDS|7|sum_id|1|17", "42|CELL|CELL_TAB|0||1|7",
                                        "42|CELL|OTHER_DSM|7|x|0|99"}));
    PRTableSet empty("1", "E", 0);
    empty.xmlData(out);
    EXPECT_EQ(out.entries(), 0u);

    PRTableEntity entity("CELL", "CELL");
    EXPECT_EQ(entity.entityType(), PREntity::Table);
    EXPECT_EQ(entity.tableName("0"), "");
    entity.tableSet().addTable("0", "CELL_TAB", "", 1, 1, 1, 0);
    EXPECT_EQ(entity.tableName("0"), "CELL_TAB");
    EXPECT_EQ(entity.functionSet(), RWCString("-1"));
}

TEST(FunctionSets, FirstRecordAnswersAndAllAreWritten) {
    PRFunctionSet set("F1");
    EXPECT_EQ(set.function(TimeAggHour), "");
    set.addFunction(TimeAggHour, "sum(x)");
    set.addFunction(TimeAggDay, "avg(x)");
    set.addFunction(TimeAggHour, "max(x)");
    EXPECT_EQ(set.function(TimeAggHour), "sum(x)");
    EXPECT_EQ(set.function(TimeAggDay), "avg(x)");
    RWOrdered out;
    set.xmlData(out);
    EXPECT_EQ(objects(out, "DictionaryFunction"),
              (std::vector<std::string>{"F1|sum(x)|H", "F1|avg(x)|D", "F1|max(x)|H"}));

    PRTraversalSpec spec(nullptr, 0);
    EXPECT_EQ(spec.isTimeSeriesAttribute(), 0);
    spec.setTimeSeries();
    PRTraversalSpec copy(spec);
    EXPECT_EQ(copy.isTimeSeriesAttribute(), 1);
    std::unique_ptr<TraversalSpec> clone(spec.clone());
    EXPECT_EQ(clone->isTimeSeriesAttribute(), 1);
}

TEST(DictionaryRecords, TextsWithSeparatorsReadBack) {
    EXPECT_EQ(PRDictionarySummary("0", CvTimeAggregation(), "none").cData(), "0|N|none");
    EXPECT_EQ(PRDictionarySummary("12", TimeAggDay, "a|b").cData(), "12|D|a\x7f" "b");

    PREntity entity("E7", "Cell", 1, "def", "fdn", "", "", "", 0);
    EXPECT_EQ(entity.cData(), "E7|Cell|1|||");
    EXPECT_EQ(entity.isTimeSeries(), 1);
    for (const char* shadow : {"ntsCell", "nts"}) EXPECT_EQ(PREntity("x", shadow, 0, "", "", "", "", "", 0).isTimeSeries(), 0);
    for (const char* series : {"nt", "NTSCell", ""}) EXPECT_EQ(PREntity("x", series, 0, "", "", "", "", "", 0).isTimeSeries(), 1);

    // A header holding "|" reads back through the readers' tokenizer.
    PREntity odd("E8", "Ce|ll", 0, "", "", "exp|r", "head|er", "", 0);
    CvStringTokenizer fields(odd.cData(), '|', 0, '\x7f');
    std::vector<std::string> read;
    for (int i = 0; i < 6; ++i) read.push_back(fields.next().data());
    EXPECT_EQ(read, (std::vector<std::string>{"E8", "Ce|ll", "0", "exp|r", "head|er", ""}));

    PRFunctionSet set("F|2");
    set.addFunction(TimeAggHour, "a|b");
    RWOrdered out;
    set.xmlData(out);
    EXPECT_EQ(objects(out, "DictionaryFunction"), std::vector<std::string>{"F\x7f" "2|a\x7f" "b|H"});
}
