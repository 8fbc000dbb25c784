// The reports that write their own data lines (trunk group totals, cell locations, retry
// lists, SS indicators, channel-set usage), run as the report program runs them: over rows
// of the test's own (a one-column table whose texts hold the '|'-separated fields) for the
// folding rules, and over the fixture network with the deployment query set, checked
// against SQL over the same rows and by the sheet checker.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfgaudit/foldreports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "testing/thrown.h"
#include "vendortestsupport/fixtureradio.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"
#include "vendortestsupport/requestprobe.h"

namespace {

using tvtest::messageOf;

std::vector<std::string> split(const std::string& line, char at = '\t') {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, at)) out.push_back(cell);
    if (!line.empty() && line.back() == at) out.emplace_back();
    return out;
}

// The control section's values by name.
std::map<std::string, int> section(const std::vector<std::string>& lines) {
    std::map<std::string, int> out;
    size_t at = 0;
    while (at < lines.size() && lines[at] != "_VELL_Control_Information_") ++at;
    for (++at; at < lines.size() && lines[at] != "_VELL_Control_Information_"; ++at) {
        const size_t tab = lines[at].find('\t');
        out[lines[at].substr(0, tab)] = std::stoi(lines[at].substr(tab + 1));
    }
    return out;
}

// The data lines: from CR_DataRowStart up to the section.
std::vector<std::string> dataLines(const std::vector<std::string>& lines) {
    const int start = section(lines)["CR_DataRowStart"];
    std::vector<std::string> out;
    for (size_t i = static_cast<size_t>(start - 1);
         i < lines.size() && lines[i] != "_VELL_Control_Information_"; ++i)
        out.push_back(lines[i]);
    return out;
}

// A query set of one report: its own QUERY naming `data`, whose select reads the rows of
// vt_rows in order, with `fields` FIELD definitions.
std::string ownSet(const std::string& report, const std::string& data, int fields,
                   const std::string& extra = "") {
    std::string xml = "<QUERYSET><QUERY Name=\"" + report + "\"><SELECTS><SELECT Name=\"" + data +
                      "\"/></SELECTS></QUERY><QUERY Name=\"" + data +
                      "\" Select=\"select r from vt_rows order by n\"><FIELDS>";
    for (int i = 1; i <= fields; ++i) xml += "<FIELD Name=\"f" + std::to_string(i) + "\"/>";
    return xml + "</FIELDS></QUERY>" + extra +
           "<QUERY Name=\"ScenarioReportEcpLoadTime\" Select=\"select 1 where %instance = 0\"/>"
           "</QUERYSET>";
}

class FoldTest : public tvtest::ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const std::string& sql : tvtest::radioFixtureSql()) {
            execute(sql);
            if (HasFatalFailure()) return;
        }
        // The test's own data query is answered with the canned rows.
        probe = std::make_unique<tvtest::RequestProbe>(
            *connection, [this](const std::string& request) -> std::optional<std::string> {
                if (watch) watch(request);
                if (request.find("from vt_rows") == std::string::npos) return std::nullopt;
                return tvtest::cannedRows(canned);
            });
    }
    void TearDown() override {
        probe.reset();
        ReportDb::TearDown();
    }
    void rows(const std::vector<std::string>& texts) { canned = texts; }
    std::vector<std::string> canned;
    std::function<void(const std::string&)> watch;
    std::unique_ptr<tvtest::RequestProbe> probe;
    tvtest::ReportRun run(HarnexConfigReport& report, const std::string& scenarioId,
                          int plan = -1) {
        tvtest::TaskNames names;
        names.scenarioId = scenarioId;
        names.templateName = "Template";
        auto info = tvtest::taskInfo(names);
        info->chanSetPlanId = plan;
        return tvtest::runReport(report, *dm, *connection, *info);
    }
    std::string sheetOf(HarnexSingleSheetScenarioReport& report) {
        return dm->streamFilename(report.fileIndex).str();
    }
    std::vector<std::string> callsSince(size_t from) {
        return {scenario->calls().begin() + static_cast<long>(from), scenario->calls().end()};
    }
};

