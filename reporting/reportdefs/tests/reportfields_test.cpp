// Report fields and their list, output options and the stored aggregation controls.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "formula/value.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kitext/tokenizer.h"
#include "perftable/columns.h"
#include "reportdefs/reportfielddef.h"
#include "reportdefs/reportoutputoptions.h"
#include "reportdefs/storedaggregationcontrol.h"
#include "testing/thrown.h"

using tvtest::messageOf;

namespace {

std::unique_ptr<ReportFieldDef> fieldFrom(const std::string& row) {
    CvStringTokenizer values(row.c_str(), '|', 0, '\x7f');
    return std::unique_ptr<ReportFieldDef>(ReportFieldDef::fromTokenizer(values));
}

ReportFieldDef* field(int ordinal, const char* id, const char* name = "calls", const char* entity = "12",
                      const char* fieldId = "45") {
    return new ReportFieldDef(ordinal, id, name, fieldId, name, entity, "H", "", "", "", ColumnSortDirection(0), true);
}

std::string compact(const CvXMLElement* e) { return CvXMLio::writeToString(e, CvXMLio::XMLCompact).data(); }

}  // namespace

TEST(ReportField, RowReadAndWrittenBack) {
    auto f = fieldFrom("7:1:42|1|calls|45|calls|12|Descending|1|Calls|Total|cattr|note");
    EXPECT_EQ(f->ordinal(), 1);
    EXPECT_EQ(f->sortOrder().value(), 2);
    EXPECT_TRUE(f->isShown());
    EXPECT_EQ(f->emitsAggregator(), PRAggU);
    EXPECT_EQ(f->aggregator(), PRAggU);
    EXPECT_EQ(f->headerInternalSeparator(), " ");
    EXPECT_EQ(f->criteria(), nullptr);
    EXPECT_EQ(f->asCDATA("|"), "7:1:42|1|calls|45|calls|12|D|1|Calls|Total|cattr|note");

    // Unknown sort and shown texts read as none and 0; the expression keeps its own column.
    f = fieldFrom("9|x|calls|45|calls * 2|12|x|yes|A|B||");
    EXPECT_EQ(f->ordinal(), 0);
    EXPECT_EQ(f->sortOrder().value(), 0);
    EXPECT_FALSE(f->isShown());
    EXPECT_EQ(f->asCDATA("|"), "9|0|calls|45|calls * 2|12|N|0|A|B||");
    EXPECT_EQ(fieldFrom(f->asCDATA("|").data())->expression(), "calls * 2");

    // A "|" inside a value keeps the columns after it in place.
    f = fieldFrom("1|2|calls|45|calls|12|A|1|A\x7f" "B|Total|c|n");
    EXPECT_EQ(f->heading(), "A|B");
    const RWEString row = f->asCDATA("|");
    EXPECT_EQ(row, "1|2|calls|45|calls|12|A|1|A\x7f" "B|Total|c|n");
    CvStringTokenizer back(row, '|', 0, '\x7f');
    std::vector<std::string> values;
    for (int i = 0; i < 12; ++i) values.emplace_back(back.next().data());
    EXPECT_EQ(values[8], "A|B");
    EXPECT_EQ(values[9], "Total");
}

TEST(ReportField, HeadingsAndComparison) {
    auto f = fieldFrom("1|1|calls|45|calls|12||1|Calls|||");
    EXPECT_EQ(f->columnHeading(0), "Calls ");
    EXPECT_EQ(f->columnHeading(1), "Calls");
    EXPECT_EQ(f->columnHeading(2), "");
    EXPECT_EQ(f->columnHeading(3), "");
    f->setHeaderInternalSeparator("");
    EXPECT_EQ(f->columnHeading(0), "Calls");

    std::unique_ptr<ReportFieldDef> low(field(INT_MIN, "a")), high(field(INT_MAX, "b"));
    EXPECT_LT(low->compareTo(high.get()), 0);
    EXPECT_GT(high->compareTo(low.get()), 0);
    EXPECT_EQ(low->compareTo(low.get()), 0);
    const RWCollectableString other("x");
    EXPECT_EQ(high->compareTo(&other), -1);
}

TEST(ReportField, CriteriaAreCopiedWithTheField) {
    PerformColumnDef column("C", 0, 0, 0, 0, 0, "", INT, nullptr);
    auto target = std::unique_ptr<ReportFieldDef>(field(2, "t"));
    EXPECT_EQ(target->test(column, "3", 0), 1);  // no criteria: everything passes
    {
        auto source = std::unique_ptr<ReportFieldDef>(field(1, "s"));
        EXPECT_EQ(source->addCriteria("> 5", 0), 1);
        *target = *source;
        *target = *target;
        auto copy = std::unique_ptr<ReportFieldDef>(source->clone());
        EXPECT_NE(copy->criteria(), source->criteria());
    }
    ASSERT_NE(target->criteria(), nullptr);
    EXPECT_EQ(target->test(column, "7", 0), 1);
    EXPECT_EQ(target->test(column, "3", 0), 0);

    // A syntax error passes out; the set stays attached and keeps its tests.
    EXPECT_NE(messageOf([&] { target->addCriteria("> > 1", 0); }).find("Syntax error"), std::string::npos);
    ASSERT_NE(target->criteria(), nullptr);
    EXPECT_EQ(target->test(column, "3", 0), 0);
}

