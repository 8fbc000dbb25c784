// The report builder's stored forms in a scratch folder, and the handoff report builder's
// analysis and summary pages over small gateways of the two handoff packages.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "enginefixture.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/tabledef.h"
#include "reportcore/cpfhandoffreportbuilder.h"
#include "reportcore/reportbuilder.h"
#include "reportcore/reportstore.h"
#include "reportctl/reportcontrol.h"
#include "reportctl/reportdetail.h"
#include "sysutil/nulllog.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SpoolOptions : public enginetest::Options {
  public:
    explicit SpoolOptions(std::string spool) : enginetest::Options("42"), spool(std::move(spool)) {}
    RWEString spoolFile() const override { return spool.c_str(); }
    std::string spool;
};

// A package of the named STRING and INT attributes (INT when the name starts with "n_" or
// is listed as numeric) with one object per row of texts.
struct Packages {
    CvGateway gateway;
    CvPackage* add(const char* name, const std::vector<std::string>& columns,
                   const std::vector<std::vector<std::string>>& rows) {
        CvPackage* p = gateway.addPackage(name);
        for (const std::string& c : columns) p->addAttributeColumn(c.c_str(), STRING);
        for (const auto& row : rows) {
            CvObjectBody* o = p->createManagedObject();
            for (size_t i = 0; i < columns.size() && i < row.size(); ++i)
                p->column(columns[i].c_str())->setUnknownType(o->rowRef(), row[i].c_str());
        }
        return p;
    }
};

// A builder whose individual table is given.
class TableBuilder : public ReportBuilder {
  public:
    using ReportBuilder::ReportBuilder;
    PerformTableHandle* individualHandle() override { return table.isValid() ? &table : nullptr; }
    PerformTableHandle* summaryHandle() override { return &table; }
    PerformTableHandle* totalHandle() override { return &table; }
    PerformTableHandle table;
};

// A table over package "T" of the first `columns` of k (the key), t, e, v.
PerformTableHandle tableOf(Packages& p, int columns) {
    NullLogUser log;
    PerformTableDef def("T", &p.gateway, log, 0);
    const char* names[] = {"k", "t", "e", "v"};
    for (int i = 0; i < columns; ++i) def.addColumn(names[i], "T", names[i], i == 0, 0, 0, 0, 0, 0, nullptr);
    def.buildTable(nullptr);
    return *def.tableHandle();
}

struct BuilderTest : ::testing::Test {
    tvtest::SinkCapture log;
    tvtest::ScratchDir dir;
    Packages packages;
    void SetUp() override {
        packages.add("T", {"k", "t", "e", "v"},
                     {{"3", "2026-01-01 02:00", "cell b", "7"}, {"1", "2026-01-01 00:00", "cell a", "5"},
                      {"2", "2026-01-01 01:00", "cell c", "6"}});
    }
};

TEST_F(BuilderTest, XMLResultIsReturnedForDashAndWrittenAsOneResponseOtherwise) {
    SpoolOptions dash("-");
    TableBuilder toCaller(log, dash);
    toCaller.table = tableOf(packages, 4);
    std::unique_ptr<CvXMLElement> result(toCaller.storeReportXML());
    ASSERT_TRUE(result);
    EXPECT_EQ(std::string(result->getNodeName().data()), "DATASET");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    SpoolOptions file(dir.file("out.xml"));
    TableBuilder toFile(log, file);
    toFile.table = tableOf(packages, 4);
    EXPECT_EQ(toFile.storeReportXML(), nullptr);
    const std::string text = fileText(dir.file("out.xml"));
    EXPECT_EQ(text.rfind("<RESPONSE", 0), 0u) << text;
    EXPECT_EQ(text.find("<RESPONSE", 1), std::string::npos);
    // The RESPONSE's own text, nothing appended.
    CvXMLElement response(nullptr, "RESPONSE");
    response.appendChild(result.release());
    EXPECT_EQ(text, std::string(CvXMLio::writeToString(&response).data()));
    EXPECT_NE(text.find("<DATASET"), std::string::npos);
    EXPECT_EQ(log.count("Writing result file (in XML): " + dir.file("out.xml") + "\n"), 1u);

    // An unopenable path: the exception, no reason block.
    SpoolOptions missing(dir.file("no/such/out.xml"));
    TableBuilder refused(log, missing);
    refused.table = tableOf(packages, 4);
    EXPECT_EQ(tvtest::messageOf([&] { delete refused.storeReportXML(); }),
              "Unable to open spool file for writing: " + dir.file("no/such/out.xml"));
    EXPECT_EQ(log.all().find("REASONTEXT"), std::string::npos);
}

