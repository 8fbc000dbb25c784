// The channel reports of a voice LAF over the fixture network, its LAFs and their radios
// (vendortestsupport's lafnetwork.h), each run as the report program runs a report made per
// instance: the channel block and control section through query sets of the test's own
// (odd record and field counts), the Kivarro and series II assignment over the deployment
// queries and procedures against blocks computed here in SQL, the DCA look-up, the refused
// set row, the co-channel and adjacent usage, and the failures that end a report early.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "cfgaudit/lafchannelreports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sqlhelp/select.h"
#include "testing/thrown.h"
#include "vendortestsupport/lafnetwork.h"
#include "vendortestsupport/reportdb.h"
#include "vendortestsupport/reportrun.h"

namespace {

using tvtest::messageOf;

const char kNoSets[] =
    "Channel set definition does not match channel numbers at LAF: Check Channel Set Plan "
    "settings";
const char kNoUsage[] = "Channel set definition does not match channel numbers at LAF";

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, at)) out.push_back(part);
    if (!text.empty() && text.back() == at) out.push_back("");
    return out;
}

// The twelve lines of a channel report's control section.
std::vector<std::string> channelSection(int columns, int rows) {
    return {"_VELL_Control_Information_", "NumIndCols\t" + std::to_string(columns),
            "NumIndRows\t" + std::to_string(rows), "PageOrient\t2", "CR_RptHeaderStart\t1",
            "CR_RptHeaderEnd\t5", "CR_ColHeaderStart\t7", "CR_ColHeaderEnd\t8",
            "CR_DataRowStart\t9", "CR_DataColStart\t1", "CR_ReportType\tEntity",
            "_VELL_Control_Information_"};
}

// The block lines (from line 9, before the section) of a finished sheet.
std::vector<std::string> blocks(const std::vector<std::string>& sheet) {
    if (sheet.size() < 8 + 12) return {};
    return std::vector<std::string>(sheet.begin() + 8, sheet.end() - 12);
}

// The expected assignment blocks of a LAF instance under plan 1, computed from the
// configuration rows: the sets with a channel of the LAF's radios, by set id; one column
// per set channel, "...." without a radio on it. `analog` is the SQL test of a radio row r.
const char kAssignmentReference[] =
    "select s.set_name || ':' || s.set_id || string_agg(E'\\t' || coalesce(r.channel::text,"
    " '....'), '' order by c.channel, r.vrno), 'SAT/DVCC Code' || string_agg(E'\\t' ||"
    " coalesce(case when ANALOG then r.sat else r.dvcc end::text, ''), '' order by c.channel,"
    " r.vrno), 'Transmit Ant' || string_agg(E'\\t' || coalesce(r.tr_ant::text, ''), '' order"
    " by c.channel, r.vrno), 'Radio Type' || string_agg(E'\\t' || coalesce(r.radio_type, ''),"
    " '' order by c.channel, r.vrno), 'Radio Status' || string_agg(E'\\t' || coalesce(r.status,"
    " ''), '' order by c.channel, r.vrno), 'DCA Active' || string_agg(E'\\t' ||"
    " coalesce(i.dcaact, ''), '' order by c.channel, r.vrno), 'MPC' || string_agg(E'\\t' ||"
    " coalesce(r.mpc::text, ''), '' order by c.channel, r.vrno) from hrx_cfg_chanset s join"
    " hrx_cfg_chanset_chan c on c.plan_id = s.plan_id and c.set_id = s.set_id left join"
    " hrx_cfg_laf_radio r on r.vlaf_inst_id = LAF and r.channel = c.channel left join"
    " hrx_cfg_ctm_info i on i.system_id = r.system_id and i.ecp = r.ecp and i.cell = r.cell"
    " and i.vrg = r.vrg and i.vrno = r.vrno and i.ts = 0 where s.plan_id = 1 and exists"
    " (select 1 from hrx_cfg_chanset_chan x join hrx_cfg_laf_radio y on y.channel = x.channel"
    " where x.plan_id = 1 and x.set_id = s.set_id and y.vlaf_inst_id = LAF) group by s.set_id,"
    " s.set_name order by s.set_id";

