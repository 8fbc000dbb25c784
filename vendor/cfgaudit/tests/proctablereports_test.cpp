// The table reports whose procedure prepares their rows (channel list by channel and by
// cell, DCC/MAC, dynamic power), run as the report program runs them over the fixture
// network with the deployment query set; rows checked against SQL over the same tables,
// sheets by the sheet checker; the coded values in one table.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cfgaudit/proctablereports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "domtree/xmlelement.h"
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

std::vector<std::string> dataLines(const std::vector<std::string>& lines) {
    const int start = section(lines)["CR_DataRowStart"];
    std::vector<std::string> out;
    for (size_t i = static_cast<size_t>(start - 1);
         i < lines.size() && lines[i] != "_VELL_Control_Information_"; ++i)
        out.push_back(lines[i]);
    return out;
}

class ProcTableTest : public tvtest::ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const std::string& sql : tvtest::radioFixtureSql()) {
            execute(sql);
            if (HasFatalFailure()) return;
        }
        probe = std::make_unique<tvtest::RequestProbe>(
            *connection, [this](const std::string& request) -> std::optional<std::string> {
                if (watch) watch(request);
                return std::nullopt;
            });
    }
    void TearDown() override {
        probe.reset();
        ReportDb::TearDown();
    }
    void run(HarnexConfigReport& report, const std::string& scenarioId) {
        tvtest::TaskNames names;
        names.scenarioId = scenarioId;
        names.templateName = "Template";
        auto info = tvtest::taskInfo(names);
        tvtest::runReport(report, *dm, *connection, *info);
    }
    std::string sheetOf(HarnexSingleSheetScenarioReport& report) {
        return dm->streamFilename(report.fileIndex).str();
    }
    std::function<void(const std::string&)> watch;
    std::unique_ptr<tvtest::RequestProbe> probe;
};

TEST_F(ProcTableTest, ChannelListByChannelAndByCell) {
    const char* const columns =
        "c.channel || '|' || c.ecp || '|' || c.cell || '|' || c.antenna || '|' || c.vrno ||"
        " '|' || coalesce(r.fr::text, '') || '|' || coalesce(r.slt::text, '') || '|' || c.tech";
    const std::string from =
        " FROM hrx_cfg_channel c LEFT JOIN hrx_cfg_radio r ON r.cell_instance_id ="
        " c.cell_instance_id AND r.vrno = c.vrno WHERE c.ecp = 3";
    const struct {
        int byChannel;
        const char* query;
        const char* order;
    } cases[] = {{1, "ChannelListByChannel", " ORDER BY c.channel, c.ecp, c.cell, c.antenna"},
                 {-1, "ChannelListByChannel", " ORDER BY c.channel, c.ecp, c.cell, c.antenna"},
                 {0, "ChannelListByCell", " ORDER BY c.ecp, c.cell, c.antenna, c.channel"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byChannel);
        // The sheet's lines when the procedure and when the data query go out.
        std::vector<std::pair<std::string, size_t>> seen;
        HarnexChannelListReport* target = nullptr;
        watch = [&](const std::string& request) {
            const size_t n =
                target && target->fileIndex >= 0 ? lines(sheetOf(*target)).size() : 0;
            if (request.find("CR_CL_ChannelList") != std::string::npos) seen.emplace_back("proc", n);
            if (request.find("hrx_cr_channellist_tmp") != std::string::npos)
                seen.emplace_back("query", n);
        };
        HarnexChannelListReport report("ChannelListByChannelReport", *probe, *dm, log, c.byChannel);
        target = &report;
        EXPECT_EQ(report.queryName(), c.query);
        run(report, "3");
        watch = nullptr;
        const std::string path = sheetOf(report);
        const std::vector<std::string> l = lines(path);
        EXPECT_EQ(split(l[7]).size(), 43u);
        EXPECT_EQ(split(l[8]).size(), 43u);
        EXPECT_EQ(section(l).at("NumIndCols"), 43);
        const std::vector<std::string> expected = select(std::string("SELECT ") + columns + from + c.order);
        ASSERT_FALSE(expected.empty());
        std::vector<std::string> got;
        for (const std::string& line : dataLines(l)) {
            const std::vector<std::string> v = split(line);
            ASSERT_EQ(v.size(), 43u) << line;
            got.push_back(v[0] + "|" + v[7] + "|" + v[8] + "|" + v[10] + "|" + v[15] + "|" + v[18] +
                          "|" + v[20] + "|" + v[42]);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(sheetCheck(path), "");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], (std::pair<std::string, size_t>("proc", 9)));
        EXPECT_EQ(seen[1], (std::pair<std::string, size_t>("query", 9)));
    }
}

TEST_F(ProcTableTest, ChannelListRefusesAQueryWithoutEntity) {
    useQuerySet(
        "<QUERYSET><QUERY Name=\"ChannelListByCellReport\"/>"
        "<QUERY Name=\"ChannelListByCell\" EntityForScenario=\"Antenna\" Select=\"select 1\"/>"
        "</QUERYSET>");
    HarnexChannelListReport report("ChannelListByCellReport", *connection, *dm, log, 0);
    tvtest::TaskNames names;
    auto info = tvtest::taskInfo(names);
    report.configure(*info);
    const size_t before = scenario->calls().size();
    EXPECT_EQ(messageOf([&] { report.generate(); }),
              "Entity not defined in config file for query: ChannelListByCell");
    EXPECT_EQ(scenario->calls().size(), before);
    // The sheet was opened and holds nothing.
    ASSERT_GE(report.fileIndex, 0);
    EXPECT_TRUE(lines(sheetOf(report)).empty());
}

