// The matrix report over the traffic fixture's loaded gateway on the private cluster: cell
// 101 with hourly drops over 2024-03-01 and 2024-03-02 (two hours without a row), written
// as XML or as tab-separated text, and the task's report kind afterwards.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "enginetablesfixture.h"
#include "kitext/exception.h"
#include "reportctl/reportcontrol.h"
#include "testing/database.h"
#include "testing/scratch.h"

namespace {

using namespace enginetables;

std::vector<std::string> split(const std::string& line, char at) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == at)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out = split(text, '\n');
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// The fixture's hours 0 .. 47 from 2024-03-01 00:00; the drops of hour h are (h * 7) % 11,
// the hours 5 and 30 have no row.
bool hasRow(int h) { return h != 5 && h != 30; }

struct EngineMatrix : Tables {
    void beforeLoad() override {
        exec("DELETE FROM cvn_cell_traffic");
        exec("INSERT INTO cvn_cell_traffic SELECT 101, timestamp '2024-03-01 00:00' + h * interval '1 hour', 0,"
             " (h * 7) % 11 FROM generate_series(0, 47) h WHERE h NOT IN (5, 30)");
        exec("INSERT INTO rg_tasklist (id) VALUES (42), (43)");
        // One cell: the task's scenario without 102.
        exec("DELETE FROM rg_scenario WHERE instance_id = 102");
        run->scope.addToHoursInDay(RWDate(1, 3, 2024), 0, 82800);
        run->scope.addToHoursInDay(RWDate(2, 3, 2024), 0, 82800);
    }
    int cellObjects() const override { return 48; }

    void SetUp() override {
        Tables::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        options.id = "42";
        options.spool = RWEString(scratch.file("matrix.out").c_str());
        engine->setDatabase(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), "");
        def->setFrequency(3600);
        def->_matrixAggregation = CvTimeAggregation(TimeAggDay);
        def->_doIndividual = 1;
        def->_doSummary = 1;
        def->_dtScopeDescription = "2024-03-01 to 2024-03-02";
        engine->_reportControl = std::make_unique<ReportControl>(".", log, *def, 20);
        // The validity of the report's table: an hour without a row is not valid.
        engine->_rgReapTables.insert(new RWCollectableString("cvn_cell"));
    }
    // The drops summed per hour by the database, independently of the matrix.
    std::map<int, std::string> hourlySums() {
        std::map<int, std::string> out;
        RWDBResult r = admin.executeSql(
            "SELECT (extract(epoch FROM tstamp - timestamp '2024-03-01') / 3600)::int, sum(drops)"
            " FROM cvn_cell_traffic GROUP BY 1");
        RWDBReader rd = r.table().reader();
        while (rd()) {
            int h = 0;
            RWCString sum;
            rd >> h >> sum;
            out[h] = sum.data();
        }
        return out;
    }
    std::string reportKind(int task) {
        return value("SELECT coalesce(reportkind, '-') FROM rg_tasklist WHERE id = " + std::to_string(task));
    }
};

TEST_F(EngineMatrix, TabSeparatedCellsAreTheHourlySumsAndTheTaskBecomesAMatrixReport) {
    addField("drops");
    engine->doMatrix();
    const std::vector<std::string> out = lines(tvtest::readText(scratch.file("matrix.out")));
    // The description, the heading, two days and the summary.
    ASSERT_EQ(out.size(), 5u) << tvtest::readText(scratch.file("matrix.out"));
    std::unique_ptr<CvXMLElement> description(CvXMLio::elementFromString(out[0].c_str()));
    ASSERT_TRUE(description);
    CvXMLElement* page = description->getNamedElement("PAGE");
    ASSERT_TRUE(page);
    EXPECT_EQ(text(page->getAttribute("Entity")), "cell");
    EXPECT_EQ(text(page->getAttribute("Field")), "cell:drops");
    EXPECT_EQ(text(page->getAttribute("DTScope")), "2024-03-01 to 2024-03-02");

    const std::vector<std::string> heading = split(out[1], '\t');
    ASSERT_EQ(heading.size(), 26u);
    EXPECT_EQ(heading[1], "00:00");
    EXPECT_EQ(heading[24], "23:00");
    EXPECT_EQ(heading[25], "Average");

    const std::map<int, std::string> sums = hourlySums();
    for (int day = 0; day < 2; ++day) {
        const std::vector<std::string> row = split(out[2 + day], '\t');
        ASSERT_EQ(row.size(), 26u) << out[2 + day];
        EXPECT_EQ(row[0], day == 0 ? "2024-03-01 00:00:00" : "2024-03-02 00:00:00");
        for (int hour = 0; hour < 24; ++hour) {
            const int h = day * 24 + hour;
            EXPECT_EQ(row[1 + hour], hasRow(h) ? sums.at(h) : "") << "hour " << h;
        }
    }
    EXPECT_EQ(split(out[4], '\t')[0], "Summary");
    EXPECT_EQ(reportKind(42), "X");
    EXPECT_EQ(reportKind(43), "-");

    const std::string all = log.all();
    EXPECT_NE(all.find("matrixTotal  := "), std::string::npos) << all;
    EXPECT_NE(all.find("matrixAverage := mean(cell, "), std::string::npos) << all;
    // CV_SUPPRESSWARP is on and CV_DEVELOPMENT off for this program.
    EXPECT_EQ(all.find("#WARP\t"), std::string::npos) << all;
    EXPECT_NE(all.find("Writing TSV data to file: " + scratch.file("matrix.out") + "\n"), std::string::npos) << all;
}