// The expected usage blocks of a LAF instance: the other LAFs' radios on its channels
// (OFFSETS: the channel differences), by key and set, each block after its key lines.
const char kUsageReference[] =
    "select 'System ID:' || r.system_id, 'ECP:' || r.ecp, 'Cell:' || r.cell, 'Ant:' ||"
    " r.antenna, 'SG:' || r.sg, coalesce(s.set_name, '') || ':' || coalesce(s.set_id, 0) ||"
    " string_agg(E'\\t' || r.channel, '' order by r.channel, r.vrno), 'SAT/DVCC Code' ||"
    " string_agg(E'\\t' || case when lower(r.radio_type) = 'amps' then r.sat else r.dvcc end,"
    " '' order by r.channel, r.vrno), 'Transmit Ant' || string_agg(E'\\t' || r.tr_ant, '' order"
    " by r.channel, r.vrno), 'Radio Type' || string_agg(E'\\t' || r.radio_type, '' order by"
    " r.channel, r.vrno), 'Radio Status' || string_agg(E'\\t' || r.status, '' order by"
    " r.channel, r.vrno), 'DCA Active' || string_agg(E'\\t' || coalesce(i.dcaact, ''), ''"
    " order by r.channel, r.vrno), 'MPC' || string_agg(E'\\t' || r.mpc, '' order by r.channel,"
    " r.vrno) from hrx_cfg_laf_radio r left join (select c.channel, cs.set_id, cs.set_name"
    " from hrx_cfg_chanset_chan c join hrx_cfg_chanset cs on cs.plan_id = c.plan_id and"
    " cs.set_id = c.set_id where c.plan_id = 1) s on s.channel = r.channel left join"
    " hrx_cfg_ctm_info i on i.system_id = r.system_id and i.ecp = r.ecp and i.cell = r.cell"
    " and i.vrg = r.vrg and i.vrno = r.vrno and i.ts = 0 where r.vlaf_inst_id <> LAF and"
    " r.channel in (select m.channel + d from hrx_cfg_laf_radio m, unnest(array[OFFSETS]) d"
    " where m.vlaf_inst_id = LAF) group by r.system_id, r.ecp, r.cell, r.antenna, r.sg,"
    " s.set_id, s.set_name order by r.system_id, r.ecp, r.cell, r.antenna, r.sg, s.set_id";

// The integer arguments of a procedure request as sent, blank-separated.
std::string procedureArguments(const std::string& request) {
    static const std::regex quoted("\"(-?[0-9]+)\"");
    std::string values;
    for (std::sregex_iterator it(request.begin(), request.end(), quoted), end; it != end; ++it)
        values += (values.empty() ? "" : " ") + std::string((*it)[1]);
    return values;
}

std::string substituted(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values)
        for (size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), value);
    return text;
}

