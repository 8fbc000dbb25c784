// The traffic matrix over a small gateway read from XML: cells 1 and 2 with drops and a
// validity at hours of 2026-12-01 and 2026-12-02, laid out by day or by week, and the two
// file forms.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/definition.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "hubclient/xmlresponse.h"
#include "reportdefs/timetruncator.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "trafficgrid/trafficmatrix.h"

namespace {

// instance, tstamp, drops, validity (an empty field is null).
struct Row {
    std::string instance, tstamp, drops, valid;
};

std::string cls(const std::string& name, const std::vector<std::pair<const char*, const char*>>& members,
                const std::string& extra) {
    std::string s = "<CLASS Name=\"" + name + "\">";
    for (const auto& [member, type] : members)
        s += std::string("<DATAMEMBER Name=\"") + member + "\" Type=\"" + type + "\"/>";
    return s + extra + "</CLASS>";
}

// "TimeAndElement" (one object per time stamp) and "cell" (one per cell and time stamp).
struct Gateway {
    CvGateway gateway;
    explicit Gateway(const std::vector<Row>& rows) {
        std::string text = "<RESPONSE><DATASET Separator=\"|\"><SCHEMA>" +
                           cls("TimeAndElement", {{"Id", "INT"}, {"tstamp", "STRING"}},
                               "<INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\">"
                               "<DATAMEMBER Name=\"Id\"/></INDEX>") +
                           cls("cell", {{"instance_id", "INT"}, {"tid", "INT"}, {"drops", "INT"}, {"valid", "INT"}},
                               "<RELATIONDEF Name=\"TimeAndElement\" To=\"TimeAndElement\" Index=\"byId\" "
                               "Reverse=\"cell\"><DATAMEMBER Name=\"tid\"/></RELATIONDEF>") +
                           "</SCHEMA><DATA>";
        std::vector<std::string> stamps;
        for (const Row& r : rows) {
            size_t id = 0;
            while (id < stamps.size() && stamps[id] != r.tstamp) ++id;
            if (id == stamps.size()) {
                stamps.push_back(r.tstamp);
                text += "<OBJECT Class=\"TimeAndElement\"><![CDATA[" + std::to_string(id + 1) + "|" + r.tstamp +
                        "]]></OBJECT>";
            }
            text += "<OBJECT Class=\"cell\"><![CDATA[" + r.instance + "|" + std::to_string(id + 1) + "|" + r.drops +
                    "|" + r.valid + "]]></OBJECT>";
        }
        text += "</DATA></DATASET></RESPONSE>";
        CvXMLGatewayReader reader(&gateway, nullptr, "test");
        CvXMLGatewayResponse response(&reader);
        response.parse(text.c_str(), XMLResponse::START);
        gateway.createRelationColumns();
        for (const char* name : {"TimeAndElement", "cell"}) gateway.findPackage(name)->buildIndexes();
        gateway.buildRelations();
    }
};

// 10:00 of the first day: both cells valid; 11:00: neither (its drops count for nothing);
// 10:00 of the second day: cell 1 valid, cell 2 not (the time is valid: both cells count).
std::vector<Row> rows() {
    return {{"1", "2026-12-01 10:00:00", "3", "1"}, {"2", "2026-12-01 10:00:00", "4", "1"},
            {"1", "2026-12-01 11:00:00", "5", "0"}, {"2", "2026-12-01 11:00:00", "6", ""},
            {"1", "2026-12-02 10:00:00", "2", "1"}, {"2", "2026-12-02 10:00:00", "9", "0"}};
}

CvTrafficMatrix compute(Gateway& g, TimeTruncator* truncator, int periods = 24) {
    CvTrafficMatrixEngine engine(g.gateway, periods, truncator, "cell", nullptr);
    return engine.compute("sum(cell, drops)", "mean(cell, drops)", "valid");
}

TEST(TrafficMatrix, DaysByHoursWithEmptyCellsWhereNothingIsValid) {
    Gateway g(rows());
    TruncateToPeriod day{CvTimeAggregation(TimeAggDay)};
    const CvTrafficMatrix m = compute(g, &day);
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.periodsPerDay(), 24);
    EXPECT_EQ(std::string(m.row(0).period.asString("%Y-%m-%d %H:%M:%S").data()), "2026-12-01 00:00:00");
    EXPECT_EQ(m.row(0).cells.size(), 24u);
    EXPECT_EQ(m.row(0).cells[10], 7.0);
    EXPECT_FALSE(m.row(0).cells[11]);
    EXPECT_FALSE(m.row(0).cells[9]);
    EXPECT_EQ(m.row(0).average, 3.5);
    EXPECT_EQ(m.row(1).cells[10], 11.0);
    EXPECT_EQ(m.row(1).average, 5.5);
    EXPECT_EQ(m.summary(10), 9.0);
    EXPECT_FALSE(m.summary(11));
    EXPECT_EQ(m.averageSummary(), 4.5);
    EXPECT_EQ(std::string(m.columnStart(10).data()), "10:00");
}

