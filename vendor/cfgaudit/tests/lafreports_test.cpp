// The reports of one voice LAF over the fixture network and its LAFs (vendortestsupport's
// lafnetwork.h), each run as the report program runs a report made per instance: the
// series of the LAF's cell, the fixed head, the page layout and control section, and the
// three inverse neighbour lists with their where clauses and refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cfgaudit/lafneighbourreports.h"
#include "cfgaudit/lafreport.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "testing/clock.h"
#include "testing/thrown.h"
#include "vendortestsupport/diskfullchild.h"
#include "vendortestsupport/lafnetwork.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"

namespace {

using tvtest::messageOf;

// The section's values after its opening marker, in order.
std::vector<int> section(const std::vector<std::string>& lines) {
    std::vector<int> out;
    size_t at = 0;
    while (at < lines.size() && lines[at] != "_VELL_Control_Information_") ++at;
    for (++at; at < lines.size() && lines[at] != "_VELL_Control_Information_"; ++at)
        out.push_back(std::stoi(lines[at].substr(lines[at].find('\t') + 1)));
    return out;
}

// A LAF report of the test's own: 15 columns, the rows of "LafRows" through processQuery.
class TestLafReport : public HarnexLAFScenarioReport {
  public:
    using HarnexLAFScenarioReport::HarnexLAFScenarioReport;
    RWEString getHeaderTitle() override { return "TEST LAF REPORT"; }
    void preBuild() override {
        HarnexLAFScenarioReport::preBuild();
        output("H1\n");
        output("H2\n");
        NumIndCols = 15;
    }
    void buildReport() override {
        CvXMLElement* definition = dataManager().query("LafRows");
        rows = processQuery(definition, definition->getAttribute("Select"));
    }
    int rows = -1;
};

// The descriptors the process holds (the listing's own among them).
int openDescriptors() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// An inverse report that counts the descriptors while its sheet is being written.
class CountingInverseReport : public HarnexLAFInverseNeighbourListReport {
  public:
    using HarnexLAFInverseNeighbourListReport::HarnexLAFInverseNeighbourListReport;
    void buildReport() override {
        HarnexLAFInverseNeighbourListReport::buildReport();
        during = openDescriptors();
    }
    int during = 0;
};

class LafTest : public tvtest::ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const std::string& sql : tvtest::lafNetworkSql()) {
            execute(sql);
            if (HasFatalFailure()) return;
        }
        info = tvtest::taskInfo(tvtest::TaskNames{});
    }
    void run(HarnexConfigReport& report, int laf, int series) {
        tvtest::runLafReport(report, *dm, *connection, *info, laf, series);
    }
    std::vector<std::string> sheet(HarnexSingleSheetScenarioReport& report) {
        return lines(dm->streamFilename(report.fileIndex).str());
    }
    // The requests sent since `from` whose text holds `part`.
    int sent(const std::string& part, size_t from = 0) {
        const auto& r = connection->requests();
        return static_cast<int>(std::count_if(r.begin() + static_cast<long>(from), r.end(),
                                              [&](const std::string& q) {
                                                  return q.find(part) != std::string::npos;
                                              }));
    }
    // The head queries as plain selects of the test's values; the rest of the set as given.
    std::string headSet(const std::string& antenna, const std::string& location,
                        const std::string& radius, const std::string& more = "") {
        auto q = [](const char* name, const std::string& select) {
            return std::string("<QUERY Name=\"") + name + "\" Select=\"" + select + "\"/>";
        };
        std::string set =
            "<QUERYSET><QUERY Name=\"TestLafReport\"><SELECTS><SELECT Name=\"LafRows\"/>"
            "</SELECTS></QUERY><QUERY Name=\"LafRows\" Select=\"select 1, 'a', 'b' union all"
            " select 2, 'c', 'd' union all select 3, 'e', 'f' order by 1\"><FIELDS>"
            "<FIELD Name=\"n\"/><FIELD Name=\"x\"/><FIELD Name=\"y\"/></FIELDS></QUERY>";
        set += q("chanassReportHeadTG", "select 0, 'amps', 'tdma', 'pptg', 'ho', 'cr'");
        set += q("chanassReportHeadCell", "select 0, 'cdma', '10', '1', '101', '7'");
        set += q("chanassReportHeadAPCell", antenna) + q("chanAssAntLocn", location);
        set += q("chanAssCellLocn", location) + q("chanAssRadius", radius);
        set += q("SWLoadDataTRX2", "select 0, '2004-03-01 06:00:00'");
        return set + more + "</QUERYSET>";
    }
    std::unique_ptr<HarnexReportInfo> info;
};

