// The report engine's sections written through the report control: a summary page of a
// perform table and a missing-data page, as control file, data files and report file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit/time.h"
#include "kitext/tokenizer.h"
#include "reportcore/missingdata.h"
#include "reportcore/reportdetailtable.h"
#include "reportctl/reportcontrol.h"
#include "sysutil/nulllog.h"
#include "tablefixture.h"
#include "testing/scratch.h"

namespace {

const char* const kControlLine =
    "1.0|T|txt|None|L|M|100|1|1|filename|directory|B|C|vlstyles.xls|reportCount|0|0|vlview2.xls";

struct Data : tablefixture::Data {
    RWEString reportFile() const override { return "cells"; }
    RWEString reportName() const override { return "Cells"; }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(ReportFiles, SummaryAndMissingDataPages) {
    tvtest::ScratchDir dir;
    NullLogUser log;
    Data data;
    tablefixture::Network net;
    net.add("1", "north", "z1", 10);
    PerformColumnHeading1 name("Cell");
    PerformTableHandle table = tablefixture::build(net, "Cells", {{"Id", "Id", 1, 0, nullptr},
                                                                  {"Name", "Name", 0, 0, &name},
                                                                  {"power", "power", 0, 0, nullptr}});
    MissingDataTable missing;
    missing.add("1", "north", RWTime(RWDate(2, 3, 2024), 7));
    {
        Tokenizer line(kControlLine, 0);
        ReportControl control(RWEString(dir.str()), line, log, data, 20);
        ReportPage* summary = control.makePage("Summary", "", "");
        new ReportMatrix(summary, new ReportDetailTable(table, tablefixture::rowOf(table, "1"), 0, ""),
                         "Summary", 1, data, " ");
        control.addPage(summary);
        ReportPage* gaps = control.makePage("Missing Data", "", "");
        new ReportMatrix(gaps, new ReportDetailMissing(missing, "Cell", TimeAggHour, 0), "Missing Data", 16,
                         data, "");
        control.addPage(gaps);

        control.prepareDataFiles();
        ASSERT_EQ(control.writeControlFile(dir.file("cells.ctl")), 1);
        ASSERT_EQ(control.writeDataFiles(), 1);
        EXPECT_EQ(control.writeVellFile(dir.file("missing/cells.txt")), 0);
        ASSERT_EQ(control.writeVellFile(dir.file("cells.txt")), 1);
    }
    const std::vector<std::string> ctl = lines(tvtest::readText(dir.file("cells.ctl")));
    ASSERT_FALSE(ctl.empty());
    EXPECT_EQ(ctl[0], kControlLine);
    EXPECT_EQ(ctl.back(), "_VELL_CONTROL_INFORMATION_");
    EXPECT_EQ(lines(tvtest::readText(dir.file("cells.1.dat"))),
              (std::vector<std::string>{"Summary", "Cell|power", "Cell|power", "north|10", "TOTALS |10"}));
    EXPECT_EQ(lines(tvtest::readText(dir.file("cells.2.dat"))),
              (std::vector<std::string>{"Missing Data", "Cell|Day|Hours", "Cell|Day|Hours",
                                        "north|2024-03-02|07:00"}));
    const std::vector<std::string> report = lines(tvtest::readText(dir.file("cells.txt")));
    ASSERT_GE(report.size(), 10u);
    EXPECT_EQ(report[0], "PAGE\t1\tSummary");
    EXPECT_EQ(report[5], "PAGE\t2\tMissing Data");
    EXPECT_EQ(report[8], "north|2024-03-02|07:00");
}

}  // namespace
