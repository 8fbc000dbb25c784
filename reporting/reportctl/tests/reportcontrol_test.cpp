// The report control library: pages, matrices and details, their ownership and the
// control, data and report files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "kitext/tokenizer.h"
#include "reportctl/reportcontrol.h"
#include "reportctl/reportdetail.h"
#include "sysutil/nulllog.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

namespace {

const char* const kControlLine =
    "1.0|T|txt|None|L|M|100|1|1|filename|directory|B|C|vlstyles.xls|reportCount|0|0|vlview2.xls";

struct Data : ReportControlData {
    RWEString separator() const override { return "|"; }
    RWEString reportName() const override { return "Cell Traffic"; }
    RWEString reportFile() const override { return "/spool/u1/cells.txt"; }
    RWEString sumSortInfo() const override { return "2,D"; }
    RWEString hideFields() const override { return "3"; }
    int toFile() const override { return 1; }
};

// A section of fixed rows that counts its destructions.
struct CountedDetail : ReportDetail {
    CountedDetail(std::vector<std::string> rows, int* destroyed)
        : ReportDetail(0.5, ""), _rows(std::move(rows)), _destroyed(destroyed) {}
    ~CountedDetail() override { ++*_destroyed; }
    RWEString columnHeadings(int line) override {
        return line == 0 ? RWEString("Name" + separator() + "Value") : RWEString();
    }
    int rows() override { return static_cast<int>(_rows.size()); }
    int columnCount() override { return 2; }
    RWEString row(int i) override {
        return i >= 0 && i < rows() ? RWEString(_rows[static_cast<size_t>(i)]) : RWEString();
    }
    int hasTotalRow() override { return 1; }
    RWEString totalRow() override { return "TOTALS" + blankLabel() + separator() + "30"; }

    std::vector<std::string> _rows;
    int* _destroyed;
};

// A page and a matrix that count their destructions.
struct CountedPage : ReportPage {
    CountedPage(const char* name, int number, int* destroyed) : ReportPage(name, "", "", number), _destroyed(destroyed) {}
    ~CountedPage() override { ++*_destroyed; }
    int* _destroyed;
};

struct CountedMatrix : ReportMatrix {
    CountedMatrix(ReportPage* page, ReportDetail* detail, ReportControlData& data, int* destroyed)
        : ReportMatrix(page, detail, "M", 2, data, ""), _destroyed(destroyed) {}
    ~CountedMatrix() override { ++*_destroyed; }
    int* _destroyed;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

struct ControlTest : ::testing::Test {
    tvtest::ScratchDir dir;
    NullLogUser log;
    Data data;
    int destroyed = 0;