TEST_F(FoldTest, TrunkGroupRowsAndTotals) {
    useQuerySet(ownSet("TrunkGroupReport", "TrunkGroupRadios", 18));
    const std::vector<std::string> texts = {
        "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18",
        "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17",
        "1|2|3|4|5|6|7|8|9|10|abc|x|3|4|5|6|7|8"};
    rows(texts);
    // The sheet's line count whenever the procedure or the data query goes out.
    std::vector<std::pair<std::string, size_t>> seen;
    HarnexTrunkGroupReport* target = nullptr;
    watch = [&](const std::string& request) {
        const size_t n =
            target && target->fileIndex >= 0 ? lines(sheetOf(*target)).size() : 0;
        if (request.find("CR_CP_TrunkGroup") != std::string::npos) seen.emplace_back("proc", n);
        if (request.find("from vt_rows") != std::string::npos) seen.emplace_back("query", n);
    };
    HarnexTrunkGroupReport report("TrunkGroupReport", *probe, *dm, log);
    target = &report;
    run(report, "1");
    const std::string path = sheetOf(report);
    const std::vector<std::string> l = lines(path);
    const std::vector<std::string> data = dataLines(l);
    ASSERT_EQ(data.size(), 4u);
    // The reference: the written rows and the totals worked out here from the texts.
    long totals[8] = {};
    std::vector<std::string> expected;
    for (const std::string& text : texts) {
        const std::vector<std::string> f = split(text, '|');
        if (f.size() < 18) continue;
        std::string line;
        for (size_t i = 0; i < 11; ++i) line += (i ? "\t" : "") + f[i];
        for (size_t i = 11; i < 18; ++i) line += "\t" + std::to_string(std::atoi(f[i].c_str()));
        expected.push_back(line);
        for (size_t i = 10; i < 18; ++i) totals[i - 10] += std::atoi(f[i].c_str());
    }
    std::string totalLine = "\t\tTOTALS:\t\t\t\t\t\t\t\t" + std::to_string(totals[0]);
    for (int c = 1; c < 8; ++c) totalLine += "\t" + std::to_string(totals[c]);
    EXPECT_EQ(data[0], expected[0]);
    EXPECT_EQ(data[1], expected[1]);
    EXPECT_NE(data[1].find("\tabc\t0\t"), std::string::npos);
    EXPECT_EQ(data[2], "");
    EXPECT_EQ(data[3], totalLine);
    EXPECT_EQ(split(data[3])[2], "TOTALS:");
    EXPECT_EQ(split(data[3])[10], std::to_string(totals[0]));
    const auto s = section(l);
    EXPECT_EQ(s.at("NumIndRows"), 3);
    EXPECT_EQ(s.at("NumIndCols"), 18);
    EXPECT_EQ(s.at("CR_ColHeaderStart"), 8);
    EXPECT_EQ(s.at("CR_DataRowStart"), 10);
    EXPECT_EQ(l[5], "");
    EXPECT_EQ(split(l[6]).size(), 18u);
    EXPECT_EQ(split(l[6])[17].substr(0, 3), "*  ");
    // Cells, then antennas; the procedure once, when the sheet had 9 lines, then the query.
    std::vector<std::string> augments;
    for (const std::string& c : scenario->calls())
        if (c.rfind("populateTempScenarioTable(", 0) == 0) augments.push_back(c);
    EXPECT_EQ(augments, (std::vector<std::string>{"populateTempScenarioTable(Cell,1)",
                                                  "populateTempScenarioTable(Antenna,1)"}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, size_t>("proc", 9)));
    EXPECT_EQ(seen[1].first, "query");
}