class ChannelTest : public tvtest::ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const auto& sqls : {tvtest::lafNetworkSql(), tvtest::lafChannelSql()})
            for (const std::string& sql : sqls) {
                execute(sql);
                if (HasFatalFailure()) return;
            }
        info = task("n", "n");
    }
    // A task row of plan 1 with the test-channels and equipped-only texts.
    static std::unique_ptr<HarnexReportInfo> task(const std::string& test,
                                                  const std::string& equipped) {
        std::vector<std::string> c = split(tvtest::taskRowText(tvtest::TaskNames{}), '|');
        c[2] = "1";
        c[33] = test;
        c[34] = equipped;
        std::string text;
        for (size_t i = 0; i < c.size(); ++i) text += (i ? "|" : "") + c[i];
        CvXMLElement row(nullptr, "OBJECT");
        row.appendCharacterData(text.c_str());
        return std::make_unique<HarnexReportInfo>(&row);
    }
    // The deployment set with these definitions in place of its own of the same names.
    void replaceQueries(const std::vector<std::string>& definitions) {
        std::ifstream in(CFGAUDIT_QUERYDEFS);
        std::stringstream text;
        text << in.rdbuf();
        std::string set = text.str();
        for (const std::string& d : definitions) {
            const std::string name = d.substr(0, d.find("\" "));
            set = std::regex_replace(set, std::regex("<QUERY Name=\"" + name + "\"[^>]*/>"), "");
            set.insert(set.rfind("</QUERYSET>"), "<QUERY Name=\"" + d + "\n");
        }
        useQuerySet(set);
    }
    void run(HarnexConfigReport& report, int laf, int series, HarnexReportInfo* with = nullptr) {
        tvtest::runLafReport(report, *dm, *connection, with ? *with : *info, laf, series);
    }
    std::string path(HarnexSingleSheetScenarioReport& report) {
        return dm->streamFilename(report.fileIndex).str();
    }
    std::vector<std::string> sheet(HarnexSingleSheetScenarioReport& report) {
        return lines(path(report));
    }
    // The requests sent since `from` whose text holds `part`.
    std::vector<std::string> sent(const std::string& part, size_t from = 0) {
        std::vector<std::string> out;
        const auto& r = connection->requests();
        for (size_t i = from; i < r.size(); ++i)
            if (r[i].find(part) != std::string::npos) out.push_back(r[i]);
        return out;
    }
    // Each reference row's columns as lines, then the empty line of its block.
    std::vector<std::string> reference(const std::string& sql) {
        std::vector<std::string> out;
        for (const std::string& row : select(sql)) {
            for (const std::string& line : split(row, '|')) out.push_back(line);
            out.push_back("");
        }
        return out;
    }
    std::vector<std::string> assignmentReference(int laf, const std::string& analog) {
        return reference(substituted(kAssignmentReference,
                                     {{"LAF", std::to_string(laf)}, {"ANALOG", analog}}));
    }
    std::vector<std::string> usageReference(int laf, const std::string& offsets) {
        return reference(substituted(kUsageReference,
                                     {{"LAF", std::to_string(laf)}, {"OFFSETS", offsets}}));
    }
    std::unique_ptr<HarnexReportInfo> info;
};

// ---- the channel block and the control section ------------------------------------------

TEST_F(ChannelTest, BlocksOfThreeSevenAndNoRecords) {
    execute("CREATE TABLE IF NOT EXISTS vt_chan_rows (set_id integer, n integer, chk integer,"
            " chan integer, type text)");
    execute("DELETE FROM vt_chan_rows");
    // Set 1: three records, the second with check channel 10 and channel 12; set 2: seven;
    // set 3: none.
    execute("INSERT INTO vt_chan_rows VALUES (1, 1, 101, 101, 'amps'), (1, 2, 10, 12, 'amps'),"
            " (1, 3, 103, 103, 'tdma')");
    execute("INSERT INTO vt_chan_rows SELECT 2, g, 200 + g, 200 + g, 'AMPS' FROM"
            " generate_series(1, 7) g");
    replaceQueries({
        "s2ChanSetsInUse\" Select=\"select 'S', 1 union all select 'T', 2 union all select"
        " 'U', 3\"/>",
        "ChanAssmtChSetInfo\" Select=\"select chk, chan, 5, 60 + n, n, type, 'st' || n, 1, n,"
        " 9 from vt_chan_rows where set_id = %chanset order by n\"/>",
    });
    HarnexLAFChannelAssignmentReport report("LAFChannelAssignmentReport", *connection, *dm, log);
    const size_t from = connection->requests().size();
    run(report, 110111, 2);
    const std::vector<std::string> l = sheet(report);
    ASSERT_EQ(l.size(), 8u + 24u + 12u) << joined(l);
    EXPECT_EQ(l[0], std::string(40, ' ') + "CHANNEL ASSIGNMENT REPORT");
    EXPECT_EQ(l[6], "SPECTRUM:\tChannels in use at the selected LAF");
    EXPECT_EQ(l[7], "CHANNEL SET\t    ");
    const std::vector<std::string> first(l.begin() + 8, l.begin() + 16);
    EXPECT_EQ(first, (std::vector<std::string>{
                         "S:1\t101\t....\t103", "SAT/DVCC Code\t5\t\t63", "Transmit Ant\t1\t\t3",
                         "Radio Type\tamps\t\ttdma", "Radio Status\tst1\t\tst3",
                         "DCA Active\ty\t\t", "MPC\t9\t\t9", ""}));
    EXPECT_EQ(l[16], "T:2\t201\t202\t203\t204\t205\t206\t207");
    EXPECT_EQ(l[17], "SAT/DVCC Code\t5\t5\t5\t5\t5\t5\t5");  // "AMPS": the SAT code
    EXPECT_EQ(std::vector<std::string>(l.begin() + 24, l.begin() + 32),
              (std::vector<std::string>{"U:3", "SAT/DVCC Code", "Transmit Ant", "Radio Type",
                                        "Radio Status", "DCA Active", "MPC", ""}));
    EXPECT_EQ(std::vector<std::string>(l.end() - 12, l.end()), channelSection(8, 24));
    // One DCA look-up per record whose channels agree (2 + 7); radio 1 of group 1 has its
    // flag in the fixture, radio 3 none.
    EXPECT_EQ(sent("FROM hrx_cfg_ctm_info", from).size(), 9u);
    EXPECT_EQ(sheetCheckWith(path(report), "--titled"), "");
}