TEST(ReportFieldList, OrderLookupsAndIds) {
    ReportFieldList list;
    EXPECT_EQ(messageOf([&] { list.insert(nullptr); }), "Invalid ReportFieldDef. (NULL).");
    EXPECT_EQ(list.asXML(), nullptr);
    CvXMLElement empty(nullptr, "DATA");
    list.xmlVellInfo(&empty);
    EXPECT_EQ(empty.getChildCount(), 0);

    list.insert(field(3, "c", "calls", "12", "45"));
    list.insert(field(1, "a", "calls", "13", ""));
    list.insert(field(2, "b", "drops", "12", "0"));
    list.insert(field(2, "b2", "x", "12", "-3"));  // after the field of equal ordinal
    list.insert(field(5, "e", "y", "12", "x7"));
    list.insert(field(6, "f", "z", "12", "45"));
    ASSERT_EQ(list.entries(), 6);
    std::vector<std::string> ids;
    for (int i = 0; i < list.entries(); ++i) ids.emplace_back(list.fieldDef(i)->id().data());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "b2", "c", "e", "f"}));

    EXPECT_EQ(list.fieldFromId("b2")->name(), "x");
    EXPECT_EQ(list.fieldFromId("q"), nullptr);
    EXPECT_EQ(list.find("calls", "12")->id(), "c");
    EXPECT_EQ(list.find("drops", "13"), nullptr);
    EXPECT_EQ(list.exists("calls", "13"), 1);

    RWOrdered fieldIds;
    list.populateFieldIdList(fieldIds);
    std::vector<int> numbers;
    for (RWCollectable* c : fieldIds.items()) numbers.push_back(static_cast<RWCollectableInt*>(c)->value());
    EXPECT_EQ(numbers, (std::vector<int>{45, 45}));
    fieldIds.clearAndDestroy();
}

TEST(ReportFieldList, DocumentParts) {
    ReportFieldList list;
    list.insert(new ReportFieldDef(2, "t:2", "drops", "46", "drops", "12", "Dropped", "Calls", "cattr", "", 1, false));
    list.insert(new ReportFieldDef(1, "t:1", "calls", "45", "calls", "12", "Calls", "", "cattr", "note", 0, true));

    std::unique_ptr<CvXMLElement> xml(list.asXML());
    EXPECT_EQ(compact(xml.get()),
              "<Template><Field id=\"t:1\" name=\"calls\" fieldId=\"45\" entityId=\"12\" heading=\"Calls\" "
              "heading1=\"\" commentName=\"cattr\" comment=\"note\"/><Field id=\"t:2\" name=\"drops\" "
              "fieldId=\"46\" entityId=\"12\" heading=\"Dropped\" heading1=\"Calls\" commentName=\"cattr\" "
              "comment=\"\"/></Template>");

    CvXMLElement parent(nullptr, "X");
    list.xmlSchema(&parent);
    list.xmlCData(&parent);
    list.xmlVellInfo(&parent);
    const std::string text = compact(&parent);
    EXPECT_EQ(parent.getNamedElements("CLASS.DATAMEMBER").entries(), 11u);
    EXPECT_NE(text.find("<OBJECT Class=\"Template\" Id=\"t:1\"><![CDATA[t:1|1|calls|45|calls|12|N|1|Calls||cattr|note]]>"),
              std::string::npos);
    EXPECT_NE(text.find("<Template><Field ordinal=\"1\"><Name>calls</Name><CommentName>cattr</CommentName>"
                        "<Comment>note</Comment></Field><Field ordinal=\"2\"><Name>drops</Name></Field></Template>"),
              std::string::npos);
}