TEST(TrafficMatrix, AWeekRowSumsItsDaysAndQuarterHoursSplitTheDay) {
    Gateway g(rows());
    TruncateToPeriod week{CvTimeAggregation(TimeAggWeek)};
    const CvTrafficMatrix byWeek = compute(g, &week);
    ASSERT_EQ(byWeek.rowCount(), 1);
    EXPECT_EQ(byWeek.row(0).cells[10], 18.0);
    EXPECT_EQ(byWeek.row(0).average, 4.5);

    const CvTrafficMatrix quarters = compute(g, nullptr, 96);
    ASSERT_EQ(quarters.rowCount(), 2);
    EXPECT_EQ(quarters.row(0).cells.size(), 96u);
    EXPECT_EQ(quarters.row(0).cells[40], 7.0);
    EXPECT_EQ(std::string(quarters.columnStart(41).data()), "10:15");
}

TEST(TrafficMatrix, TabSeparatedFileWithTheDescriptionAndTheChosenParts) {
    Gateway g(rows());
    const CvTrafficMatrix m = compute(g, nullptr);
    tvtest::ScratchDir dir;
    CvXMLElement control(nullptr, "REPORT");
    control.appendElement("PAGE")->setAttribute("Field", "cell:drops", 1);
    m.writeToFile(dir.file("m.tsv").c_str(), &control, 1, 1);
    std::istringstream in(tvtest::readText(dir.file("m.tsv")));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u);
    std::unique_ptr<CvXMLElement> description(CvXMLio::elementFromString(lines[0].c_str()));
    ASSERT_TRUE(description);
    EXPECT_EQ(std::string(description->getNamedElement("PAGE")->getAttribute("Field").data()), "cell:drops");
    EXPECT_EQ(lines[1].rfind("Period\t00:00\t01:00\t", 0), 0u);
    EXPECT_EQ(lines[1].substr(lines[1].size() - 14), "\t23:00\tAverage");
    std::string day1 = "2026-12-01 00:00:00";
    for (int c = 0; c < 24; ++c) day1 += c == 10 ? "\t7" : "\t";
    EXPECT_EQ(lines[2], day1 + "\t3.5");
    EXPECT_EQ(lines[4].rfind("Summary\t", 0), 0u);
    EXPECT_EQ(lines[4].substr(lines[4].size() - 4), "\t4.5");

    // Without the individual rows and without a description.
    m.writeToFile(dir.file("s.tsv").c_str(), nullptr, 0, 1);
    std::istringstream s(tvtest::readText(dir.file("s.tsv")));
    std::vector<std::string> summary;
    for (std::string l; std::getline(s, l);) summary.push_back(l);
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0].rfind("Period\t", 0), 0u);
    EXPECT_EQ(summary[1].rfind("Summary\t", 0), 0u);
}

TEST(TrafficMatrix, XmlFileRoundTrips) {
    Gateway g(rows());
    const CvTrafficMatrix m = compute(g, nullptr);
    tvtest::ScratchDir dir;
    m.writeXMLToFile(dir.file("m.xml").c_str());
    std::unique_ptr<CvXMLElement> xml(CvXMLio::elementFromString(tvtest::readText(dir.file("m.xml")).c_str()));
    ASSERT_TRUE(xml);
    EXPECT_EQ(std::string(xml->getAttribute("Entity").data()), "cell");
    EXPECT_EQ(std::string(xml->getAttribute("Rows").data()), "2");
    RWOrdered rowsOut = xml->getNamedElements("ROW");
    ASSERT_EQ(rowsOut.entries(), 2u);
    auto* second = static_cast<CvXMLElement*>(rowsOut.at(1));
    EXPECT_EQ(std::string(second->getAttribute("Period").data()), "2026-12-02 00:00:00");
    EXPECT_EQ(std::string(second->getAttribute("Average").data()), "5.5");
    RWOrdered cells = second->getNamedElements("CELL");
    ASSERT_EQ(cells.entries(), 24u);
    int index = 0;
    auto* c10 = static_cast<CvXMLElement*>(cells.at(10));
    ASSERT_NE(c10->getCharacterData(index), nullptr);
    EXPECT_EQ(std::string(xml->getNamedElement("SUMMARY")->getAttribute("Average").data()), "4.5");
    EXPECT_NE(tvtest::messageOf([&] { m.writeXMLToFile(dir.file("no/such/dir.xml").c_str()); }), "(no exception)");
}

TEST(TrafficMatrix, RefusesWhatCannotMakeAMatrix) {
    Gateway g(rows());
    struct Case {
        int periods;
        const char* total;
        const char* valid;
        const char* entity;
    };
    for (const Case& c : std::vector<Case>{{0, "sum(cell, drops)", "valid", "cell"},
                                           {-24, "sum(cell, drops)", "valid", "cell"},
                                           {24, "sum(cell, nosuch) +", "valid", "cell"},
                                           {24, "sum(cell, drops)", "nosuch +", "cell"},
                                           {24, "sum(cell, drops)", "valid", "sector"}}) {
        const std::string message = tvtest::messageOf([&] {
            CvTrafficMatrixEngine engine(g.gateway, c.periods, nullptr, c.entity, nullptr);
            engine.compute(c.total, "mean(cell, drops)", c.valid);
        });
        EXPECT_NE(message, "(no exception)") << c.periods << " " << c.total << " " << c.valid;
    }
}

}  // namespace