TEST_F(FoldTest, TrunkGroupOverTheFixtureNetwork) {
    HarnexTrunkGroupReport report("TrunkGroupReport", *connection, *dm, log);
    run(report, "1");
    const std::string path = sheetOf(report);
    const std::vector<std::string> data = dataLines(lines(path));
    // The reference: every fixture radio of every antenna, summed here by SQL.
    const std::vector<std::string> sums = select(
        "SELECT count(*) FILTER (WHERE stat = 'e') || '|' ||"
        " count(*) FILTER (WHERE stat = 'e' AND tech = 'amps') || '|' ||"
        " count(*) FILTER (WHERE stat = 'e' AND tech = 'tdma') || '|' ||"
        " count(*) FILTER (WHERE stat = 'e' AND tech = 'dcch') || '|' ||"
        " count(*) FILTER (WHERE stat = 'g' AND tech = 'amps') || '|' ||"
        " count(*) FILTER (WHERE stat = 'g' AND tech = 'tdma') || '|' ||"
        " count(*) FILTER (WHERE stat = 'u' AND tech = 'amps') || '|' ||"
        " count(*) FILTER (WHERE stat = 'u' AND tech = 'tdma') FROM hrx_cfg_radio");
    const std::string antennas = select("SELECT count(*) FROM hrx_cfg_trunk_group")[0];
    ASSERT_EQ(data.size(), static_cast<size_t>(std::stoi(antennas)) + 2);
    const std::vector<std::string> last = split(data.back());
    ASSERT_EQ(last.size(), 18u);
    const std::vector<std::string> totals(last.begin() + 10, last.end());
    EXPECT_EQ(totals, split(sums[0], '|'));
    // One antenna's line against its own rows.
    const std::string one = select(
        "SELECT t.ecp || '|' || t.cell || '|' || t.dcs || '|' || t.tg_amps || '|' ||"
        " (SELECT count(*) FROM hrx_cfg_radio r WHERE r.antenna_instance_id = t.instance_id"
        " AND r.stat = 'e') FROM hrx_cfg_trunk_group t ORDER BY t.ecp, t.cell, t.antenna"
        " LIMIT 1")[0];
    const std::vector<std::string> first = split(data[0]);
    const std::vector<std::string> ref = split(one, '|');
    EXPECT_EQ((std::vector<std::string>{first[0], first[1], first[6], first[7], first[10]}), ref);
    EXPECT_EQ(sheetCheckWith(path, "--trailer 2"), "");
}

TEST_F(FoldTest, LocationLinesFoldConsecutiveRowsOfACell) {
    useQuerySet(ownSet("LatLongElevReport", "LatLongElevation", 9));
    const std::string zeros = "\t  0.00\t  0.00\t  0.00\t  0.00\t  0.00\t  0.00\t  0.00";
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"heights by antenna, a short row, a repeat, an antenna out of range",
         {"10|3|3|a|b|c|d|0|30", "10|3|3|a|b|c|d|2|1234", "10|3|3|a|b|c|d|5|7",
          "10|3|3|a|b|c|d|2", "10|3|3|a|b|c|d|2|40", "10|4|4|e|f|g|h|9|50"},
         {"10\t3\t3\ta\tb\tc\td\t 30.00\t  0.00\t 40.00\t  0.00\t  0.00\t  7.00\t  0.00",
          "10\t4\t4\te\tf\tg\th" + zeros}},
        {"only consecutive rows group",
         {"1|3|3|a|b|c|d|1|1", "1|4|4|a|b|c|d|1|2", "1|3|3|x|b|c|d|2|3"},
         {"1\t3\t3\ta\tb\tc\td\t  0.00\t  1.00\t  0.00\t  0.00\t  0.00\t  0.00\t  0.00",
          "1\t4\t4\ta\tb\tc\td\t  0.00\t  2.00\t  0.00\t  0.00\t  0.00\t  0.00\t  0.00",
          "1\t3\t3\tx\tb\tc\td\t  0.00\t  0.00\t  3.00\t  0.00\t  0.00\t  0.00\t  0.00"}},
        {"cell 0 is a cell of its own",
         {"1|0|0|a|b|c|d|-1|5", "1|5|5|a|b|c|d|6|6"},
         {"1\t0\t0\ta\tb\tc\td" + zeros,
          "1\t5\t5\ta\tb\tc\td\t  0.00\t  0.00\t  0.00\t  0.00\t  0.00\t  0.00\t  6.00"}},
        {"no rows", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rows(c.rows);
        HarnexLatLongElevReport report("LatLongElevReport", *probe, *dm, log);
        run(report, "1");
        const std::vector<std::string> l = lines(sheetOf(report));
        EXPECT_EQ(dataLines(l), c.lines);
        EXPECT_EQ(section(l).at("NumIndRows"), static_cast<int>(c.lines.size()));
        EXPECT_EQ(sheetCheck(sheetOf(report)), "");
    }
}