TEST_F(EngineMatrix, TheReportBuildRunsTheMatrixAndOutputsNothingElse) {
    addField("drops");
    EXPECT_EQ(engine->buildReports(), nullptr);
    const std::string all = log.all();
    EXPECT_EQ(all.find("report build failed."), std::string::npos) << all;
    const std::vector<std::string> out = lines(tvtest::readText(scratch.file("matrix.out")));
    // The description, the heading, two days and the summary, written once by the matrix.
    ASSERT_EQ(out.size(), 5u) << tvtest::readText(scratch.file("matrix.out"));
    const std::map<int, std::string> sums = hourlySums();
    const std::vector<std::string> first = split(out[2], '\t');
    ASSERT_EQ(first.size(), 26u) << out[2];
    for (int hour = 0; hour < 24; ++hour) EXPECT_EQ(first[1 + hour], hasRow(hour) ? sums.at(hour) : "") << hour;
    EXPECT_EQ(reportKind(42), "X");
}

TEST_F(EngineMatrix, XmlModeWritesTheMatrixAndLeavesTheTaskAlone) {
    addField("drops");
    def->_doRaw = 1;
    engine->doMatrix();
    std::unique_ptr<CvXMLElement> xml(CvXMLio::elementFromString(tvtest::readText(scratch.file("matrix.out")).c_str()));
    ASSERT_TRUE(xml);
    EXPECT_EQ(text(xml->getNodeName()), "TRAFFICMATRIX");
    EXPECT_EQ(text(xml->getAttribute("PeriodsPerDay")), "24");
    EXPECT_EQ(text(xml->getAttribute("Rows")), "2");
    EXPECT_EQ(reportKind(42), "-");
    EXPECT_NE(log.all().find("Writing XML data to file: "), std::string::npos);
}

TEST_F(EngineMatrix, QuarterHoursGiveNinetySixColumns) {
    addField("drops");
    def->setFrequency(900);
    engine->doMatrix();
    const std::vector<std::string> out = lines(tvtest::readText(scratch.file("matrix.out")));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(split(out[1], '\t').size(), 98u);
}

TEST_F(EngineMatrix, AZeroFrequencyMakesNothing) {
    addField("drops");
    def->setFrequency(0);
    const std::string thrown = tvtest::messageOf([&] { engine->doMatrix(); });
    EXPECT_EQ(thrown, "Report frequency of 0 seconds: no matrix can be made.");
    EXPECT_FALSE(std::ifstream(scratch.file("matrix.out")).good());
    EXPECT_EQ(reportKind(42), "-");
}

TEST_F(EngineMatrix, AFieldWithoutAnExpressionEndsQuietly) {
    addField("bad", "nosuchattribute + ");
    EXPECT_NO_THROW(engine->doMatrix());
    EXPECT_FALSE(std::ifstream(scratch.file("matrix.out")).good());
    EXPECT_EQ(reportKind(42), "-");
}

TEST(EngineMatrixTexts, PeriodsPerDayAndTheAverage) {
    EXPECT_EQ(ReportEngine::matrixPeriodsPerDay(3600), 24);
    EXPECT_EQ(ReportEngine::matrixPeriodsPerDay(900), 96);
    EXPECT_EQ(ReportEngine::matrixPeriodsPerDay(7200), 12);
    EXPECT_EQ(ReportEngine::matrixAverageExpression("Cell", "x"), "mean(Cell, x)");
}

}  // namespace
