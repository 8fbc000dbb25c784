// The plain-text report writer over perform tables built through table definitions
// (tablefixture.h): columns c0 (the key, the cell's id), c1 (name), c2 (zone), c3 (power).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "reportcore/reportwriter.h"
#include "tablefixture.h"

namespace {

using tablefixture::Column;

const std::string rule = std::string(80, '=') + "\n";

struct Tables {
    tablefixture::Network cells;
    tablefixture::Network totals;
    PerformTableHandle table;
    PerformTableHandle totalTable;

    Tables() {
        cells.add("3", "c3", "z1", 30);
        cells.add("1", "c1", "z2", 10);
        cells.add("2", "c2", "z1", 20);
        totals.add("T", "all", "zones", 60);
        table = tablefixture::build(cells, "cells", columns());
        totalTable = tablefixture::build(totals, "totals", columns());
    }
    static std::vector<Column> columns() {
        return {Column{"c0", "Id", 1, 0, nullptr}, Column{"c1", "Name", 0, 0, nullptr},
                Column{"c2", "Zone", 0, 0, nullptr}, Column{"c3", "power", 0, 0, nullptr}};
    }
    PerformTableRow* total() { return tablefixture::rowOf(totalTable, "T").row(); }

    std::string write(int strategy, bool withTotal, int* status = nullptr) {
        ReportWriter writer("Cells per zone", table.table(), withTotal ? total() : nullptr, strategy);
        std::ostringstream out;
        const int written = writer.write(out);
        if (status) *status = written;
        return out.str();
    }
};

// A buffer that refuses every character.
class RefusingBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

}  // namespace

TEST(ReportWriter, BannerHeadingAndRowsPerStrategy) {
    struct Case {
        int strategy;
        const char* heading;
        const char* rows;
    };
    // Strategies other than 0, 1 and 2 print every column, as strategy 0 does.
    for (const Case c : {Case{0, "#c0\tc1\tc2\tc3", "1\tc1\tz2\t10\n2\tc2\tz1\t20\n3\tc3\tz1\t30\n"},
                         Case{1, "#c1\tc2\tc3", "c1\tz2\t10\nc2\tz1\t20\nc3\tz1\t30\n"},
                         Case{2, "#c0\tc2\tc3", "1\tz2\t10\n2\tz1\t20\n3\tz1\t30\n"},
                         Case{7, "#c0\tc1\tc2\tc3", "1\tc1\tz2\t10\n2\tc2\tz1\t20\n3\tc3\tz1\t30\n"},
                         Case{-1, "#c0\tc1\tc2\tc3", "1\tc1\tz2\t10\n2\tc2\tz1\t20\n3\tc3\tz1\t30\n"}}) {
        Tables t;
        int status = -1;
        const std::string text = t.write(c.strategy, false, &status);
        EXPECT_EQ(status, 1);
        // Without a total row the heading is followed by the empty line.
        EXPECT_EQ(text, rule + "REPORT:\tCells per zone\n" + rule + c.heading + "\n\n" + c.rows) << c.strategy;
    }
}

TEST(ReportWriter, TotalsStandUnderTheHeadingsColumnsThroughTheLast) {
    struct Case {
        int strategy;
        const char* heading;
        const char* totals;
    };
    // Each total stands under the heading of its own column: the heading's cells after the
    // first, paired with the total line's cells after "TOTAL", name the column whose value
    // the total row holds (its name is the column of the table's heading).
    for (const Case c : {Case{0, "#c0\tc1\tc2\tc3", "TOTAL\tall\tzones\t60"}, Case{1, "#c1\tc2\tc3", "TOTAL\tzones\t60"},
                         Case{2, "#c0\tc2\tc3", "TOTAL\tzones\t60"}}) {
        Tables t;
        const std::string text = t.write(c.strategy, true);
        const std::string head = rule + "REPORT:\tCells per zone\n" + rule + c.heading + "\n" + c.totals + "\n\n";
        EXPECT_EQ(text.substr(0, head.size()), head) << c.strategy << "\n" << text;
        auto cells = [](const std::string& line) {
            std::vector<std::string> out;
            std::istringstream in(line);
            for (std::string cell; std::getline(in, cell, '\t');) out.push_back(cell);
            return out;
        };
        const std::vector<std::string> heading = cells(std::string(c.heading).substr(1));
        const std::vector<std::string> totals = cells(c.totals);
        const std::map<std::string, std::string> totalOf = {{"c1", "all"}, {"c2", "zones"}, {"c3", "60"}};
        ASSERT_EQ(totals.size(), heading.size()) << c.strategy;
        for (size_t i = 1; i < heading.size(); ++i) EXPECT_EQ(totals[i], totalOf.at(heading[i])) << c.strategy << " " << i;
    }
}

TEST(ReportWriter, TheSameTablePrintsTheSameTextInKeyOrder) {
    Tables t;
    const std::string first = t.write(0, true);
    EXPECT_EQ(t.write(0, true), first);
    // A table of the same rows added in another order prints the same text.
    tablefixture::Network other;
    other.add("2", "c2", "z1", 20);
    other.add("3", "c3", "z1", 30);
    other.add("1", "c1", "z2", 10);
    PerformTableHandle again = tablefixture::build(other, "cells", Tables::columns());
    ReportWriter writer("Cells per zone", again.table(), t.total(), 0);
    std::ostringstream out;
    ASSERT_EQ(writer.write(out), 1);
    EXPECT_EQ(out.str(), first);
    EXPECT_NE(first.find("\n1\tc1\tz2\t10\n2\tc2\tz1\t20\n3\tc3\tz1\t30\n"), std::string::npos) << first;
}

TEST(ReportWriter, AnEmptyTableAndAFailedStream) {
    // No columns: the heading line is the newline alone.
    PerformTable empty("empty", 0);
    ReportWriter bare("Nothing", &empty, nullptr, 0);
    std::ostringstream out;
    EXPECT_EQ(bare.write(out), 1);
    EXPECT_EQ(out.str(), rule + "REPORT:\tNothing\n" + rule + "\n\n");

    // A stream that refuses the first character: every line is still tried, the answer is 0.
    Tables t;
    RefusingBuffer refusing;
    std::ostream failing(&refusing);
    ReportWriter writer("Cells per zone", t.table.table(), t.total(), 0);
    EXPECT_EQ(writer.write(failing), 0);
    EXPECT_TRUE(failing.bad());
    // A stream already failed before the report.
    std::ostringstream closed;
    closed.setstate(std::ios::failbit);
    EXPECT_EQ(writer.write(closed), 0);
    EXPECT_EQ(closed.str(), "");
}