TEST_F(FoldTest, RetryEntriesSixToALine) {
    useQuerySet(ownSet("DrlLastRetryBitReport", "DRLLastRetryBit", 12));
    std::vector<std::string> texts;
    for (int i = 1; i <= 7; ++i)
        texts.push_back("1|2|3|4|5|6|7|8|r" + std::to_string(i) + "|" + std::to_string(i) +
                        "|C" + std::to_string(i) + "|f");
    texts.push_back("1|2|3|4|5|6|7|8|9|10|11");  // 11 fields: passed over
    texts.push_back("1|2|3|4|5|7|7|8|s|1||");
    texts.push_back("1|2|3|4|5|8|7|8|t|1|ABCDEFGH|1");
    rows(texts);
    HarnexDrlLastRetryBitReport report("DrlLastRetryBitReport", *probe, *dm, log);
    run(report, "1");
    const std::vector<std::string> l = lines(sheetOf(report));
    EXPECT_EQ(l[5], "ANT = physical antenna");
    EXPECT_EQ(dataLines(l),
              (std::vector<std::string>{
                  "1\t2\t3\t4\t5\t6\t7\t8\tr1\tC1 ;f\tC2 ;f\tC3 ;f\tC4 ;f\tC5 ;f\tC6 ;f",
                  "1\t2\t3\t4\t5\t6\t7\t8\tr7\tC7 ;f", "1\t2\t3\t4\t5\t7\t7\t8\ts\t_ ;_",
                  "1\t2\t3\t4\t5\t8\t7\t8\tt\tABCDEFGH ;1"}));
    const auto s = section(l);
    EXPECT_EQ(s.at("NumIndRows"), 4);
    EXPECT_EQ(s.at("CR_RptHeaderEnd"), 6);
    EXPECT_EQ(s.at("CR_ColHeaderStart"), 8);
    EXPECT_EQ(s.at("CR_DataRowStart"), 10);
    EXPECT_EQ(s.at("NumIndCols"), 15);
    EXPECT_EQ(sheetCheckWith(sheetOf(report), "--ragged"), "");
}

TEST_F(FoldTest, SSFlagsDecoded) {
    useQuerySet(ownSet("SSIndicatorReport", "SSIndicator", 10));
    rows({"1|2|3|-1|7|x|0|a|b|c", "1|2|3|4|5|6|7|8|9", "1|2|3|0|0|7|-1|d|e|f",
          "1|2|3|4|5|6|7|8|9", "1|2|3| 1|+2|-0|abc|g|h|i"});
    HarnexSSIndicatorReport report("SSIndicatorReport", *probe, *dm, log);
    run(report, "1");
    const std::vector<std::string> l = lines(sheetOf(report));
    EXPECT_EQ(dataLines(l),
              (std::vector<std::string>{"1\t2\t3\tSTRONGEST\t YES\tSERVING\tNO\ta\tb\tc",
                                        "1\t2\t3\tSERVING\tNO\tSTRONGEST\tYES\td\te\tf",
                                        "1\t2\t3\tSTRONGEST\t YES\tSERVING\tNO\tg\th\ti"}));
    EXPECT_EQ(section(l).at("NumIndRows"), 5);
}

TEST_F(FoldTest, ChannelSetsOfOneKeyOnOneLine) {
    useQuerySet(ownSet("ChannelSetUsageReport", "ChannelSetUsage", 8,
                       "<QUERY Name=\"ChannelSetBands\" Select=\"select plan_id from "
                       "hrx_cfg_chanset_plan\"/>"));
    rows({"1|2|3|4|7|9|800|A", "1|2|3|4|07|9|800|B", "1|2|3|4|7|9|800", "0|0|0|0|7|9|800|C",
          "1|2|3|4|7|9|1900|D", "1|2|3|4|7|9|800|E"});
    HarnexChannelSetUsageReport report("ChannelSetUsageReport", *probe, *dm, log);
    EXPECT_EQ(report.PageOrient, 1);
    run(report, "1", 2);
    EXPECT_EQ(report.channelSetPlanId, 2);
    const std::vector<std::string> l = lines(sheetOf(report));
    EXPECT_EQ(dataLines(l),
              (std::vector<std::string>{"1\t2\t3\t4\t7\t9\t800\tA, B, C",
                                        "1\t2\t3\t4\t7\t9\t1900\tD", "1\t2\t3\t4\t7\t9\t800\tE"}));
    EXPECT_EQ(section(l).at("NumIndRows"), 3);
    EXPECT_EQ(section(l).at("PageOrient"), 1);
    EXPECT_EQ(sheetCheck(sheetOf(report)), "");

    // No plan defined: logged and thrown before any data line.
    execute("DELETE FROM hrx_cfg_chanset_plan");
    HarnexChannelSetUsageReport none("ChannelSetUsageReport", *probe, *dm, log);
    EXPECT_EQ(messageOf([&] { run(none, "1", 2); }), "No Channel Set Plans defined");
    EXPECT_EQ(log.count("No Channel Set Plans defined"), 1u);
}