TEST_F(BuilderTest, ControlDirectoryIsTheSpoolPathsOrTheWorkingDirectory) {
    enginetest::Def def(log, "42");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"out.txt", "."}, {"/var/spool/out.txt", "/var/spool/"}, {"rel/out.txt", "rel/"}};
    for (const auto& [spool, directory] : cases) {
        SpoolOptions options(spool);
        ReportBuilder builder(log, options);
        builder.makeReportControl(&def);
        std::unique_ptr<ReportControl> control(builder.reportControl());
        ASSERT_TRUE(control);
        EXPECT_EQ(std::string(control->directory().data()), directory) << spool;
        EXPECT_EQ(std::string(control->controlField(0).data()), "1.0");
        EXPECT_EQ(std::string(control->controlField(17).data()), "vlview2.xls");
    }
    SpoolOptions options("x");
    EXPECT_EQ(std::string(ReportBuilder(log, options).reportControlData().data()), kReportControlLine);
}

TEST_F(BuilderTest, VisualizationNeedsMoreThanThreeColumns) {
    SpoolOptions options(dir.file("vis.txt"));
    TableBuilder three(log, options);
    three.table = tableOf(packages, 3);
    EXPECT_EQ(three.storeReportVisualize(), 0);
    EXPECT_EQ(log.count("Cannot generate visualization reports from reports with fewer than 3 columns.\n"), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("vis.txt")));
    EXPECT_EQ(fileText(dir.file("vis.txt")), "");

    TableBuilder four(log, options);
    four.table = tableOf(packages, 4);
    EXPECT_EQ(four.storeReportVisualize(), 1);
    // In the rows' key order.
    EXPECT_EQ(fileText(dir.file("vis.txt")),
              "time\tentity\tvalue\n"
              "2026-01-01 00:00\t\"cell a\"\t5\n"
              "2026-01-01 01:00\t\"cell c\"\t6\n"
              "2026-01-01 02:00\t\"cell b\"\t7\n");

    TableBuilder none(log, options);
    EXPECT_EQ(none.storeReportVisualize(), 0);
}

