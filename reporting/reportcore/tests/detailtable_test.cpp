// The detail sections of perform tables: whole tables, sub-tables and call-processing-
// failure summaries, over tables built from a small gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "perftable/subtable.h"
#include "reportcore/reportdetailtable.h"
#include "reportctl/reportcontrol.h"
#include "tablefixture.h"

namespace {

using tablefixture::Column;

struct DetailTableTest : ::testing::Test {
    tablefixture::Network net;
    tablefixture::Network totalsNet;
    PerformColumnHeading2 nameHeading{"Cell", "Name"};
    PerformColumnHeading2 powerHeading{"Power", "dBm"};
    tablefixture::Data data;
    // Row handles do not free their table: the fixture keeps the totals table, and drops
    // it after the page and its details.
    PerformTableHandle totalsTable;
    ReportPage page{"Summary", "", "", 1};

    DetailTableTest() {
        net.add("1", "north", "z1", 10);
        net.add("2", "south", "z1", 20);
        net.add("3", "east", "z2", 5);
        totalsNet.add("T", "all", "z", 35);
        totalsTable = tablefixture::build(totalsNet, "Totals", columns());
    }
    std::vector<Column> columns() {
        return {{"Id", "Id", 1, 0, nullptr},
                {"Name", "Name", 0, 0, &nameHeading},
                {"power", "power", 0, 0, &powerHeading},
                {"Zone", "Zone", 0, 0, nullptr}};
    }
    PerformTableHandle table() { return tablefixture::build(net, "Cells", columns()); }
    // The net's table keyed by zone and id.
    PerformTableHandle byZone() {
        return tablefixture::build(net, "Cells",
                                   {{"Zone", "Zone", 1, 0, nullptr},
                                    {"Id", "Id", 1, 0, nullptr},
                                    {"Name", "Name", 0, 0, &nameHeading},
                                    {"power", "power", 0, 0, &powerHeading}});
    }
    // The sub-table of zone `zone` among `subs` (null when there is none).
    static PerformSubTable* zoneOf(RWOrdered& subs, const char* zone) {
        for (RWCollectable* s : subs)
            if (static_cast<PerformSubTable*>(s)->Id() == zone) return static_cast<PerformSubTable*>(s);
        return nullptr;
    }
    PerformRowHandle totals() { return tablefixture::rowOf(totalsTable, "T"); }
    // Shows the detail on a matrix of the page (which owns it), with a blank label.
    template <class Detail>
    Detail* shown(Detail* detail, const char* blankLabel = " ") {
        new ReportMatrix(&page, detail, "Cells", 1, data, blankLabel);
        return detail;
    }
};

TEST_F(DetailTableTest, RowsFollowTheTableRowStoreFromTheDataStartColumn) {
    PerformTableHandle t = table();
    auto* d = shown(new ReportDetailTable(t, totals(), 0.5, ""));
    RWOrdered handles;
    t->fetchAllRowHandles(handles);
    ASSERT_EQ(d->rows(), 3);
    std::vector<std::string> expected, shownRows;
    for (RWCollectable* h : handles) {
        const PerformTableRow* r = static_cast<PerformRowHandle*>(h)->row();
        expected.push_back(r->columnValue(1).str() + "|" + r->columnValue(2).str() + "|" + r->columnValue(3).str());
    }
    handles.clearAndDestroy();
    for (int i = 0; i < d->rows(); ++i) shownRows.push_back(d->row(i).str());
    EXPECT_EQ(shownRows, expected);
    EXPECT_EQ(d->row(3), "");
    EXPECT_EQ(d->row(-1), "");
    EXPECT_EQ(d->columnCount(), 4);
    // A later data start column shows fewer columns in the rows, never in the totals.
    d->dataStartColumn(2);
    EXPECT_EQ(d->row(0).str(), expected[0].substr(expected[0].find('|') + 1));
    EXPECT_EQ(d->totalRow(), "TOTALS |35|z");
}

TEST_F(DetailTableTest, TotalsRowFromColumnTwoAfterTheCaptionAndBlankLabel) {
    auto* d = shown(new ReportDetailTable(table(), totals(), 0.5, ""), " ");
    EXPECT_EQ(d->hasTotalRow(), 1);
    EXPECT_EQ(d->totalRow(), "TOTALS |35|z");
    EXPECT_EQ(d->confidenceTotalRow(), "35|z");
    EXPECT_EQ(d->totalRowCount(), 1);
}

TEST_F(DetailTableTest, WithoutTotalsRowTheTotalTextsAreEmpty) {
    auto* d = shown(new ReportDetailTable(table(), PerformRowHandle(), 0.5, ""));
    EXPECT_EQ(d->hasTotalRow(), 0);
    EXPECT_EQ(d->totalRow(), "");
    EXPECT_EQ(d->confidenceTotalRow(), "");
    EXPECT_EQ(d->totalRowCount(), 0);
}

TEST_F(DetailTableTest, HeadingsPerLineAndTheFixedHeading) {
    auto* d = shown(new ReportDetailTable(table(), totals(), 0.5, ""));
    EXPECT_EQ(d->columnHeadings(0), "Cell|Power|Zone");
    EXPECT_EQ(d->columnHeadings(2), "Name|dBm|");
    d->fixedHeading(1);
    EXPECT_EQ(d->columnHeadings(0), "File Type\tAvailable Data Percent ");
    EXPECT_EQ(d->columnHeadings(1), "File Type\tAvailable Data Percent ");
}

TEST_F(DetailTableTest, SqlColumnShowsItsSqlTextOnEveryLine) {
    std::vector<Column> c = columns();
    c.push_back({"Report", "report({Name})", 0, 1, &nameHeading});
    PerformTableHandle t = tablefixture::build(net, "Cells", c);
    auto* d = shown(new ReportDetailTable(t, PerformRowHandle(), 0, ""));
    const RWEString sql = t->sqlStatement(4);
    ASSERT_FALSE(sql.isNull());
    for (int line : {0, 1, 2}) {
        const std::string h = d->columnHeadings(line).str();
        EXPECT_EQ(h.substr(h.rfind('|') + 1), sql.str()) << line;
    }
}

TEST_F(DetailTableTest, DataStartPastTheLastColumnGivesNoHeadings) {
    auto* d = shown(new ReportDetailTable(table(), totals(), 0, ""));
    d->dataStartColumn(4);
    EXPECT_EQ(d->columnHeadings(0), "");
    d->dataStartColumn(9);
    EXPECT_EQ(d->columnHeadings(1), "");
}

TEST_F(DetailTableTest, RowsAddedAfterTheDetailWasMadeAreNotShown) {
    PerformTableHandle t = table();
    auto* d = shown(new ReportDetailTable(t, PerformRowHandle(), 0, ""));
    RWOrdered keys;
    keys.insert(new RWCollectableString("9"));
    auto it = keys.newIterator();
    t->addRow(new PerformTableRow(t, *it, 4));
    keys.clearAndDestroy();
    EXPECT_EQ(t->rowCount(), 4);
    EXPECT_EQ(d->rows(), 3);
}

TEST_F(DetailTableTest, BaseTextsEntityListAndControlData) {
    auto* d = shown(new ReportDetailTable(table(), totals(), 0.25, "Daily"));
    std::ostringstream out;
    EXPECT_EQ(d->writeVellEntityList(out), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(d->controlData(0), "");
    EXPECT_EQ(d->controlData(5), "");
    EXPECT_EQ(d->reportLabel(), "Cells");
    EXPECT_EQ(d->headerLines(), "Daily");
    EXPECT_DOUBLE_EQ(d->confidenceFactor(), 0.25);
    std::ostringstream bad;
    bad.setstate(std::ios::failbit);
    EXPECT_EQ(d->writeVellEntityList(bad), 0);
}

TEST_F(DetailTableTest, CallFailureSummaryHighestRow) {
    PerformTableHandle t = table();
    auto* none = shown(new ReportDetailCPFail(t, totals(), PerformRowHandle(), 0));
    EXPECT_EQ(none->hasMaxRow(), 0);
    EXPECT_EQ(none->maxRow(), "");
    EXPECT_EQ(none->text(), "");
    auto* d = shown(new ReportDetailCPFail(t, totals(), tablefixture::rowOf(t, "2"), 0), " ");
    EXPECT_EQ(d->hasMaxRow(), 1);
    // No blank label after "Highest", unlike the totals row.
    EXPECT_EQ(d->maxRow(), "Highest|20|z1");
    EXPECT_EQ(d->totalRow(), "TOTALS |35|z");
    EXPECT_EQ(d->totalRowCount(), 2);
    std::ostringstream out;
    ASSERT_EQ(d->writeData(out), 1);
    const std::string text = out.str();
    EXPECT_NE(text.find("\nTOTALS |35|z\nHighest|20|z1\n"), std::string::npos) << text;
}

TEST_F(DetailTableTest, SubTableIsReadOnEveryCall) {
    PerformTableHandle t = byZone();
    RWOrdered subs;
    t->fetchSubTables(subs, 0);
    ASSERT_EQ(subs.entries(), 2u);
    PerformSubTable* z1 = zoneOf(subs, "z1");
    ASSERT_NE(z1, nullptr);
    auto* d = shown(new ReportDetailSub(*z1, PerformRowHandle(), 0, ""));
    EXPECT_EQ(d->rows(), 2);
    EXPECT_EQ(d->columnCount(), 4);
    EXPECT_EQ(d->columnHeadings(0), "Id|Cell|Power");
    EXPECT_EQ(d->columnHeadings(2), "|Name|dBm");
    EXPECT_EQ(d->hasTotalRow(), 0);
    EXPECT_EQ(d->totalRow(), "");
    std::vector<std::string> names;
    for (int i = 0; i < d->rows(); ++i) names.push_back(d->row(i).str());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1|north|10", "2|south|20"}));
    // A row added to the sub-table afterwards is shown.
    z1->addRow(tablefixture::rowOf(t, "z2"));
    EXPECT_EQ(d->rows(), 3);
    subs.clearAndDestroy();

    auto* withTotals = shown(new ReportDetailSub(PerformSubTable(), totals(), 0, ""));
    EXPECT_EQ(withTotals->rows(), 0);
    EXPECT_EQ(withTotals->columnHeadings(0), "");
    EXPECT_EQ(withTotals->totalRow(), "TOTALS |35|z");
}

// An element's block as the report writes it: the summary row's label heading and the
// matrix's name, the heading lines, its rows in the order of their text (not the table's hash
// order), then its totals.
TEST_F(DetailTableTest, SubTableBlockIsNamedAndItsRowsAreInTextOrder) {
    for (const char* id : {"9", "4", "12", "7", "5", "11"}) net.add(id, std::string("c") + id, "z1", 1);
    PerformTableHandle t = byZone();
    RWOrdered subs;
    t->fetchSubTables(subs, 0);
    PerformSubTable* z1 = zoneOf(subs, "z1");
    ASSERT_NE(z1, nullptr);
    auto* d = new ReportDetailSub(*z1, totals(), 0, "");
    new ReportMatrix(&page, d, "z1", 2, data, "");
    subs.clearAndDestroy();
    EXPECT_EQ(d->nameAndLabel(), "Cell|z1");
    std::ostringstream out;
    ASSERT_EQ(d->writeData(out), 1);
    EXPECT_EQ(out.str(), "Cell|z1\nId|Cell|Power\nId|Cell|Power\n1|north|10\n11|c11|1\n12|c12|1\n2|south|20\n"
                         "4|c4|1\n5|c5|1\n7|c7|1\n9|c9|1\nTOTALS|35|z\n");
    // Without a summary row the name stands alone; without a name there is no line.
    auto* bare = new ReportDetailSub(PerformSubTable(), PerformRowHandle(), 0, "");
    new ReportMatrix(&page, bare, "z2", 2, data, "");
    EXPECT_EQ(bare->nameAndLabel(), "z2");
    auto* unnamed = new ReportDetailSub(PerformSubTable(), PerformRowHandle(), 0, "");
    new ReportMatrix(&page, unnamed, "", 2, data, "");
    std::ostringstream none;
    ASSERT_EQ(unnamed->writeData(none), 1);
    EXPECT_EQ(none.str(), "\n\n");
}

}  // namespace