TEST_F(FoldTest, ChannelSetUsageOverTheFixtureNetworkReadsTheTasksPlan) {
    for (int plan : {1, 2}) {
        SCOPED_TRACE(plan);
        HarnexChannelSetUsageReport report("ChannelSetUsageReport", *probe, *dm, log);
        run(report, "1", plan);
        const std::string path = sheetOf(report);
        // The reference: each antenna's sets of the plan, joined in name order by SQL.
        const std::vector<std::string> expected = select(
            "SELECT a.ecp || '|' || a.cell || '|' || a.antenna || '|' || s.spectrum || '|' ||"
            " string_agg(s.set_name, ', ' ORDER BY s.set_name) FROM hrx_cfg_antenna_chanset a"
            " JOIN hrx_cfg_chanset s ON s.plan_id = a.plan_id AND s.set_id = a.set_id WHERE"
            " a.plan_id = " + std::to_string(plan) + " GROUP BY a.ecp, a.cell, a.antenna,"
            " a.sg, a.instance_id, s.spectrum ORDER BY a.ecp, a.cell, a.antenna, a.sg,"
            " a.instance_id, s.spectrum");
        ASSERT_FALSE(expected.empty());
        std::vector<std::string> got;
        for (const std::string& line : dataLines(lines(path))) {
            const std::vector<std::string> c = split(line);
            got.push_back(c[0] + "|" + c[1] + "|" + c[3] + "|" + c[6] + "|" + c[7]);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(sheetCheck(path), "");
    }
}

TEST_F(FoldTest, LocationRetryAndSSOverTheFixtureNetwork) {
    {
        HarnexLatLongElevReport report("LatLongElevReport", *probe, *dm, log);
        run(report, "1");
        const std::vector<std::string> data = dataLines(lines(sheetOf(report)));
        const std::vector<std::string> expected = select(
            "SELECT l.ecp || '|' || l.cell || '|' || string_agg(to_char(h.height, 'FM9990.00'),"
            " '|' ORDER BY h.antenna) FROM hrx_cfg_cell_location l JOIN hrx_cfg_antenna_height h"
            " ON h.cell_instance_id = l.instance_id GROUP BY l.ecp, l.cell ORDER BY l.ecp, l.cell");
        ASSERT_EQ(data.size(), expected.size());
        for (size_t i = 0; i < data.size(); ++i) {
            const std::vector<std::string> c = split(data[i]);
            ASSERT_EQ(c.size(), 14u);
            const std::vector<std::string> ref = split(expected[i], '|');
            EXPECT_EQ(c[0] + "|" + c[1], ref[0] + "|" + ref[1]);
            // The fixture's antennas are numbered 1 and 2.
            EXPECT_EQ(std::stod(c[8]), std::stod(ref[2]));
            EXPECT_EQ(std::stod(c[9]), std::stod(ref[3]));
            EXPECT_EQ(std::stod(c[7]), 0.0);
        }
        EXPECT_EQ(sheetCheck(sheetOf(report)), "");
    }
    {
        HarnexDrlLastRetryBitReport report("DrlLastRetryBitReport", *probe, *dm, log);
        run(report, "1");
        const std::vector<std::string> data = dataLines(lines(sheetOf(report)));
        // Lines per antenna: its entries in sixes.
        const int expected = std::stoi(select(
            "SELECT sum((n + 5) / 6) FROM (SELECT count(*) n FROM hrx_cfg_retry_list GROUP BY"
            " instance_id) x")[0]);
        EXPECT_EQ(static_cast<int>(data.size()), expected);
        EXPECT_EQ(sheetCheckWith(sheetOf(report), "--ragged"), "");
    }
    {
        HarnexSSIndicatorReport report("SSIndicatorReport", *probe, *dm, log);
        run(report, "1");
        const std::vector<std::string> data = dataLines(lines(sheetOf(report)));
        const std::vector<std::string> expected = select(
            "SELECT ecp || '|' || cell || '|' || CASE WHEN ss0 <> 0 THEN 'STRONGEST' ELSE"
            " 'SERVING' END || '|' || CASE WHEN so1 <> 0 THEN 'YES' ELSE 'NO' END FROM"
            " hrx_cfg_ss_flags ORDER BY ecp, cell");
        ASSERT_EQ(data.size(), expected.size());
        for (size_t i = 0; i < data.size(); ++i) {
            const std::vector<std::string> c = split(data[i]);
            EXPECT_EQ(c[0] + "|" + c[1] + "|" + c[3] + "|" + c[6], expected[i]);
        }
        EXPECT_EQ(sheetCheck(sheetOf(report)), "");
    }
}

}  // namespace