TEST_F(ChannelTest, EmptyBlocksCountNoColumns) {
    replaceQueries({
        "s2ChanSetsInUse\" Select=\"select 'S', 1 union all select 'T', 2\"/>",
        "ChanAssmtChSetInfo\" Select=\"select 1, 1, 1, 1, 1, 'a', 'b', 1, 1, 1 where %chanset ="
        " 0\"/>",
    });
    HarnexLAFChannelAssignmentReport report("LAFChannelAssignmentReport", *connection, *dm, log);
    run(report, 110111, 2);
    const std::vector<std::string> l = sheet(report);
    EXPECT_EQ(std::vector<std::string>(l.end() - 12, l.end()), channelSection(0, 16)) << joined(l);
    EXPECT_EQ(sheetCheckWith(path(report), "--titled"), "");
}

TEST_F(ChannelTest, RowsOfAnotherFieldCountStopTheReport) {
    // Set 1's rows have 10 fields, set 2's 11; the Kivarro rows 15.
    execute("CREATE TABLE IF NOT EXISTS vt_rows_1 AS SELECT 1 a, 1 b, 1 c, 1 d, 1 e, 'amps' f,"
            " 'e' g, 1 h, 1 i, 1 j");
    execute("CREATE TABLE IF NOT EXISTS vt_rows_2 AS SELECT *, 1 k FROM vt_rows_1");
    struct Case {
        int series;
        std::vector<std::string> queries;
        const char* message;
        size_t lines;  // the sheet's
    };
    const Case cases[] = {
        {2,
         {"s2ChanSetsInUse\" Select=\"select 'S', 1 union all select 'T', 2\"/>",
          "ChanAssmtChSetInfo\" Select=\"select * from vt_rows_%chanset\"/>"},
         "Invalid field count for ChanRec: 11",
         8 + 8},
        {4,
         {"kivarroChanSetsInUse\" Select=\"select '1', 'A'\"/>",
          "chanass_kivarro\" Select=\"select 1, 2, 3, 4, 5, 6, 7, 8, 'amps', 10, 11, 12, 'e',"
          " 'a', 15\"/>"},
         "Invalid field count for ChanRecKivarro: 15",
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        replaceQueries(c.queries);
        HarnexLAFChannelAssignmentReport report("LAFChannelAssignmentReport", *connection, *dm,
                                                log);
        EXPECT_EQ(messageOf([&] { run(report, 102121, c.series); }), c.message);
        // The blocks before the row stay in the sheet; no section follows.
        EXPECT_EQ(sheet(report).size(), c.lines);
    }
}

// ---- the assignment report over the deployment queries -----------------------------------

TEST_F(ChannelTest, AssignmentOfEachSeriesMatchesTheConfiguration) {
    struct Case {
        int laf;
        int series;  // -1: read by "CellSeries"
        bool kivarro;
        int columns;
    };
    const Case cases[] = {
        {110111, -1, false, 4},  // series 2
        {103111, 5, false, 4},   // a microcell head, but the series II variant
        {102121, -1, true, 4},   // series 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.laf);
        HarnexLAFChannelAssignmentReport report("LAFChannelAssignmentReport", *connection, *dm,
                                                log);
        const size_t from = connection->requests().size();
        run(report, c.laf, c.series);
        const std::vector<std::string> l = sheet(report);
        const std::vector<std::string> want = assignmentReference(
            c.laf, c.kivarro ? "lower(r.type_code) = 'a'" : "lower(r.radio_type) = 'amps'");
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(blocks(l), want) << joined(l);
        EXPECT_EQ(std::vector<std::string>(l.end() - 12, l.end()),
                  channelSection(c.columns, static_cast<int>(want.size())));
        EXPECT_EQ(sent("CR_CHANASS_KIVARRO", from).size(), c.kivarro ? want.size() / 8 : 0u);
        EXPECT_EQ(sheetCheckWith(path(report), "--titled"), "");
    }
    // The series II LAF: sets A and B with the DCA flags of time slot 0 (none for radio 3).
    HarnexLAFChannelAssignmentReport report("LAFChannelAssignmentReport", *connection, *dm, log);
    run(report, 110111, 2);
    const std::vector<std::string> l = sheet(report);
    ASSERT_GE(l.size(), 24u);
    EXPECT_EQ(l[8], "A:1\t200\t221\t....");
    EXPECT_EQ(l[9], "SAT/DVCC Code\t1\t12\t");
    EXPECT_EQ(l[13], "DCA Active\ty\tn\t");
    EXPECT_EQ(l[16], "B:2\t300\t....");
    EXPECT_EQ(l[21], "DCA Active\t\t");
}

TEST_F(ChannelTest, KivarroBlocksTakeTheSetsInCallOrder) {
    // Set rows of the test's own; the procedure fills set B, then set C of LAF 102121.
    replaceQueries({"kivarroChanSetsInUse\" Select=\"select '1', 'A' union all select '2',"
                    " 'B'\"/>"});
    HarnexLAFChannelAssignmentReport report("LAFChannelAssignmentReport", *connection, *dm, log);
    const size_t from = connection->requests().size();
    run(report, 102121, 4);
    const std::vector<std::string> l = sheet(report);
    std::vector<std::string> want = assignmentReference(102121, "lower(r.type_code) = 'a'");
    ASSERT_EQ(want.size(), 16u);
    want[0] = "1:A" + want[0].substr(want[0].find('\t'));
    want[8] = "2:B" + want[8].substr(want[8].find('\t'));
    EXPECT_EQ(blocks(l), want) << joined(l);
    EXPECT_EQ(l[8], "1:A\t....\t321");
    EXPECT_EQ(l[16], "2:B\t201\t400\t....");
    // Type code "A" shows the SAT code, "d" and "" the DVCC code.
    EXPECT_EQ(l[9], "SAT/DVCC Code\t\t43");
    EXPECT_EQ(l[17], "SAT/DVCC Code\t3\t42\t");
    EXPECT_EQ(std::vector<std::string>(l.end() - 12, l.end()), channelSection(4, 16));
    // The same six integers for both sets: System, ECP, Cell, Antenna, LAF, plan.
    const std::vector<std::string> calls = sent("CR_CHANASS_KIVARRO", from);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], calls[1]);
    EXPECT_EQ(procedureArguments(calls[0]), "1 2 1 2 2 1") << calls[0];
    EXPECT_EQ(sent("chansets_in_use", from).size(), 0u);

    // A set row of one field: the label ends in the colon.
    replaceQueries({"kivarroChanSetsInUse\" Select=\"select '9'\"/>"});
    HarnexLAFChannelAssignmentReport single("LAFChannelAssignmentReport", *connection, *dm, log);
    run(single, 102121, 4);
    const std::vector<std::string> s = sheet(single);
    ASSERT_GT(s.size(), 8u);
    EXPECT_EQ(s[8], "9:\t....\t321");
}