TEST_F(BuilderTest, FailedDataFileLogsTheReasonAndThrowsIt) {
    enginetest::Def def(log, "42");
    const std::string path = dir.file("missing/report.txt");
    SpoolOptions options(path);
    ReportBuilder builder(log, options);
    builder.makeReportControl(&def);
    std::unique_ptr<ReportControl> control(builder.reportControl());
    const std::string reason = "Error. Unable to open report spool file for writing: " + path + "\n";
    EXPECT_EQ(tvtest::messageOf([&] { builder.storeReport(); }), reason);
    const std::string rule = "# " + std::string(83, '=');
    EXPECT_EQ(log.count("\n" + rule + "\n"), 1u);
    EXPECT_EQ(log.count("REASONTEXT:42:" + reason), 1u);
    EXPECT_EQ(log.count(rule + "\n\n"), 1u);
    EXPECT_EQ(std::string(builder.lastReason().data()), reason);
    EXPECT_EQ(log.count("Writing result file: " + path + "\n"), 1u);
    // Control and data files: nothing after a control file that was not written.
    EXPECT_EQ(builder.storeReportTelvora(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(BuilderTest, StoredReportAndControlFilesInAFolderThatExists) {
    enginetest::Def def(log, "42");
    const std::string path = dir.file("report.txt");
    SpoolOptions options(path);
    ReportBuilder builder(log, options);
    builder.makeReportControl(&def);
    std::unique_ptr<ReportControl> control(builder.reportControl());
    control->addPage(control->makePage("Summary", "", ""));
    EXPECT_NE(builder.storeReport(), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(builder.storeReportTelvora(), 1);
    EXPECT_TRUE(std::filesystem::exists(path + ".ctl"));
}

// ---------------------------------------------------------------- handoff report

const std::vector<std::string> summaryAttributes = {
    "failure_count", "from_systemid", "from_ecp",   "from_cell",           "from_phy_antenna_face",
    "from_server_grp_no", "to_systemid", "to_ecp", "to_cell", "to_phy_antenna_face", "to_server_grp_no",
    "to_failure_mesg"};

const std::vector<std::string> analysisAttributes = {
    "rowid",    "from_tstamp", "dir_no",      "serial_no",           "from_systemid",      "from_ecp",
    "from_cell", "from_phy_antenna_face", "from_server_grp_no", "to_systemid", "to_ecp", "to_cell",
    "to_phy_antenna_face", "to_server_grp_no", "to_mesgname", "from_mesgname"};

std::vector<std::string> without(std::vector<std::string> names, const std::string& name) {
    std::erase(names, name);
    return names;
}

struct HandoffTest : ::testing::Test {
    tvtest::SinkCapture log;
    SpoolOptions options{"-"};
    enginetest::Def def{log, "42"};
    Packages packages;
    std::unique_ptr<CPFHandoffReportBuilder> builder = std::make_unique<CPFHandoffReportBuilder>(log, options);
    std::unique_ptr<ReportControl> control;

    void build() {
        builder->build(&packages.gateway, &def, nullptr);
        control.reset(builder->reportControl());
    }
    void TearDown() override {
        // The details name the builder's headings: they go first.
        control.reset();
        builder.reset();
    }
    ReportDetail* detailOf(int page) {
        ReportPage* p = control->page(page);
        return p && p->matrix(0) ? p->matrix(0)->detail() : nullptr;
    }
};

TEST_F(HandoffTest, SummaryOnlyGivesOnePageWithOneRowPerCombination) {
    const std::vector<std::string> a = {"3", "1", "2", "10", "1", "4", "1", "2", "11", "2", "5", "Drop"};
    std::vector<std::string> b = a;
    b[3] = "12";
    packages.add("CPFHOSUM", summaryAttributes, {a, a, b});
    build();
    ASSERT_EQ(control->pageCount(), 1);
    EXPECT_EQ(std::string(control->page(0)->name().data()), "CPFHOSUM");
    ReportMatrix* matrix = control->page(0)->matrix(0);
    ASSERT_TRUE(matrix);
    EXPECT_EQ(std::string(matrix->name().data()), "Summary");
    EXPECT_EQ(matrix->dataType(), 2);
    EXPECT_EQ(matrix->detail()->rows(), 2);
    EXPECT_EQ(matrix->detail()->confidenceFactor(), 0.0);
    // The two keys and the twelve columns.
    EXPECT_EQ(matrix->detail()->columnCount(), 14);
    EXPECT_EQ(log.count("doOutputGateway() Adding summary report. (CPFHOSUM)\n"), 1u);
    EXPECT_EQ(log.count("CPFHOSUM valid.  Adding page.\n"), 1u);
    EXPECT_EQ(log.count("ReportEngine::doOutputGateway() done.\n"), 1u);
    EXPECT_EQ(log.all().find("analysis"), std::string::npos);
}

TEST_F(HandoffTest, NeitherPackageGivesNoPage) {
    build();
    EXPECT_EQ(control->pageCount(), 0);
    EXPECT_EQ(log.messages, std::vector<std::string>{"ReportEngine::doOutputGateway() done.\n"});
}

TEST_F(HandoffTest, AnalysisHeadingsHaveTwoLinesAndARefusedColumnKeepsItsHeading) {
    std::vector<std::string> row = {"1", "2026-03-01 10:00:00", "6305551234", "77", "1", "2", "10", "1", "4",
                                    "1", "2", "11", "2", "5", "Lost"};
    packages.add("CPFHOANA", without(analysisAttributes, "to_mesgname"),
                 {row, {"2", "2026-03-01 11:00:00", "6305550000", "78", "1", "2", "10", "1", "4", "1", "2", "11",
                        "2", "5", "Lost"}});
    build();
    // Fifteen headings made, the refused column's too.
    ASSERT_EQ(builder->headingCount(), 15u);
    CPFHandoffReportBuilder::CPFHOColHeading* serverGroup = builder->heading(7);
    EXPECT_EQ(std::string(serverGroup->columnHeading(1).data()), "From");
    EXPECT_EQ(std::string(serverGroup->columnHeading(0).data()), "Server Grp");
    EXPECT_EQ(std::string(serverGroup->columnHeading(2).data()), "Server Grp");
    ASSERT_EQ(control->pageCount(), 1);
    EXPECT_EQ(std::string(control->page(0)->name().data()), "CPFHOANA");
    ReportMatrix* matrix = control->page(0)->matrix(0);
    ASSERT_TRUE(matrix);
    EXPECT_EQ(std::string(matrix->name().data()), "Analysis");
    ReportDetail* detail = matrix->detail();
    EXPECT_EQ(detail->rows(), 2);
    EXPECT_EQ(detail->confidenceFactor(), 1.0);
    // ID and TSTAMP and 14 of the 15 columns.
    EXPECT_EQ(detail->columnCount(), 16);
    EXPECT_EQ(log.count("doOutputGateway() Adding analysis report. (CPFHOANA)\n"), 1u);
    EXPECT_EQ(log.count("CPFHOANA valid.  Adding page.\n"), 1u);
    // The directory number in telephone form.
    EXPECT_NE(detail->row(0).index("(630) 555-"), RW_NPOS) << detail->row(0).data();
}

TEST_F(HandoffTest, EmptyAnalysisPackageStillGetsItsPage) {
    packages.add("CPFHOANA", analysisAttributes, {});
    packages.add("CPFHOSUM", summaryAttributes, {});
    build();
    ASSERT_EQ(control->pageCount(), 2);
    EXPECT_EQ(detailOf(0)->rows(), 0);
    // 0 rows of 0: not a number.
    EXPECT_TRUE(std::isnan(detailOf(0)->confidenceFactor()));
    EXPECT_EQ(std::string(control->page(1)->name().data()), "CPFHOSUM");
    EXPECT_EQ(builder->headingCount(), 27u);
}

}  // namespace
