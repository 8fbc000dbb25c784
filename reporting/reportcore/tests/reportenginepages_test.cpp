// The individual report's pages: the individual table (instance, time stamp, calls) of a
// small gateway cut into one sub-table matrix per report name or per time stamp, with the
// summary rows that give each matrix its label; instances sharing a report name, a
// sub-table without a summary row, the order of the pages.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "enginefixture.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/tabledef.h"
#include "reportcore/reportdetailtable.h"
#include "reportcore/reportnamefinder.h"
#include "reportctl/reportcontrol.h"
#include "testing/logsink.h"
#include "testing/thrown.h"
#include "testsupport/instancepackagefixture.h"

namespace {

using tvtest::messageOf;

class PagesEngine : public enginetest::Engine {
  public:
    using Engine::Engine;
    using ReportEngine::_nameFinder;
};

// A package of text columns filled from rows.
CvPackage* textPackage(CvGateway& gateway, const char* name,
                       const std::vector<const char*>& columns,
                       const std::vector<std::vector<std::string>>& rows) {
    CvPackage* p = gateway.addPackage(name);
    for (const char* c : columns) p->addAttributeColumn(c, CvValue::toType("STRING"));
    for (const auto& row : rows) {
        CvObjectBody* o = p->createManagedObject();
        for (size_t i = 0; i < columns.size(); ++i)
            p->column(columns[i])->setUnknownType(o->rowRef(), row[i].c_str());
    }
    return p;
}

// A table over the package: the first `keys` columns are its key parts.
PerformTableHandle table(CvGateway& gateway, const char* package,
                         const std::vector<const char*>& columns, int keys) {
    tvtest::SinkCapture quiet;
    PerformTableDef def(package, &gateway, quiet, 0);
    for (size_t i = 0; i < columns.size(); ++i)
        def.addColumn(columns[i], package, columns[i], static_cast<int>(i) < keys, 0, 0, 0, 0, 0,
                      nullptr);
    def.buildTable(nullptr);
    return *def.tableHandle();
}

// The log with its error stream (the trace lines) kept.
struct Log : tvtest::SinkCapture {
    std::ostream& errorStream() override { return err; }
    std::ostringstream err;
};

struct Pages : ::testing::Test {
    Log log;
    enginetest::Options options;
    PagesEngine engine{log, options, 0, nullptr};
    enginetest::Def& def = engine.define(log);
    CvGateway gateway;
    // Instances 3 ("A"), 7 and 12 (both "X").
    std::unique_ptr<CvGateway> names = instancefixture::instanceGateway(
        {{3, 7, 0, "A", "", "3", ""}, {7, 7, 0, "X", "", "7", ""}, {12, 7, 0, "X", "", "12", ""}});
    ReportPage page{"Individual", "", "", 1};

    Pages() {
        engine._nameFinder = std::make_unique<ReportNameFinder>(*names, nullptr, -1, ",");
        // Two hours of each instance.
        std::vector<std::vector<std::string>> hours;
        for (const char* i : {"3", "7", "12"})
            for (const char* t : {"2026-12-01 10:00:00", "2026-12-01 11:00:00"})
                hours.push_back({i, t, std::string(i) + "@" + t});
        textPackage(gateway, "hours", {"inst", "stamp", "calls"}, hours);
    }

    PerformTableHandle individual() {
        return table(gateway, "hours", {"inst", "stamp", "calls"}, 2);
    }
    void summary(const char* package, const std::vector<std::vector<std::string>>& rows) {
        textPackage(gateway, package, {"key", "label"}, rows);
        engine._summaryTable =
            std::make_unique<PerformTableHandle>(table(gateway, package, {"key", "label"}, 1));
    }