TEST_F(ChannelTest, SeriesTwoPlaceholdersAndTheDcaLookup) {
    // LAF 102121 as a series II cell numbered 105: System 1, ECP 2.
    execute("UPDATE cvn_instance_context SET localkey = '105' WHERE instance_id = 1021");
    execute("INSERT INTO hrx_cfg_ctm_info VALUES (1, 2, 105, 3, 5, 0, 0, 'y')");
    replaceQueries({
        "s2ChanSetsInUse\" Select=\"select 'Q', '7'\"/>",
        "ChanAssmtChSetInfo\" Select=\"select 1, 1, 1, 1, 1, 'amps', 'e', 3, 4, 1 where %chanset"
        " = 7 and '%chanset' != '' and %vlaf = 102121 and %CHAN_SET_PLAN_ID = 1 union all"
        " select 2, 2, 1, 1, 1, 'amps', 'e', 3, 5, 1\"/>",
    });
    HarnexLAFChannelAssignmentReport report("LAFChannelAssignmentReport", *connection, *dm, log);
    const size_t from = connection->requests().size();
    run(report, 102121, 2);
    EXPECT_EQ(sent("where 7 = 7 and &apos;%chanset&apos;", from).size(), 1u);
    EXPECT_EQ(sent("SELECT dcaact FROM hrx_cfg_ctm_info WHERE system_id = 1 AND ecp=2 AND"
                   " cell=105 AND vrg=3 AND vrno=4 AND ts=0",
                   from)
                  .size(),
              1u);
    const std::vector<std::string> l = sheet(report);
    ASSERT_GT(l.size(), 14u);
    // No row for radio 4: an empty cell; radio 5 has its flag.
    EXPECT_EQ(l[13], "DCA Active\t\ty");
}