    std::unique_ptr<ReportControl> twoPages() {
        Tokenizer line(kControlLine, 0);
        auto control = std::make_unique<ReportControl>(RWEString(dir.str()), line, log, data, 20);
        ReportPage* a = control->makePage("Summary", "", "");
        new ReportMatrix(a, new CountedDetail({"a|10", "b|20"}, &destroyed), "Summary", 1, data, " ");
        control->addPage(a);
        ReportPage* b = control->makePage("Individual", "", "");
        new ReportMatrix(b, new CountedDetail({"c|30"}, &destroyed), "Individual", 2, data, "");
        control->addPage(b);
        return control;
    }
};

TEST_F(ControlTest, WritesTheControlFileAndOneDataFilePerPage) {
    auto control = twoPages();
    control->prepareDataFiles();
    const std::string ctl = dir.file("cells.txt.ctl");
    ASSERT_EQ(control->writeControlFile(ctl), 1);
    ASSERT_EQ(control->writeDataFiles(), 1);

    const std::vector<std::string> c = lines(tvtest::readText(ctl));
    const std::string page1 = dir.file("cells.txt.1.dat"), page2 = dir.file("cells.txt.2.dat");
    const std::vector<std::string> expected = {
        kControlLine, "", "", "_VELL_CONTROL_INFORMATION_",
        "rptname\tCell Traffic", "rptType\t", "usrMacro\t", "toScreen\t0", "toPrint\t0",
        "toFile\t1", "sDirName\t", "sFileName\t/spool/u1/cells.txt", "iFileFormat\t0",
        "SumSortInfo\t2,D", "IndSortInfo\t", "RawSortInfo\t", "HideFields\t3", "NumSumCols\t2",
        "ElementAndTime\t0", "Confidence\t0", "SummaryPage\t-1", "PageCount\t2",
        "Page1\t1\tSummary", "DataFile1\t" + page1, "Page2\t2\tIndividual", "DataFile2\t" + page2,
        "_VELL_CONTROL_INFORMATION_"};
    EXPECT_EQ(c, expected);
    // The 18 fields of the control line, in order.
    Tokenizer t(c[0].c_str(), 0);
    int fields = 0;
    for (RWEString f = t.next('|'); !t.done(); f = t.next('|')) ++fields;
    EXPECT_EQ(fields, 18);

    EXPECT_EQ(lines(tvtest::readText(page1)),
              (std::vector<std::string>{"Summary", "Name|Value", "", "a|10", "b|20", "TOTALS |30"}));
    EXPECT_EQ(lines(tvtest::readText(page2)),
              (std::vector<std::string>{"Individual", "Name|Value", "", "c|30", "TOTALS|30"}));

    // A page added after the files were named gets its name when the files are written.
    ReportPage* later = control->makePage("Late", "", "");
    control->addPage(later);
    ASSERT_EQ(control->writeDataFiles(), 1);
    EXPECT_EQ(later->dataFile(), RWEString(dir.file("cells.txt.3.dat")));
    EXPECT_EQ(lines(tvtest::readText(dir.file("cells.txt.3.dat"))), std::vector<std::string>{"Late"});
}

TEST_F(ControlTest, DestroyingTheControlFreesEveryPageMatrixAndDetailOnce) {
    int pages = 0, matrices = 0;
    {
        Tokenizer line(kControlLine, 0);
        ReportControl control(RWEString(dir.str()), line, log, data, 20);
        for (int n = 1; n <= 2; ++n) {
            auto* page = new CountedPage("P", n, &pages);
            new CountedMatrix(page, new CountedDetail({"a|1"}, &destroyed), data, &matrices);
            new CountedMatrix(page, new CountedDetail({"b|2"}, &destroyed), data, &matrices);
            control.addPage(page);
        }
        EXPECT_EQ(control.page(1)->matrixCount(), 2);
        EXPECT_EQ(destroyed + pages + matrices, 0);
    }
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(matrices, 4);
    EXPECT_EQ(destroyed, 4);
}

TEST_F(ControlTest, ReportFileHoldsThePagesThenTheControlSection) {
    auto control = twoPages();
    const std::string path = dir.file("cells.txt");
    ASSERT_EQ(control->writeVellFile(path), 1);
    const std::vector<std::string> l = lines(tvtest::readText(path));
    ASSERT_GE(l.size(), 14u);
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 12),
              (std::vector<std::string>{"PAGE\t1\tSummary", "Name|Value", "", "a|10", "b|20",
                                        "TOTALS |30", "PAGE\t2\tIndividual", "Name|Value", "", "c|30",
                                        "TOTALS|30", ""}));
    EXPECT_EQ(l[13], "_VELL_CONTROL_INFORMATION_");
    EXPECT_EQ(l.back(), "_VELL_CONTROL_INFORMATION_");
}

TEST_F(ControlTest, FilesThatCannotBeCreatedAnswerZero) {
    tvtest::SinkCapture sink;
    Tokenizer line(kControlLine, 0);
    ReportControl control(RWEString(dir.str()), line, sink, data, 20);
    ReportPage* p = control.makePage("Summary", "", "");
    new ReportMatrix(p, new CountedDetail({"a|1"}, &destroyed), "Summary", 1, data, "");
    control.addPage(p);
    const std::string missing = dir.file("no/such/folder/report.txt");
    EXPECT_EQ(control.writeVellFile(missing), 0);
    EXPECT_EQ(control.writeControlFile(missing + ".ctl"), 0);
    EXPECT_EQ(sink.count("Error. Unable to write the report file: " + missing + "\n"), 1u);
    // A data file in a folder that does not exist.
    ReportControl elsewhere(RWEString(dir.file("gone")), line, sink, data, 20);
    ReportPage* q = elsewhere.makePage("Summary", "", "");
    elsewhere.addPage(q);
    elsewhere.prepareDataFiles();
    EXPECT_EQ(elsewhere.writeDataFiles(), 0);
}