    // The matrices of the page: name, data type, blank label, and the rows' first cells.
    struct Shown {
        std::string name;
        int type;
        std::string blank;
        std::vector<std::string> rows;
        std::string totals;
    };
    std::vector<Shown> shown() {
        std::vector<Shown> out;
        for (int m = 0; m < page.matrixCount(); ++m) {
            ReportMatrix* matrix = page.matrix(m);
            auto* detail = dynamic_cast<ReportDetailSub*>(matrix->detail());
            EXPECT_NE(detail, nullptr);
            Shown s{matrix->name().data(), matrix->dataType(), matrix->blankLabel().data(), {}, {}};
            if (detail) {
                for (int r = 0; r < detail->rows(); ++r) s.rows.push_back(detail->row(r).data());
                s.totals = detail->totalRow().data();
            }
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(Pages, OnePagePerReportNameInNameOrderTheFirstIdAsTextKeepsIt) {
    summary("sums", {{"3", "Label 3"}, {"7", "Label 7"}, {"12", "Label 12"}});
    ASSERT_EQ(engine.doElementAndTime(individual(), &page), 1);
    const auto pages = shown();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].name, "Label 3");   // "A"
    EXPECT_EQ(pages[1].name, "Label 12");  // "X": "12" comes before "7" as text
    for (const auto& p : pages) {
        EXPECT_EQ(p.type, 2);
        EXPECT_EQ(p.blank, "");
        ASSERT_EQ(p.rows.size(), 2u);
    }
    EXPECT_NE(pages[1].rows[0].find("12@2026-12-01"), std::string::npos) << pages[1].rows[0];
    EXPECT_NE(pages[1].rows[1].find("12@2026-12-01"), std::string::npos) << pages[1].rows[1];
    EXPECT_EQ(pages[1].totals.rfind("TOTALS", 0), 0u) << pages[1].totals;  // the summary row
    EXPECT_NE(log.err.str().find("fetchSubTables (RWESortedVector): "), std::string::npos)
        << log.err.str();
    EXPECT_NE(log.err.str().find(" ms"), std::string::npos);
    // The instance left out is named, with the instance whose page it shares.
    EXPECT_EQ(
        log.count(
            "Individual element report: instance 7 shares the report name \"X\" with instance 12; "
            "its rows are left out\n"),
        1u)
        << log.all();
    // Extracting lines in page order, at level 2.
    std::vector<std::string> extracting;
    for (size_t i = 0; i < log.messages.size(); ++i)
        if (log.messages[i].rfind("Extracting", 0) == 0) {
            extracting.push_back(log.messages[i]);
            EXPECT_EQ(log.levels[i], 2);
        }
    EXPECT_EQ(extracting,
              (std::vector<std::string>{"Extracting Individual Element Report for: 3\n",
                                        "Extracting Individual Element Report for: 12\n"}));
}

// Instances without a name are reported under their id: each keeps its page, none is left
// out as sharing the empty name.
TEST_F(Pages, InstancesWithoutANameKeepTheirPagesUnderTheirIds) {
    names = instancefixture::instanceGateway(
        {{3, 7, 0, "", "", "3", ""}, {7, 7, 0, "", "", "7", ""}, {12, 7, 0, "X", "", "12", ""}});
    engine._nameFinder = std::make_unique<ReportNameFinder>(*names, nullptr, -1, ",");
    summary("sums", {{"3", "Label 3"}, {"7", "Label 7"}, {"12", "Label 12"}});
    engine.doElementAndTime(individual(), &page);
    std::vector<std::string> pages;
    for (const auto& p : shown()) pages.push_back(p.name);
    // In name order: "3", "7", "X".
    EXPECT_EQ(pages, (std::vector<std::string>{"Label 3", "Label 7", "Label 12"}));
    EXPECT_EQ(log.all().find("shares the report name"), std::string::npos) << log.all();
    EXPECT_EQ(engine.reportNameForInstance(7), "7");
    EXPECT_EQ(engine.reportNameForInstance(12), "X");
}

TEST_F(Pages, ASubTableWithoutSummaryRowIsExtractedButGetsNoPage) {
    summary("sums", {{"12", "Label 12"}});
    engine.setDetailLabel("conf");
    engine.doElementAndTime(individual(), &page);
    const auto pages = shown();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].name, "Label 12");
    EXPECT_EQ(page.matrix(0)->detail()->text(), "conf");
    EXPECT_EQ(log.count("Extracting Individual Element Report for: 3\n"), 1u) << log.all();
    EXPECT_EQ(log.count("Extracting Individual Element Report for: 12\n"), 1u);
}

TEST_F(Pages, TimePagesInAscendingTimeStampText) {
    def.setBlankLabel("-");
    summary("times", {{"2026-12-01 11:00:00", "Eleven"}, {"2026-12-01 10:00:00", "Ten"}});
    ASSERT_EQ(engine.doTimeAndElement(individual(), &page), 1);
    const auto pages = shown();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].name, "Ten");
    EXPECT_EQ(pages[1].name, "Eleven");
    for (const auto& p : pages) {
        EXPECT_EQ(p.type, 2);
        EXPECT_EQ(p.blank, "-");
        EXPECT_EQ(p.rows.size(), 3u);  // one per instance
    }
    EXPECT_EQ(log.count("Extracting Individual Time Report for: 2026-12-01 10:00:00\n"), 1u)
        << log.all();
    EXPECT_EQ(log.count("Extracting Individual Time Report for: 2026-12-01 11:00:00\n"), 1u);
    EXPECT_EQ(log.all().find("shares the report name"), std::string::npos);
}

TEST_F(Pages, WithoutAPageOrADefinitionNothingIsMade) {
    summary("sums", {{"3", "Label 3"}});
    EXPECT_EQ(messageOf([&] { engine.doElementAndTime(individual(), nullptr); }),
              "ReportEngine::doElementAndTime(): no page");
    EXPECT_EQ(messageOf([&] { engine.doTimeAndElement(individual(), nullptr); }),
              "ReportEngine::doTimeAndElement(): no page");
    // An empty individual table: no page, no line.
    engine.doElementAndTime(PerformTableHandle(), &page);
    EXPECT_EQ(page.matrixCount(), 0);
}

}  // namespace