TEST_F(ChannelTest, SetRowThatIsNotANumberIsRefusedBeforeItsQuery) {
    const std::string refusal = messageOf([] { sqlhelp::sqlInteger("1 or 1=1"); });
    ASSERT_NE(refusal, "(no exception)");
    replaceQueries({"s2ChanSetsInUse\" Select=\"select 'A', '1 or 1=1'\"/>"});
    HarnexLAFChannelAssignmentReport report("LAFChannelAssignmentReport", *connection, *dm, log);
    const size_t from = connection->requests().size();
    EXPECT_EQ(messageOf([&] { run(report, 110111, 2); }), refusal);
    EXPECT_TRUE(sent("hrx_cfg_chanset_chan", from).empty());
}

// ---- failures that end a report early ----------------------------------------------------

TEST_F(ChannelTest, LafWithoutSetsThenACompleteOne) {
    // LAF 110221 keeps only channels of no set.
    execute("UPDATE hrx_cfg_laf_radio SET channel = 501 WHERE vlaf_inst_id = 110221 AND"
            " channel = 200");
    HarnexLAFChannelAssignmentReport none("LAFChannelAssignmentReport", *connection, *dm, log);
    try {
        run(none, 110221, 3);
        ADD_FAILURE() << "no exception";
    } catch (const ReportMessageException& e) {
        EXPECT_EQ(std::string(e.why()), kNoSets);
    }
    const std::vector<std::string> l = sheet(none);
    ASSERT_EQ(l.size(), 8u) << joined(l);
    EXPECT_EQ(l[7], "CHANNEL SET\t    ");
    // Then a Kivarro LAF twice on the same connection: the call count starts again.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        HarnexLAFChannelAssignmentReport next("LAFChannelAssignmentReport", *connection, *dm,
                                              log);
        run(next, 102121, 4);
        EXPECT_EQ(blocks(sheet(next)), assignmentReference(102121, "lower(r.type_code) = 'a'"));
        EXPECT_EQ(sheetCheckWith(path(next), "--titled"), "");
    }
}

TEST_F(ChannelTest, NoChannelSetPlan) {
    execute("DELETE FROM hrx_cfg_chanset_plan");
    // The assignment report checks after its headings, the usage report before them.
    HarnexLAFChannelAssignmentReport assignment("LAFChannelAssignmentReport", *connection, *dm,
                                                log);
    EXPECT_EQ(messageOf([&] { run(assignment, 110111, 2); }), "No Channel Set Plans defined");
    EXPECT_EQ(sheet(assignment).size(), 8u);
    HarnexLAFChannelUsageReport usage("LAFCoChannelUsageReport", *connection, *dm, log,
                                      HarnexLAFChannelUsageReport::CoChannelUsage);
    EXPECT_EQ(messageOf([&] { run(usage, 110111, 2); }), "No Channel Set Plans defined");
    EXPECT_EQ(sheet(usage).size(), 6u);
}

