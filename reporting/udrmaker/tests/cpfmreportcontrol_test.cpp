// A message report written through CPFMReportControl: its Summary page with a
// CPFMReportDetail and the control section's sort, hidden-field and column settings.
#include "udrmaker/cpfmreportcontrol.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "kitext/tokenizer.h"
#include "sysutil/nulllog.h"
#include "testing/scratch.h"
#include "udrmaker/cpfmreportdetail.h"

namespace {

const char* const kControlLine =
    "1.0|T|txt|None|L|M|100|1|1|filename|directory|B|C|vlstyles.xls|reportCount|0|0|vlview2.xls";

struct Data : ReportControlData {
    RWEString reportName() const override { return "Messages"; }
    RWEString sumSortInfo() const override { return "2,D"; }
    RWEString indSortInfo() const override { return "1,A"; }
    RWEString hideFields() const override { return "3"; }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string setting(const std::vector<std::string>& l, const std::string& key) {
    for (const std::string& line : l)
        if (line.rfind(key + "\t", 0) == 0) return line.substr(key.size() + 1);
    return "(none)";
}

TEST(CPFMReportControl, TheSummaryPageAndTheControlSettings) {
    tvtest::ScratchDir dir;
    NullLogUser log;
    Data data;
    auto answer = std::make_unique<CvXMLElement>(nullptr, "DATASET");
    answer->setAttribute("Separator", "|", 0);
    answer->appendElement("DATA")->appendElement("OBJECT")->appendCharacterData("Summary Value = 2 messages");
    RWEStringCollection h1;
    h1.insert("Criteria Used to define Report:");
    RWEStringCollection h2;
    h2.insert("");
    RWEStringCollection criteria;
    criteria.insert("CFC = 5");
    for (int flag : {1, 0}) {
        Tokenizer line(kControlLine, 0);
        CPFMReportControl control(RWEString(dir.str()), line, log, data, flag);
        ReportPage* page = control.makePage("Summary", "", "");
        new ReportMatrix(page, new CPFMReportDetail(*answer, h1, h2, 0, ",", criteria), "Summary", 1, data, "");
        control.addPage(page);
        const std::string path = dir.file("messages" + std::to_string(flag) + ".txt");
        ASSERT_EQ(control.writeVellFile(path), 1);
        const std::vector<std::string> l = lines(tvtest::readText(path));
        ASSERT_GE(l.size(), 6u);
        // Heading lines 0 and 1, the criteria block, the answer's row.
        EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 6),
                  (std::vector<std::string>{"PAGE\t1\tSummary", "Criteria Used to define Report: ",
                                            "Criteria Used to define Report:", "CFC = 5", "",
                                            "Summary Value = 2 messages"}));
        EXPECT_EQ(setting(l, "SumSortInfo"), flag ? "" : "2,D");
        EXPECT_EQ(setting(l, "HideFields"), flag ? "" : "3");
        EXPECT_EQ(setting(l, "IndSortInfo"), "");
        EXPECT_EQ(setting(l, "RawSortInfo"), "");
        EXPECT_EQ(setting(l, "NumSumCols"), "1");
    }
    // No summary section: no column count.
    Tokenizer line(kControlLine, 0);
    CPFMReportControl empty(RWEString(dir.str()), line, log, data, 1);
    EXPECT_EQ(empty.numSumCols(), 0);
}

}  // namespace