TEST_F(ProcTableTest, CodedValues) {
    HarnexDccMacReport dcc("DccMacReport", *connection, *dm, log);
    HarnexDynamicPowerReport power("DynamicPowerReport", *connection, *dm, log);
    auto field = [](const char* type) {
        auto f = std::make_unique<CvXMLElement>(nullptr, "FIELD");
        if (type) f->setAttribute("Type", type, 1);
        return f;
    };
    const struct {
        HarnexConfigReport* report;
        const char* type;
        const char* in;
        const char* out;
    } cases[] = {
        {&dcc, "Null12", "-1", ""},       {&dcc, "Null12", "-2", ""},
        {&dcc, "Null12", "", ""},         {&dcc, "Null12", "007", "7"},
        {&dcc, "Null12", "abc", "0"},     {&dcc, "Null12", "-3", "-3"},
        {&dcc, "Amp", "0", "M45"},        {&dcc, "Amp", "1", "P45"},
        {&dcc, "Amp", "2", "P12"},        {&dcc, "Amp", "3", "P60"},
        {&dcc, "Amp", "4", ""},           {&dcc, "Amp", "", ""},
        {&dcc, "Cpcf", "0", "0"},         {&dcc, nullptr, "-1", "-1"},
        {&power, "Cpcf", "0", "0-Off"},   {&power, "Cpcf", "1", "1-Attn"},
        {&power, "Cpcf", "2", "2-Full"},  {&power, "Cpcf", "5", "5-Unkw"},
        {&power, "Cpcf", "-3", "-3-Unkw"}, {&power, "Cpcf", "x", "0-Off"},
        {&power, "Cpcf", "", ""},         {&power, nullptr, "x", "x"},
        {&power, "Amp", "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type ? c.type : "(none)") + " " + c.in);
        auto f = field(c.type);
        EXPECT_EQ(c.report->finalFormat(f.get(), c.in), c.out);
    }
}

TEST_F(ProcTableTest, DccMacAndDynamicPowerOverTheFixtureNetwork) {
    {
        HarnexDccMacReport report("DccMacReport", *connection, *dm, log);
        run(report, "1");
        const std::vector<std::string> l = lines(sheetOf(report));
        EXPECT_EQ(section(l).at("NumIndCols"), 20);
        // The reference: the coded columns spelt out by SQL over the same rows.
        const std::vector<std::string> expected = select(
            "SELECT ecp || '|' || cell || '|' || antenna || '|' || CASE WHEN tvral_sg0 IN (-1, -2)"
            " THEN '' ELSE tvral_sg0::text END || '|' || CASE WHEN tvral_sg1 IN (-1, -2) THEN ''"
            " ELSE tvral_sg1::text END || '|' || coalesce((ARRAY['M45', 'P45', 'P12', 'P60'])[amp"
            " + 1], '') FROM hrx_cfg_dcc_mac ORDER BY ecp, cell, antenna, sg");
        ASSERT_FALSE(expected.empty());
        std::vector<std::string> got;
        for (const std::string& line : dataLines(l)) {
            const std::vector<std::string> v = split(line);
            ASSERT_EQ(v.size(), 20u) << line;
            got.push_back(v[0] + "|" + v[1] + "|" + v[3] + "|" + v[14] + "|" + v[15] + "|" + v[16]);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(sheetCheck(sheetOf(report)), "");
        std::vector<std::string> augments;
        for (const std::string& call : scenario->calls())
            if (call.rfind("populateTempScenarioTable(", 0) == 0) augments.push_back(call);
        EXPECT_EQ(augments, (std::vector<std::string>{"populateTempScenarioTable(Cell,1)",
                                                      "populateTempScenarioTable(Antenna,1)"}));
    }
    {
        HarnexDynamicPowerReport report("DynamicPowerReport", *connection, *dm, log);
        run(report, "1");
        const std::vector<std::string> l = lines(sheetOf(report));
        EXPECT_EQ(section(l).at("NumIndCols"), 27);
        const std::vector<std::string> expected = select(
            "SELECT ecp || '|' || cell || '|' || antenna || '|' || CASE c_cpcf::int WHEN 0 THEN"
            " '0-Off' WHEN 1 THEN '1-Attn' WHEN 2 THEN '2-Full' ELSE c_cpcf || '-Unkw' END"
            " || '|' || CASE m_mpcf::int WHEN 0 THEN '0-Off' ELSE m_mpcf || '-Unkw' END"
            " || '|' || CASE t_mpcf::int WHEN 0 THEN '0-Off' ELSE t_mpcf || '-Unkw' END"
            " FROM hrx_cfg_dynpwr ORDER BY ecp, cell, antenna, sg");
        ASSERT_FALSE(expected.empty());
        std::vector<std::string> got;
        for (const std::string& line : dataLines(l)) {
            const std::vector<std::string> v = split(line);
            ASSERT_EQ(v.size(), 27u) << line;
            got.push_back(v[0] + "|" + v[1] + "|" + v[3] + "|" + v[7] + "|" + v[13] + "|" + v[18]);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(sheetCheck(sheetOf(report)), "");
    }
}

}  // namespace