// ---- the usage report --------------------------------------------------------------------

TEST_F(ChannelTest, UsageBlocksFollowRunsOfEqualKeys) {
    execute("CREATE TABLE IF NOT EXISTS vt_use_rows (n integer, system_id integer, cell integer,"
            " set_name text, chk integer, chan integer)");
    execute("DELETE FROM vt_use_rows");
    // K1, K1 (another set name), K2, K2 (check channel differs), K1.
    execute("INSERT INTO vt_use_rows VALUES (1, 1, 30, 'A', 200, 200), (2, 1, 30, 'Other', 201,"
            " 201), (3, 2, 31, 'A', 202, 202), (4, 2, 31, 'A', 9, 203), (5, 1, 30, 'A', 204,"
            " 204)");
    replaceQueries({"CR_X_CHAN_results\" Select=\"select system_id, 2, cell, 2, 1, set_name, 1,"
                    " chk, chan, 3, 4, 1, 'AMPS', 'e', 'y', 9 from vt_use_rows order by n\"/>"});
    HarnexLAFChannelUsageReport report("LAFCoChannelUsageReport", *connection, *dm, log,
                                       HarnexLAFChannelUsageReport::CoChannelUsage);
    run(report, 110111, 2);
    const std::vector<std::string> l = sheet(report);
    ASSERT_EQ(l.size(), 8u + 39u + 12u) << joined(l);
    const std::vector<std::string> keys{"System ID:1", "ECP:2", "Cell:30", "Ant:2", "SG:1"};
    EXPECT_EQ(std::vector<std::string>(l.begin() + 8, l.begin() + 13), keys);
    EXPECT_EQ(l[13], "A:1\t200\t201");
    EXPECT_EQ(l[14], "SAT/DVCC Code\t3\t3");
    EXPECT_EQ(l[21], "System ID:2");
    EXPECT_EQ(l[26], "A:1\t202\t....");
    EXPECT_EQ(l[31], "DCA Active\ty\t");
    EXPECT_EQ(std::vector<std::string>(l.begin() + 34, l.begin() + 39), keys);
    EXPECT_EQ(l[39], "A:1\t204");
    EXPECT_EQ(std::vector<std::string>(l.end() - 12, l.end()), channelSection(3, 39));
    EXPECT_EQ(sheetCheckWith(path(report), "--titled"), "");
}