TEST(ReportOutputOptions, RowReadAndWrittenBack) {
    ReportOutputOptions o;
    CvStringTokenizer row("Landscape|Fit|75|2|1||mac|yes|0|T|,|/out|Y|3|Excel|key|y", '|', 0, '\x7f');
    o.fromTokenizer(row);
    EXPECT_EQ(o.reductionRatio, 75);
    EXPECT_TRUE(o.toDisplay);
    EXPECT_FALSE(o.toPrinter);
    EXPECT_TRUE(o.toFile);
    EXPECT_EQ(o.delimiter, "\t");
    EXPECT_EQ(o.excelFormat, 1);
    EXPECT_TRUE(o.hideKey);
    EXPECT_EQ(o.asCDATA("|"), "Landscape|Fit|75|2|1||mac|1|0|1|\t|/out|1|3|Excel|key|Y");

    CvStringTokenizer noSheet("Landscape|Fit|x|2|1||mac|yes|0|T|,|/o\x7fut|N|3|Excel|key|", '|', 0, '\x7f');
    o.fromTokenizer(noSheet);
    EXPECT_EQ(o.delimiter, ",");
    EXPECT_EQ(o.reductionRatio, 0);
    EXPECT_FALSE(o.hideKey);
    // The directory's "|" goes out as DEL and so comes back in place.
    const RWEString written = o.asCDATA("|");
    EXPECT_EQ(written, "Landscape|Fit|0|2|1||mac|1|0|1|,|/o\x7fut|0|3|Excel|key|N");
    ReportOutputOptions again;
    CvStringTokenizer back(written, '|', 0, '\x7f');
    again.fromTokenizer(back);
    EXPECT_EQ(again.directory, "/o|ut");
    EXPECT_EQ(again.formatName, "Excel");

    for (const char* yes : {"TRUE", "true", "yes", "Yes", "1"}) {
        CvStringTokenizer t(RWEString("||||||||||||||||") + yes, '|', 0, '\x7f');
        o.fromTokenizer(t);
        EXPECT_TRUE(o.hideKey) << yes;
    }
    for (const char* no : {"0", "N", "false", "x", ""}) {
        CvStringTokenizer t(RWEString("||||||||||||||||") + no, '|', 0, '\x7f');
        o.fromTokenizer(t);
        EXPECT_FALSE(o.hideKey) << no;
    }
}

TEST(ReportOutputOptions, DocumentParts) {
    ReportOutputOptions o;
    o.reductionRatio = 100;
    o.pagesWide = o.pagesTall = 1;
    std::unique_ptr<CvXMLElement> xml(o.asXML());
    EXPECT_EQ(compact(xml.get()),
              "<OutputOptions delimiter=\"\" orientation=\"\" scalingType=\"\" reductionRatio=\"100\" "
              "pagesWide=\"1\" pagesTall=\"1\" styleSheet=\"\" userMacro=\"\" toDisplay=\"0\" toPrinter=\"0\" "
              "toFile=\"0\" directory=\"\" excelFormat=\"0\" fileFormat=\"0\" formatName=\"\" splitKey=\"\" "
              "hideKey=\"N\"/>");
    CvXMLElement parent(nullptr, "X");
    o.xmlSchema(&parent);
    o.xmlCData(&parent, "R1");
    EXPECT_EQ(parent.getNamedElements("CLASS.DATAMEMBER").entries(), 17u);
    EXPECT_NE(compact(&parent).find("<OBJECT Class=\"ReportOutputOptions\" Id=\"R1\"><![CDATA[||100|1|1|||0|0|0|||0|0|||N]]>"),
              std::string::npos);
}

namespace {

int destroyed = 0;

class CountedSummaryControl : public StoredSummaryControl {
  public:
    using StoredSummaryControl::StoredSummaryControl;
    ~CountedSummaryControl() override { ++destroyed; }
};

}  // namespace

TEST(StoredAggregationControls, Answers) {
    AggregationController busy(new StoredBusyHourControl(2, TimeAggDay, "17", TimeAggDay, 0, 2));
    EXPECT_EQ(busy.summaryId(), "0");
    EXPECT_EQ(busy.isAggregated(), 0);
    EXPECT_EQ(busy.drivingFrequency().type(), TimeAggHour);
    EXPECT_EQ(busy.storedFrequency().type(), TimeAggDay);
    EXPECT_EQ(busy.isStored(), 1);
    EXPECT_EQ(busy.isBusyHour(), 1);
    EXPECT_EQ(busy.isSummary(), 0);
    EXPECT_EQ(busy.lowRank(), 0);
    EXPECT_EQ(busy.highRank(), 2);
    EXPECT_EQ(busy.strategy(), 2);

    destroyed = 0;
    {
        AggregationController summary(new CountedSummaryControl(1, TimeAggNone, "5", TimeAggDay));
        EXPECT_EQ(summary.drivingFrequency().type(), TimeAggDay);
        EXPECT_EQ(summary.isAggregated(), 1);
        EXPECT_EQ(summary.isSummary(), 1);
        EXPECT_EQ(summary.isBusyHour(), 0);
        EXPECT_EQ(summary.summaryId(), "5");
        EXPECT_EQ(summary.lowRank(), 0);
        EXPECT_EQ(summary.highRank(), 0);
        AggregationController copy(summary);
        AggregationController other(busy);
        other = copy;
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}