TEST_F(LafTest, TwoThousandReportsInOneDataManager) {
    // Plain head queries and neighbour rows of their own: the run measures the data manager.
    useQuerySet(headSet(
        "select 1101, '', 11011, '1'", "select 0, '', '-33.5', '151.25'", "select 0, ''",
        "<QUERY Name=\"LAFInverseNeighborListReport\"/><QUERY Name=\"SWinvnbr\" Select=\"select *"
        " from (values (1, 10, 2, 1, 0, 5, 1, '2', 3), (2, 10, 2, 2, 0, 5, 1, '4', 3)) t(instance_id,"
        " ecp, cell, antenna, sg, nbr_grp, ncs, nant, nsg)\"><FIELDS><FIELD Name=\"instance_id\"/>"
        "<FIELD Name=\"ecp\"/><FIELD Name=\"cell\"/><FIELD Name=\"antenna\"/><FIELD Name=\"sg\"/>"
        "<FIELD Name=\"nbr_grp\"/><FIELD Name=\"ncs\"/><FIELD Name=\"nant\"/><FIELD Name=\"nsg\"/>"
        "<FIELD Name=\"esi_ecp\"/></FIELDS></QUERY>"));
    const int reports = 2000;
    const int baseline = openDescriptors();
    int mostDuring = 0, leftOpen = 0;
    std::vector<int> sheets;
    for (int i = 0; i < reports; ++i) {
        CountingInverseReport report("LAFInverseNeighborListReport", *connection, *dm, log);
        try {
            run(report, 110111, 2);
        } catch (const CvException& e) {
            FAIL() << "report " << i << ": " << e.why() << " (errno: " << std::strerror(errno) << ")";
        }
        mostDuring = std::max(mostDuring, report.during);
        if (openDescriptors() != baseline) ++leftOpen;
        sheets.push_back(report.fileIndex);
    }
    EXPECT_EQ(mostDuring, baseline + 1);  // the current sheet only
    EXPECT_EQ(leftOpen, 0);
    int incomplete = 0;
    for (int handle : sheets) {
        const std::vector<std::string> l = lines(dm->streamFilename(handle).str());
        // Title, head, headings, the one row of antenna 1, the section of 11 lines.
        if (l.size() != 20u || l[8] != "10\t2\t1\t0\t5\t1\t2 [x1xxxxx] \t3" ||
            l[19] != "_VELL_Control_Information_")
            ++incomplete;
    }
    EXPECT_EQ(incomplete, 0);

    dm->recordFilenames();
    std::vector<std::string> expected;
    for (int handle = 0; handle < 2 * reports; ++handle)
        expected.push_back(dm->streamFilename(handle).str());
    // Each report's sheet, then its steering file.
    EXPECT_EQ(dm->streamTag(sheets[1]), "LAFInverseNeighborListReport");
    EXPECT_EQ(sheets[1], 2);
    EXPECT_EQ(select("SELECT filename FROM task_filename WHERE taskid = 501 ORDER BY id"), expected);
}

std::string reply(const std::string& objects) {
    return "<RESPONSE><DATASET><DATA>" + objects + "</DATA></DATASET></RESPONSE>";
}