TEST_F(ChannelTest, UsageOptionsAndFlags) {
    struct Case {
        int option;
        const char* test;
        const char* equipped;
        const char* title;
        const char* heading;
        const char* procedure;
        const char* flags;  // the second and third arguments
    };
    const Case cases[] = {
        {0, "N", "n", "CO-CHANNEL USAGE REPORT",
         "SPECTRUM:\tCo-Channels in Use and Channels in this Face", "CR_CO_CHAN", "0 0"},
        {0, "n", "Y", "CO-CHANNEL USAGE REPORT",
         "SPECTRUM:\tCo-Channels in Use and Channels in this Face", "CR_CO_CHAN", "0 1"},
        {7, "", "no", "ADJACENT CHANNEL USAGE REPORT", "SPECTRUM:\tAdjacent Channels in Use",
         "CR_ADJ_CHAN", "0 1"},
        {1, "Y", "", "ADJACENT CHANNEL USAGE REPORT", "SPECTRUM:\tAdjacent Channels in Use",
         "CR_ADJ_CHAN", "1 0"},
        {0, "no", "N", "CO-CHANNEL USAGE REPORT",
         "SPECTRUM:\tCo-Channels in Use and Channels in this Face", "CR_CO_CHAN", "1 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.procedure) + " " + c.test + "/" + c.equipped);
        std::unique_ptr<HarnexReportInfo> flags = task(c.test, c.equipped);
        HarnexLAFChannelUsageReport report(
            "LAFCoChannelUsageReport", *connection, *dm, log,
            static_cast<HarnexLAFChannelUsageReport::ReportOption>(c.option));
        const size_t from = connection->requests().size();
        run(report, 110111, 2, flags.get());
        const std::vector<std::string> l = sheet(report);
        ASSERT_GT(l.size(), 8u);
        EXPECT_EQ(l[0], std::string(40, ' ') + c.title);
        EXPECT_EQ(l[6], c.heading);
        EXPECT_EQ(l[7], "CHANNEL SET\t    ");
        const std::vector<std::string> calls = sent(c.procedure, from);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(procedureArguments(calls[0]), std::string("110111 ") + c.flags + " 1")
            << calls[0];
    }
}

TEST_F(ChannelTest, UsageOverTheFixtureNetwork) {
    struct Case {
        HarnexLAFChannelUsageReport::ReportOption option;
        const char* offsets;
        std::vector<std::string> keyLines;  // the first key line of each block
    };
    const Case cases[] = {
        {HarnexLAFChannelUsageReport::CoChannelUsage, "0", {"System ID:1", "System ID:2"}},
        {HarnexLAFChannelUsageReport::AdjacentChannelUsage, "-1, 1", {"System ID:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsets);
        HarnexLAFChannelUsageReport report("LAFCoChannelUsageReport", *connection, *dm, log,
                                           c.option);
        run(report, 110111, 2);
        const std::vector<std::string> l = sheet(report);
        const std::vector<std::string> want = usageReference(110111, c.offsets);
        ASSERT_EQ(want.size(), 13 * c.keyLines.size()) << joined(want);
        EXPECT_EQ(blocks(l), want) << joined(l);
        for (size_t b = 0; b < c.keyLines.size(); ++b) EXPECT_EQ(l[8 + 13 * b], c.keyLines[b]);
        EXPECT_EQ(sheetCheckWith(path(report), "--titled"), "");
    }
    // Channel 200 at cell 2 of ECP 10 and at System 2's cell 1; channel 201 at the Kivarro
    // LAF's antenna.
    HarnexLAFChannelUsageReport co("LAFCoChannelUsageReport", *connection, *dm, log,
                                   HarnexLAFChannelUsageReport::CoChannelUsage);
    run(co, 110111, 2);
    const std::vector<std::string> l = sheet(co);
    ASSERT_GE(l.size(), 8u + 26u);
    EXPECT_EQ(std::vector<std::string>(l.begin() + 8, l.begin() + 14),
              (std::vector<std::string>{"System ID:1", "ECP:10", "Cell:2", "Ant:2", "SG:1",
                                        "A:1\t200"}));
    EXPECT_EQ(std::vector<std::string>(l.begin() + 21, l.begin() + 27),
              (std::vector<std::string>{"System ID:2", "ECP:3", "Cell:1", "Ant:1", "SG:1",
                                        "A:1\t200"}));
    HarnexLAFChannelUsageReport adjacent("LAFAdjChannelUsageReport", *connection, *dm, log,
                                         HarnexLAFChannelUsageReport::AdjacentChannelUsage);
    run(adjacent, 110111, 2);
    const std::vector<std::string> a = sheet(adjacent);
    ASSERT_GE(a.size(), 8u + 13u);
    EXPECT_EQ(std::vector<std::string>(a.begin() + 8, a.begin() + 14),
              (std::vector<std::string>{"System ID:1", "ECP:2", "Cell:1", "Ant:2", "SG:2",
                                        "C:3\t201"}));
}

TEST_F(ChannelTest, UsageWithoutRowsHasItsMessageAndNoSection) {
    // LAF 110221's channels once nothing else uses them.
    execute("UPDATE hrx_cfg_laf_radio SET channel = 700 WHERE vlaf_inst_id <> 110221");
    HarnexLAFChannelUsageReport report("LAFCoChannelUsageReport", *connection, *dm, log,
                                       HarnexLAFChannelUsageReport::CoChannelUsage);
    try {
        run(report, 110221, 3);
        ADD_FAILURE() << "no exception";
    } catch (const ReportMessageException& e) {
        EXPECT_EQ(std::string(e.why()), kNoUsage);
    }
    EXPECT_EQ(sheet(report).size(), 8u);
}

}  // namespace