// Report files hold network data: they are not made readable or writable by everyone.
TEST_F(ControlTest, CreatedFilesAreNotWorldWritable) {
    const mode_t old = ::umask(0);
    auto control = twoPages();
    const std::string report = dir.file("mode.txt"), ctl = dir.file("mode.txt.ctl");
    const int ok = control->writeVellFile(report) && control->writeControlFile(ctl) &&
                   control->writeDataFiles();
    ::umask(old);
    ASSERT_EQ(ok, 1);
    for (const std::string& f : {report, ctl, dir.file("cells.txt.1.dat"), dir.file("cells.txt.2.dat")}) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << f;
    }
}

TEST_F(ControlTest, ConfidenceMarksTheSummarySectionsFixedHeading) {
    auto control = twoPages();
    control->setConfidence(1);
    EXPECT_EQ(control->page(0)->matrix(0)->detail()->isFixedHeading(), 1);
    EXPECT_EQ(control->page(1)->matrix(0)->detail()->isFixedHeading(), 0);
    // A summary page added afterwards is marked too.
    ReportPage* later = control->makePage("Summary", "", "");
    EXPECT_EQ(later->pageNumber(), 3);
    new ReportMatrix(later, new CountedDetail({}, &destroyed), "Summary", 1, data, "");
    control->addPage(later);
    EXPECT_EQ(later->matrix(0)->detail()->isFixedHeading(), 1);
    control->setConfidenceSummaryPageNumber(later->pageNumber());
    std::ostringstream out;
    EXPECT_EQ(control->writeVellControl(out), 1);
    EXPECT_NE(out.str().find("\nConfidence\t1\nSummaryPage\t3\n"), std::string::npos);
}

TEST_F(ControlTest, ReportXmlHasAPageChild) {
    NullLogUser quiet;
    ReportControl empty(RWEString(dir.str()), quiet, data, 20);
    std::unique_ptr<CvXMLElement> bare(empty.makeReportXML());
    EXPECT_EQ(bare->getNodeName(), "REPORT");
    ASSERT_NE(bare->getNamedElement("PAGE"), nullptr);
    auto control = twoPages();
    std::unique_ptr<CvXMLElement> xml(control->makeReportXML());
    EXPECT_EQ(xml->getAttribute("Pages"), "2");
    ASSERT_NE(xml->getNamedElement("PAGE"), nullptr);
    EXPECT_EQ(xml->getNamedElement("PAGE")->getAttribute("Name"), "Summary");
}

TEST_F(ControlTest, EachPageWrittenAdvancesTheCounterOnce) {
    auto control = twoPages();
    int counter = 5;
    std::ostringstream out;
    for (int i = 0; i < control->pageCount(); ++i) EXPECT_EQ(control->page(i)->writeVellData(out, counter), 1);
    EXPECT_EQ(counter, 7);
    EXPECT_EQ(out.str().rfind("PAGE\t5\tSummary\n", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("PAGE\t6\tIndividual\n"), std::string::npos) << out.str();
    // A stream that failed: the page reports it.
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_EQ(control->page(0)->writeVellData(broken, counter), 0);
}

TEST_F(ControlTest, ControlLineOfFewerFieldsLeavesTheRestEmpty) {
    NullLogUser quiet;
    ReportControl control(RWEString(dir.str()), quiet, data, 1);
    EXPECT_EQ(control.controlField(0), "");
    Tokenizer shortLine("1.0|T", 0);
    control.addReportControlData(shortLine);
    EXPECT_EQ(control.controlField(0), "1.0");
    EXPECT_EQ(control.controlField(1), "T");
    EXPECT_EQ(control.controlField(2), "");
    EXPECT_EQ(control.controlField(18), "");
    EXPECT_EQ(control.makeFile("a.dat"), RWEString(dir.str() + "/a.dat"));
    EXPECT_EQ(control.makeFile("/abs/a.dat"), "/abs/a.dat");
}

TEST(ReportDetailBase, AnswersEmptyTextsAndTheStreamState) {
    ReportDetail detail(0.25, "File Type");
    std::ostringstream out;
    EXPECT_EQ(detail.writeVellEntityList(out), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(detail.separator(), "\t");
    EXPECT_EQ(detail.dataStartColumn(), 1);
    EXPECT_EQ(detail.totalRowCount(), 0);
    EXPECT_EQ(detail.lineOffset(3), ReportLineOffset());
    EXPECT_EQ(detail.writeData(out), 1);
    EXPECT_EQ(out.str(), "File Type\n\n\n");
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(detail.writeVellEntityList(bad), 0);
    ReportLineOffset offset(1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(offset.word(6), 7);
    EXPECT_EQ(offset.word(7), 0);
}

}  // namespace