TEST_F(LafTest, SeriesHandedInOrReadOnce) {
    useQuerySet(headSet("select 1101, '', 11011, '1'", "select 0, '', '0', '0'",
                        "select 0, ''", "<QUERY Name=\"CellSeries\" Select=\"select 1\"/>"));
    {  // Handed in: never looked up.
        TestLafReport report("TestLafReport", *connection, *dm, log);
        info->setActiveInstance(110111, 5);
        report.configure(*info);
        const size_t before = connection->requests().size();
        EXPECT_EQ(report.series(), 5);
        EXPECT_EQ(report.series(), 5);
        EXPECT_EQ(connection->requests().size(), before);
    }
    {  // Read once.
        TestLafReport report("TestLafReport", *connection, *dm, log);
        info->setActiveInstance(110111, -1);
        report.configure(*info);
        connection->answerNext(reply("<OBJECT Class=\"Table1\">12|4</OBJECT>"));
        const size_t before = connection->requests().size();
        EXPECT_EQ(report.series(), 4);
        EXPECT_EQ(connection->requests().size(), before + 1);
        EXPECT_EQ(report.series(), 4);
        EXPECT_EQ(connection->requests().size(), before + 1);
    }
    struct Case {
        const char* objects;
        const char* message;  // empty: answers the series
        int series;
    };
    const std::string unusable = "Cell series could not be determined for VoiceLAF: 110111";
    const std::string count = "CellSeries query should only return exactly one row for VoiceLAF: 110111";
    const Case cases[] = {
        {"<OBJECT Class=\"Table1\">12|x</OBJECT>", "", 0},
        {"<OBJECT Class=\"Table1\">12|7  \t</OBJECT>", "", 7},
        {"<OBJECT Class=\"Table1\">12</OBJECT>", unusable.c_str(), 0},
        {"<OBJECT Class=\"Table1\">1|2|3</OBJECT>", unusable.c_str(), 0},
        {"<OBJECT Class=\"Table2\">12|4</OBJECT>", unusable.c_str(), 0},
        {"<OBJECT Class=\"Table1\">12|-3</OBJECT>", unusable.c_str(), 0},
        {"<OBJECT Class=\"Table1\"></OBJECT>", unusable.c_str(), 0},
        {"", count.c_str(), 0},
        {"<OBJECT Class=\"Table1\">12|4</OBJECT><OBJECT Class=\"Table1\">12|4</OBJECT>",
         count.c_str(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objects);
        TestLafReport report("TestLafReport", *connection, *dm, log);
        report.configure(*info);
        connection->answerNext(reply(c.objects));
        if (*c.message == '\0') {
            EXPECT_EQ(report.series(), c.series);
            continue;
        }
        EXPECT_EQ(messageOf([&] { report.series(); }), c.message);
        connection->answerNext(reply(c.objects));
        bool reportMessage = false;
        try {
            report.series();
        } catch (const ReportMessageException&) {
            reportMessage = true;
        } catch (const CvException&) {
        }
        EXPECT_EQ(reportMessage, c.message == unusable.c_str());
    }
}

TEST_F(LafTest, PageLayoutAndControlSection) {
    useQuerySet(headSet("select 1101, '', 11011, '1'", "select 0, '', '0', '0'", "select 0, ''"));
    tvtest::TaskNames names;
    names.reportFolder = "FOLDERNAME";
    names.scenarioName = "SCENARIONAME";
    names.scenarioFolder = "SCENARIOFOLDER";
    info = tvtest::taskInfo(names);
    TestLafReport report("TestLafReport", *connection, *dm, log);
    run(report, 110111, 2);
    EXPECT_EQ(report.rows, 3);
    EXPECT_EQ(report.scenarioId(), "1");
    EXPECT_EQ(report.reportFolder, "");
    const std::vector<std::string> l = sheet(report);
    ASSERT_EQ(l.size(), 11u + 11u);
    EXPECT_EQ(l[0], "TEST LAF REPORT");
    EXPECT_EQ(l[1].substr(0, 6), "ECP:  ");
    EXPECT_EQ(l[4].substr(0, 31), "Date/Time of Data Collection:  ");
    EXPECT_EQ(l[5], "");
    EXPECT_EQ(l[6], "H1");
    EXPECT_EQ(l[7], "H2");
    EXPECT_EQ(l[8], "1\ta\tb");
    EXPECT_EQ(l[10], "3\te\tf");
    EXPECT_EQ(l[11], "_VELL_Control_Information_");
    EXPECT_EQ(l[21], "_VELL_Control_Information_");
    EXPECT_EQ(section(l), (std::vector<int>{15, 3, 2, 1, 5, 7, 8, 9, 1}));
    for (const std::string& line : l) {
        EXPECT_EQ(line.find("FOLDER"), std::string::npos) << line;
        EXPECT_EQ(line.find("SCENARIONAME"), std::string::npos) << line;
    }
}

TEST_F(LafTest, HeadOverTheNetworkBySeries) {
    tvtest::FakeClock clock(2004, 3, 5, 14, 7, 9);
    tvtest::TimeZone utc("UTC");
    // The series-3 LAF without elevation and radius.
    execute("UPDATE hrx_cfg_location SET elevation = NULL WHERE system_id = 1 AND ecp = 10 AND"
            " cell = 2 AND antenna IS NULL");
    execute("UPDATE hrx_cfg_vlaf_antenna SET radius = NULL WHERE system_id = 1 AND ecp = 10 AND"
            " cell = 2");
    struct Case {
        int laf;
        const char* line1;
        const char* line2;
        const char* line3;
        const char* line4;
        bool radiusQuery;
    };
    const Case cases[] = {
        {110221, "ECP:  10     Cell:  2     Label:  L1102     Name:  Cell 10-2     Runtime:  ",
         "DCS:  102   Ant:  2   SG:  1   Ant Name:  Ant 10-2-2   Trunk Group  AMPS:  A110221"
         "  TDMA:  T110221   HO Audit:  H110221   CR Audit:  R110221   CDMA PPTG:  PP1102",
         "System ID:  1    Latitude:  33 30  0 S    Longitude:  97 15  0 W    Elevation:  "
         "0.000000    Radius:  0.000000",
         "Date/Time of Data Collection:  2004-03-01 06:00:00", false},
        {110111, "ECP:  10     Cell:  1     Label:  L1101     Name:  Cell 10-1     Runtime:  ",
         "DCS:  101   Ant:  1   SG:  3   Ant Name:  Ant 10-1-1   Trunk Group  AMPS:  A110111"
         "  TDMA:  T110111   HO Audit:  H110111   CR Audit:  R110111   CDMA PPTG:  PP1101",
         "System ID:  1    Latitude:  33 30  0 S    Longitude:  97 15  0 W    Elevation:  10"
         "    Radius:  1.5",
         "Date/Time of Data Collection:  2004-03-01 06:00:00", false},
        {102121, "ECP:  2     Cell:  1     Label:  L1021     Name:  Cell 2-1     Runtime:  ",
         "DCS:  101   Microcell:  2   SG:  2   Microcell Name:  Ant 2-1-2   AMPS TG:  A102121"
         "   TDMA PPTG:  P102121   HO Audit:  H102121",
         "System ID:  1    Latitude:  40 15  0 N    Longitude:  122 25 10 E    Elevation:  20"
         "    Radius:  2.5",
         "Date/Time of Data Collection:  2004-03-02 07:30:00", true},
        {103111, "ECP:  3     Cell:  1     Label:  L1031     Name:  Cell 3-1     Runtime:  ",
         "DCS:  101   Microcell:  1   SG:  1   Microcell Name:  Ant 3-1-1   AMPS TG:  A103111"
         "   TDMA PPTG:  P103111   HO Audit:  H103111",
         "System ID:  2    Latitude:  40 15  0 N    Longitude:  122 25 10 E    Elevation:  20"
         "    Radius:  2.5",
         "Date/Time of Data Collection:  2004-03-03 08:15:00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.laf);
        // The series from "CellSeries" (not handed in).
        HarnexLAFInverseNeighbourListReport report("LAFInverseNeighborListReport", *connection,
                                                   *dm, log);
        const size_t from = connection->requests().size();
        run(report, c.laf, -1);
        const std::vector<std::string> l = sheet(report);
        ASSERT_GE(l.size(), 8u);
        EXPECT_EQ(l[1], std::string(c.line1) + "Fri Mar  5 14:07:09 2004");
        EXPECT_EQ(l[2], c.line2);
        EXPECT_EQ(l[3], c.line3);
        EXPECT_EQ(l[4], c.line4);
        EXPECT_EQ(l[5], "");
        EXPECT_EQ(l[6].substr(0, 5), "\tCELL");
        EXPECT_EQ(sent("select antenna, radius from hrx_cfg_location", from), c.radiusQuery ? 1 : 0);
        EXPECT_EQ(sent("select antenna, elevation", from), c.radiusQuery ? 1 : 0);
        EXPECT_EQ(sent("select cell, elevation", from), c.radiusQuery ? 0 : 1);
    }
}

TEST_F(LafTest, HeadWithoutRowsAndAnglesInSinglePrecision) {
    struct Case {
        const char* antenna;
        const char* location;
        const char* radius;
        int series;
        const char* line3;
    };
    const Case cases[] = {
        {"select 1 where false", "select 1 where false", "select 1 where false", 4,
         "System ID:  7    Latitude:   0  0  0 N    Longitude:   0  0  0 E    Elevation:  "
         "0.000000    Radius:  0.000000"},
        {"select 1101, '', 11011, '1'", "select 0, '', '10.99999', '122.4194'", "select 0, ''", 3,
         "System ID:  7    Latitude:  11  0  0 N    Longitude:  122 25 10 E    Elevation:  "
         "0.000000    Radius:  0.000000"},
        {"select 1101, '9', 11011, '1'", "select 0, '5', '33.999861', '-0.5'", "select 0, ''", 2,
         "System ID:  7    Latitude:  34  0  0 N    Longitude:   0 30  0 W    Elevation:  5"
         "    Radius:  9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        useQuerySet(headSet(c.antenna, c.location, c.radius));
        TestLafReport report("TestLafReport", *connection, *dm, log);
        const size_t calls = scenario->calls().size();
        run(report, 110111, c.series);
        const std::vector<std::string> l = sheet(report);
        ASSERT_GE(l.size(), 7u);
        EXPECT_EQ(l[3], c.line3);
        const bool noAntenna = std::string(c.antenna).find("false") != std::string::npos;
        if (noAntenna) {
            EXPECT_EQ(l[1].substr(0, l[1].find("Runtime")),
                      "ECP:  10     Cell:  1     Label:       Name:       ");
            EXPECT_EQ(l[2], "DCS:  101   Microcell:     SG:  3   Microcell Name:     AMPS TG:  "
                            "amps   TDMA PPTG:  pptg   HO Audit:  ho");
            // No instance is looked up for a row that is not there.
            for (size_t i = calls; i < scenario->calls().size(); ++i) {
                EXPECT_EQ(scenario->calls()[i].find("instanceName"), std::string::npos);
                EXPECT_EQ(scenario->calls()[i].find("instanceLabel"), std::string::npos);
            }
        }
        EXPECT_EQ(l[6], "H1");
    }
}

TEST_F(LafTest, InverseReportFiltersByAntennaBitAndEcpText) {
    // LAF 102121: ECP local id 7 (for this test), cell 1, antenna 2, SG 2.
    execute("UPDATE cvn_instance_context SET localkey = '7' WHERE instance_id = 102");
    execute("UPDATE hrx_cfg_vlaf_tg SET ecp = 7 WHERE ecp = 2");
    execute("UPDATE hrx_cfg_cell_head SET ecp = 7 WHERE ecp = 2");
    execute("UPDATE hrx_cfg_vlaf_antenna SET ecp = 7 WHERE ecp = 2");
    execute("UPDATE hrx_cfg_location SET ecp = 7 WHERE ecp = 2");
    execute("DELETE FROM hrx_cfg_inv_nbr");
    execute("INSERT INTO hrx_cfg_inv_nbr (instance_id, ecp, cell, antenna, sg, ncs, nant, nsg,"
            " esi_ecp) VALUES (1, 7, 5, 1, 0, 1, '4', 2, NULL), (2, 7, 5, 2, 0, 1, '3', 2, NULL),"
            " (3, 9, 5, 3, 0, 1, '4', 2, '7'), (4, 7, 5, 4, 0, 1, '4', 2, '07'),"
            " (5, 7, 6, 1, 0, 1, '25', 2, NULL), (6, 7, 6, 2, 0, 1, '-1', 2, NULL),"
            " (7, 7, 6, 3, 0, 1, '0', 2, NULL), (8, 7, 6, 4, 0, 1, '4', 3, NULL),"
            " (9, 7, 6, 5, 0, 2, '4', 2, NULL)");
    HarnexLAFInverseNeighbourListReport report("LAFInverseNeighborListReport", *connection, *dm,
                                               log);
    const size_t from = connection->requests().size();
    run(report, 102121, 4);
    EXPECT_EQ(sent(" where ncs = 1 and nsg = 2 order by 1,2,3,4,5", from), 1);
    const std::vector<std::string> l = sheet(report);
    ASSERT_GE(l.size(), 8u);
    EXPECT_EQ(l[0], std::string(40, ' ') + "INVERSE NEIGHBOR REPORT");
    EXPECT_EQ(l[6], "\tCELL\t\t\tNBR\tNBR\tNBR\tNBR\tNBR\t\tHO\t\t\tEXTENDED SYS ID(3)");
    EXPECT_EQ(l[7], "ECP\tNUM\tANT\tSG\tGRP\tCS\tANTS\tSG\tSBGRP\tMFA\tBIAS\tLC\tVC\tDCS\tECP\tSYSTEM");
    const std::vector<std::string> data(l.begin() + 8, l.end() - 11);
    // From the second field (the instance id is never written): ecp, cell, antenna, sg,
    // grp, ncs, nant, nsg, and the empty rest.
    EXPECT_EQ(data, (std::vector<std::string>{
                        "7\t5\t1\t0\t\t1\t4 [xx2xxxx] \t2\t\t\t\t\t\t\t\t",
                        "9\t5\t3\t0\t\t1\t4 [xx2xxxx] \t2\t\t\t\t\t\t\t7\t",
                        "7\t6\t1\t0\t\t1\t25 [0x2xx5x] \t2\t\t\t\t\t\t\t\t",
                        "7\t6\t2\t0\t\t1\t-1 [0123456] \t2\t\t\t\t\t\t\t\t",
                    }));
    EXPECT_EQ(section(l), (std::vector<int>{16, 4, 2, 1, 5, 7, 8, 9, 1}));

    // An antenna beyond the mask: no row.
    execute("UPDATE cvn_instance_context SET localkey = '40' WHERE instance_id = 10212");
    HarnexLAFInverseNeighbourListReport far("LAFInverseNeighborListReport", *connection, *dm, log);
    run(far, 102121, 4);
    const std::vector<std::string> none = sheet(far);
    ASSERT_GE(none.size(), 9u);
    EXPECT_EQ(none[8], "_VELL_Control_Information_");
    EXPECT_EQ(far.NumIndRows, 0);
}

TEST_F(LafTest, InverseDefinitionWithoutItsFieldsFailsBeforeTheStatement) {
    CvXMLElement* definition = dm->query("SWinvnbr");
    const RWOrdered fields = definition->getNamedElements("FIELDS.FIELD");
    auto fieldNamed = [&](const char* name) -> CvXMLElement* {
        for (RWCollectable* c : fields)
            if (static_cast<CvXMLElement*>(c)->getAttribute("Name") == name)
                return static_cast<CvXMLElement*>(c);
        return nullptr;
    };
    for (const char* field : {"nant", "esi_ecp", "ecp"}) {
        SCOPED_TRACE(field);
        CvXMLElement* f = fieldNamed(field);
        ASSERT_NE(f, nullptr);
        f->setAttribute("Name", "renamed", 1);
        HarnexLAFInverseNeighbourListReport report("LAFInverseNeighborListReport", *connection,
                                                   *dm, log);
        const size_t from = connection->requests().size();
        EXPECT_EQ(messageOf([&] { run(report, 110111, 2); }),
                  std::string("Query definition SWinvnbr has no field ") + field);
        EXPECT_EQ(sent("hrx_cfg_inv_nbr", from), 0);
        f->setAttribute("Name", field, 1);
    }
}

TEST_F(LafTest, NeighbourListsOverTheNetwork) {
    struct Case {
        std::function<HarnexLAFScenarioReport*()> make;
        int laf;
        std::vector<std::string> rows;
        int columns;
        const char* where;
    };
    auto inverse = [&] {
        return new HarnexLAFInverseNeighbourListReport("LAFInverseNeighborListReport",
                                                       *connection, *dm, log);
    };
    auto cdma = [&] {
        return new HarnexLAFCDMAInverseNeighbourListReport("LAFCDMAInverseNeighborListReport",
                                                           *connection, *dm, log);
    };
    auto handoff = [&] {
        return new HarnexLAF_CDMA_InvDHNeighbourListReport("LAFCDMAInvDHNeighborListReport",
                                                           *connection, *dm, log);
    };
    const Case cases[] = {
        {inverse, 110111,
         {"10\t2\t1\t0\t1\t1\t2 [x1xxxxx] \t3\t0\ty\t4\t5\t6\t\t\t",
          "2\t1\t1\t0\t2\t1\t3 [01xxxxx] \t3\t1\tn\t7\t8\t9\t12\t10\t1"},
         16, " where ncs = 1 and nsg = 3 order by 1,2,3,4,5"},
        {inverse, 102121, {"10\t1\t2\t0\t7\t1\t6 [x12xxxx] \t2\t6\tn\t5\t5\t5\t12\t2\t1"}, 16,
         " where ncs = 1 and nsg = 2 order by 1,2,3,4,5"},
        {cdma, 110111,
         {"1\t2\t1\t1\t0\t1\t1\t3\t1\t12\t10\t1", "1\t10\t2\t1\t0\t1\t1\t3\t1\t\t\t",
          "1\t10\t2\t2\t0\t1\t1\t\t1\t\t\t", "1\t10\t2\t2\t1\t1\t1\t1\t0\t\t\t"},
         12,
         " where ncs_c = 1 and nghbrantf = 1 and ((ecp_c is null and system_id = 1 and ecp = 10)"
         " OR (sid_c= 1 and ecp_c = 10)) order by ecp, cell, ant, sg"},
        {cdma, 102121, {"1\t10\t1\t2\t0\t1\t2\t2\t2\t13\t2\t1"}, 12,
         " where ncs_c = 1 and nghbrantf = 2 and ((ecp_c is null and system_id = 1 and ecp = 2)"
         " OR (sid_c= 1 and ecp_c = 2)) order by ecp, cell, ant, sg"},
        {handoff, 110111,
         {"1\t2\t1\t1\t0\t1\t1\t3\ty\ty\tn\t1\t12\t10\t1", "1\t10\t2\t1\t0\t1\t1\t3\ty\tn\ty\t1\t\t\t",
          "1\t10\t2\t2\t0\t1\t1\t\tn\tn\ty\t1\t\t\t"},
         15,
         " where ncs_c = 1 and nghbrantf = 1 and (nsg is null OR nsg = 3 ) and ((ecp_c is null"
         " and system_id = 1 and ecp = 10) OR (sid_c= 1 and ecp_c = 10)) order by ecp, cell, ant,"
         " sg"},
        {handoff, 103111, {}, 15, " and (nsg is null OR nsg = 1 ) and ((ecp_c is null and system_id = 2 and ecp = 3)"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<HarnexLAFScenarioReport> report(c.make());
        SCOPED_TRACE(report->reportTitle().str() + " " + std::to_string(c.laf));
        const size_t from = connection->requests().size();
        run(*report, c.laf, -1);
        EXPECT_EQ(sent(c.where, from), 1);
        const std::vector<std::string> l = sheet(*report);
        ASSERT_GE(l.size(), 9u);
        const bool own = dynamic_cast<HarnexLAFCDMAInverseNeighbourListReport*>(report.get());
        // The CDMA inverse block: an empty line, the marker, 8 values, the marker.
        const size_t tail = own ? 12 : 11;
        ASSERT_GE(l.size(), 8 + tail);
        EXPECT_EQ(std::vector<std::string>(l.begin() + 8, l.end() - static_cast<long>(tail)), c.rows);
        if (own) {
            EXPECT_EQ(l[0], std::string(52, ' ') + "CDMA INVERSE NEIGHBOR REPORT");
            EXPECT_EQ(l[6], "\t\tCELL\t\t\tNBR\tNBR\tNBR\tBAND\tEXTENDED SYS ID(3)\t\t\t");
            EXPECT_EQ(l[7], "SYSTEM\tECP\tNUM\tANT\tSG\tCS\tANT\tSG\tCLASS\tDCS\tECP\tSYSTEM\t");
            const std::vector<std::string> block(l.end() - static_cast<long>(tail), l.end());
            EXPECT_EQ(block, (std::vector<std::string>{
                                 "", "_Vell_Control_Information_",
                                 "NumIndCols\t" + std::to_string(c.columns),
                                 "NumIndRows\t" + std::to_string(c.rows.size()), "PageOrient\t2",
                                 "CR_RptHeaderStart\t1", "CR_RptHeaderEnd\t5",
                                 "CR_ColHeaderStart\t7", "CR_ColHeaderEnd\t8", "CR_DataRowStart\t9",
                                 "CR_DataColStart\t1", "_Vell_Control_Information_"}));
        } else {
            EXPECT_EQ(section(l), (std::vector<int>{c.columns, static_cast<int>(c.rows.size()), 2,
                                                    1, 5, 7, 8, 9, 1}));
        }
    }
    EXPECT_EQ(std::string(45, ' ') + "CDMA INVERSE DIRECTED HANDOFF NEIGHBOR (FCI) REPORT",
              HarnexLAF_CDMA_InvDHNeighbourListReport("LAFCDMAInvDHNeighborListReport",
                                                      *connection, *dm, log)
                  .getHeaderTitle());
}

TEST_F(LafTest, UnsafeLocalIdsSendNoNeighbourStatement) {
    const char* const tables[] = {"hrx_cfg_inv_nbr", "hrx_cfg_cdma_inv_nbr", "hrx_cfg_cdma_inv_nbr"};
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        std::unique_ptr<HarnexLAFScenarioReport> report;
        if (which == 0)
            report = std::make_unique<HarnexLAFInverseNeighbourListReport>(
                "LAFInverseNeighborListReport", *connection, *dm, log);
        else if (which == 1)
            report = std::make_unique<HarnexLAFCDMAInverseNeighbourListReport>(
                "LAFCDMAInverseNeighborListReport", *connection, *dm, log);
        else
            report = std::make_unique<HarnexLAF_CDMA_InvDHNeighbourListReport>(
                "LAFCDMAInvDHNeighborListReport", *connection, *dm, log);
        info->setActiveInstance(110111, 2);
        report->configure(*info);
        report->preBuild();
        // The cell's local id, after the head: it enters every neighbour statement.
        execute("UPDATE cvn_instance_context SET localkey = '1 or 1=1' WHERE instance_id = 1101");
        const size_t from = connection->requests().size();
        EXPECT_EQ(messageOf([&] { report->buildReport(); }),
                  "Not an integer for an SQL statement: \"1 or 1=1\"");
        EXPECT_EQ(sent(tables[which], from), 0);
        execute("UPDATE cvn_instance_context SET localkey = '1' WHERE instance_id = 1101");
    }
}

TEST_F(LafTest, CdmaInverseWithoutSecondHeadingsHasNoColumns) {
    useQuerySet(headSet(
        "select 1101, '', 11011, '1'", "select 0, '', '0', '0'", "select 0, ''",
        "<QUERY Name=\"LAFCDMAInverseNeighborListReport\"><HEADINGS><FIRST><COLUMN Name=\"A\"/>"
        "<COLUMN/></FIRST></HEADINGS><SELECTS><SELECT Name=\"SWcdmainvnbr\"/></SELECTS>"
        "<FORMATTING><FORMAT PageOrient=\"1\"/></FORMATTING></QUERY>"
        "<QUERY Name=\"SWcdmainvnbr\" Select=\"select x, y from (values (1, 2, 0, 0, 0, 0, 0, 0, 0,"
        " 0, 0)) t(x, y, ncs_c, nghbrantf, ecp_c, system_id, ecp, sid_c, cell, ant, sg)\"><FIELDS><FIELD Name=\"x\"/><FIELD Name=\"y\"/>"
        "</FIELDS></QUERY>"));
    HarnexLAFCDMAInverseNeighbourListReport report("LAFCDMAInverseNeighborListReport",
                                                   *connection, *dm, log);
    run(report, 110111, 2);
    const std::vector<std::string> l = sheet(report);
    ASSERT_EQ(l.size(), 8u + 12u);
    EXPECT_EQ(l[6], "A\t\t");
    EXPECT_EQ(l[7], "");
    EXPECT_EQ(l[8], "");
    EXPECT_EQ(l[10], "NumIndCols\t0");
    EXPECT_EQ(l[11], "NumIndRows\t0");
    EXPECT_EQ(l[12], "PageOrient\t1");
}

TEST_F(LafTest, CdmaInverseFullDiskHasTheOneBlankMessage) {
    const long limit = 700;  // the head and headings fit, the control block does not
    const tvtest::DiskFullRun child = tvtest::runWithFileSizeLimit(limit, [&]() -> std::string {
        info->setActiveInstance(110111, 2);
        HarnexLAFCDMAInverseNeighbourListReport report("LAFCDMAInverseNeighborListReport",
                                                       *connection, *dm, log);
        report.configure(*info);
        try {
            report.generate();
        } catch (const CvException& e) {
            return e.why();
        }
        return "no exception";
    });
    ASSERT_EQ(child.status, 0) << child.report;
    EXPECT_EQ(child.report, "Unable to write all of the report - check disk space");
}

}  // namespace
