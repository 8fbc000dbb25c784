// PLM modes 2 to 15 over hand-made networks of ECP 1-7 with the private cluster behind the
// processor: the channel tables read by the voice LAF modes, the constraint functions over
// stored stop commands, the technology and carrier functions over the cell carriers, and the
// stand-in operations host for mode 4's antenna starts confirmed by the log scan.
#include "qsxstudy/plmmodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/networkentities.h"
#include "qsxstudy/plmdef.h"
#include "studyfixture.h"

namespace {

using studytest::holds;
using studytest::str;

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// "1-7-12|1712|12|fr0tech|dsetup" and so on.
Cell* addCell(ECP& ecp, const std::string& row) {
    CvStringTokenizer t(row.c_str(), '|', 0, '\x7f');
    auto* cell = new Cell(t, 0);
    ecp.addCell(cell);
    return cell;
}
Antenna* addAntenna(Cell* cell, const std::string& row) {
    CvStringTokenizer t(row.c_str(), '|', 0, '\x7f');
    auto* antenna = new Antenna(t);
    cell->addAntenna(antenna);
    return antenna;
}
VoiceLAF* addVoiceLAF(Antenna* antenna, const std::string& row) {
    CvStringTokenizer t(row.c_str(), '|', 0, '\x7f');
    auto* laf = new VoiceLAF(t);
    antenna->addVoiceLAF(laf);
    return laf;
}

std::vector<int> numbers(const RWOrdered& list) {
    std::vector<int> out;
    for (size_t i = 0; i < list.entries(); ++i)
        out.push_back(static_cast<const Channel*>(list(i))->channelNumber());
    return out;
}

// Answers every request with a copy of one reply: shapes the server never gives.
class CannedReply : public XMLQueryInterface {
  public:
    explicit CannedReply(const std::string& reply) : _reply(reply) {}
    CvXMLElement* executeQuery(CvXMLElement&) override {
        return CvXMLio::elementFromString(_reply.c_str());
    }

  private:
    std::string _reply;
};

class PLMModes : public studytest::StudyFixture {
  protected:
    void SetUp() override {
        StudyFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql :
             {"DELETE FROM hrx_cfg_rdtk_ctm", "DELETE FROM hrx_cfg_ctm_info",
              "DELETE FROM hrx_cfg_tmrdtk_carrier", "DELETE FROM hrx_cfg_tmrdtk_car_ts",
              "DELETE FROM hrx_cfg_cellcarrier",
              // Voice LAF 171225 (system 1, ECP 7, cell 12): AMPS 10 and 30, TDMA 20 to 24.
              "INSERT INTO hrx_cfg_ctm_info (system_id, ecp, cell, vrg, vrno, ts, tm, dcaact)"
              " VALUES (1, 7, 12, 1, 1, 0, 1, 'n'), (1, 7, 12, 1, 2, 0, 2, 'n'),"
              " (1, 7, 15, 1, 1, 0, 1, 'n'), (1, 7, 19, 1, 1, 0, 1, 'n'),"
              " (1, 7, 19, 1, 2, 0, 1, 'n')",
              "INSERT INTO hrx_cfg_rdtk_ctm (vlaf_inst_id, vrchnl, vrno, vrtech, stat, ace,"
              " system_id, ecp, cell) VALUES (171225, 30, 2, 'amps', 'e', 'n', 1, 7, 12),"
              " (171225, 10, 1, 'amps', 'e', 'n', 1, 7, 12),"
              // Voice LAF 171511 of cell 15: AMPS 5 (and TDMA 9 below).
              " (171511, 5, 1, 'amps', 'e', 'n', 1, 7, 15),"
              // Cell 19's two antennas: voice LAF 171911 with 3, 171921 with 250.
              " (171911, 3, 1, 'amps', 'e', 'n', 1, 7, 19),"
              " (171921, 250, 2, 'amps', 'e', 'n', 1, 7, 19)",
              "INSERT INTO hrx_cfg_tmrdtk_carrier (vlaf_inst_id, vrchnl, vrno, ltm, ace,"
              " system_id, ecp, cell, microcell, carrier) VALUES"
              " (171225, 20, 1, 1, 'n', 1, 7, 12, 0, 1), (171225, 21, 2, 1, 'n', 1, 7, 12, 0, 2),"
              " (171225, 22, 3, 1, 'n', 1, 7, 12, 0, 3), (171225, 23, 4, 1, 'n', 1, 7, 12, 0, 4),"
              " (171225, 24, 5, 1, 'n', 1, 7, 12, 0, 5), (171511, 9, 1, 1, 'n', 1, 7, 15, 0, 1),"
              " (171921, 7, 1, 1, 'n', 1, 7, 19, 0, 1)",
              "INSERT INTO hrx_cfg_tmrdtk_car_ts (stat, tm, system_id, ecp, cell, microcell,"
              " vrno, carrier) VALUES ('e', 1, 1, 7, 12, 0, 1, 1), ('e', 1, 1, 7, 12, 0, 2, 2),"
              " ('e', 1, 1, 7, 12, 0, 3, 3), ('e', 1, 1, 7, 12, 0, 4, 4),"
              " ('e', 1, 1, 7, 12, 0, 5, 5), ('e', 1, 1, 7, 15, 0, 1, 1),"
              " ('e', 1, 1, 7, 19, 0, 1, 1)",
              // Cells 12 and 13 are CDMA (12 has carrier 2 equipped), 14 is not.
              "INSERT INTO hrx_cfg_cellcarrier (instance_id, carrier, tech, equipped) VALUES"
              " (1712, 2, 'cdma', 'Y'), (1713, 1, 'CDMA', 'N'), (1714, 2, 'amps', 'Y')"}) {
            execute(sql);
        }
        CvStringTokenizer ecpRow("1-7|107|7|omp1|ssh", '|', 0, '\x7f');
        ecp = std::make_unique<ECP>(ecpRow);
    }
    void TearDown() override {
        ecp.reset();
        definition.reset();
        StudyFixture::TearDown();
    }

    // Task "0017" (tag T, plm17.dat, duration 60, retrieve delay 15) with one mode row:
    // mode|carrier|serviceoption|generationtype|selection|amps|tdma|total|distribution|
    // sortby|selectfrom|rangefrom|rangeto|excludeace.
    PLMMode* define(const std::string& modeRow, const std::vector<int>& channels = {}) {
        definition = std::make_unique<PLMDef>("0017", log);
        CvStringTokenizer row("17|42|Study A|1|plm17.dat|60|0|T|/data/plm|15", '|', 0, '\x7f');
        definition->addPLMDef(row);
        CvStringTokenizer mode(modeRow.c_str(), '|', 0, '\x7f');
        definition->addPLMMode(mode);
        const int n = std::atoi(modeRow.c_str());
        for (int c : channels) {
            CvStringTokenizer channel((std::to_string(n) + "|" + std::to_string(c)).c_str(), '|',
                                      0, '\x7f');
            definition->addChannel(channel);
        }
        return definition->plmMode(n);
    }

    struct Output {
        std::string script, commands;
        std::vector<std::string> expected, stops;
    };
    Output start(PLMMode* mode) {
        Output out;
        RWEString script, commands;
        std::vector<RWEString> expected;
        mode->startScript(ecp.get(), script, commands, expected, proc.get(), definition.get());
        out.script = str(script);
        out.commands = str(commands);
        for (const RWEString& line : expected) out.expected.push_back(str(line));
        for (const RWEString& line : definition->stopCommands()) out.stops.push_back(str(line));
        return out;
    }
    std::vector<std::string> cellRecords(PLMMode* mode) {
        std::vector<std::string> out;
        RWOrdered& list = mode->cellStopCommandRecords();
        for (size_t i = 0; i < list.entries(); ++i) {
            const auto* cell = static_cast<const Cell*>(list(i));
            out.push_back(str(cell->instanceId) + " " + str(cell->command));
        }
        return out;
    }
    std::string sql1(const std::string& sql) {
        const std::vector<std::string> r = rows(sql);
        return r.empty() ? std::string() : r[0];
    }

    std::unique_ptr<ECP> ecp;
    std::unique_ptr<PLMDef> definition;
};

// The loader: the class of each number and its loaded line; 0 and 16 make nothing.
TEST_F(PLMModes, TheModeTableGivesEachNumberItsClass) {
    const struct {
        int n;
        bool (*is)(PLMMode*);
    } cases[] = {
        {2, [](PLMMode* m) { return dynamic_cast<PLMMode2*>(m) != nullptr; }},
        {5, [](PLMMode* m) { return dynamic_cast<PLMMode2*>(m) != nullptr; }},
        {3, [](PLMMode* m) { return dynamic_cast<PLMMode3*>(m) != nullptr; }},
        {4, [](PLMMode* m) { return dynamic_cast<PLMMode4*>(m) != nullptr; }},
        {6, [](PLMMode* m) { return dynamic_cast<PLMMode6*>(m) != nullptr; }},
        {7, [](PLMMode* m) { return dynamic_cast<PLMMode7*>(m) != nullptr; }},
        {11, [](PLMMode* m) { return dynamic_cast<PLMMode7*>(m) != nullptr; }},
        {15, [](PLMMode* m) { return dynamic_cast<PLMMode7*>(m) != nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        log.kept.clear();
        PLMMode* mode = define(std::to_string(c.n) + "||||||||||||0|0", {4});
        ASSERT_NE(mode, nullptr);
        EXPECT_TRUE(c.is(mode));
        EXPECT_EQ(mode->mode(), c.n);
        EXPECT_EQ(mode->channels().entries(), 1u);
        EXPECT_TRUE(holds(log.kept, "PLM Mode " + std::to_string(c.n) + " was loaded. \n"))
            << log.kept;
    }
    for (int n : {0, 16}) {
        log.kept.clear();
        EXPECT_EQ(define(std::to_string(n) + "||||||||||||0|0"), nullptr);
        EXPECT_TRUE(holds(log.kept, "PLM mode " + std::to_string(n) + " not yet implemented.\n"))
            << log.kept;
    }
}

// Modes 2 and 5 over voice LAF 1-7-12-2-5 (AMPS 10, 30; TDMA 20 to 24) and 1-7-12-2-6
// (no channels).
TEST_F(PLMModes, ModesTwoAndFiveCountOutTheVoiceLAFsChannels) {
    Cell* cell = addCell(*ecp, "1-7-12|1712|12||");
    Antenna* antenna = addAntenna(cell, "1-7-12-2|17122|2");
    addVoiceLAF(antenna, "1-7-12-2-5|171225|5|0|0");
    addVoiceLAF(antenna, "1-7-12-2-6|171226|6|0|0");
    ecp->f368(1);
    // The channels as the tables hold them, for the reference below.
    ASSERT_EQ(rows("SELECT vrchnl FROM hrx_cfg_rdtk_ctm WHERE vlaf_inst_id = 171225 ORDER BY 1"),
              (std::vector<std::string>{"10", "30"}));
    const struct {
        const char* what;
        std::string row;
        std::vector<int> wanted;
        std::string options;  // of voice LAF -5; empty: no block for it
        int m7;
        bool bareSix;  // voice LAF -6 started without channels ("All")
    } cases[] = {
        {"Expand: t = total - AMPS count", "2||||Channel|3|2|6|Expand|Channel|Start|0|0|0", {},
         " -v 10 -v 30 -v 20 -v 21 -v 22 -v 23", 0, false},
        {"Expand with a 1 leaves the counts", "2||||Channel|1|2|6|Expand|Channel|Start|0|0|0", {},
         " -v 10 -v 20 -v 21", 0, false},
        {"a negative a takes no AMPS channel", "2||||Channel|-1|4|0|None|Channel|Start|0|0|0", {},
         " -v 20 -v 21 -v 22 -v 23", 0, false},
        {"All reads nothing", "2||||All|3|2|6|Expand|Channel|Start|0|0|0", {}, "", 0, true},
        {"mode 5 with its feature", "5||||Channel|3|2|6|Expand|Channel|Start|0|0|0", {},
         " -v 10 -v 30 -v 20 -v 21 -v 22 -v 23", 0, false},
        {"Manual, a 2", "2||||Manual|2|0|0|None|Channel|Start|0|0|0", {10, 40, 30},
         " -v 10 -v 30", 1, false},
        {"Manual, a 1", "2||||Manual|1|0|0|None|Channel|Start|0|0|0", {10, 40, 30}, " -v 10", 1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PLMMode* mode = define(c.row, c.wanted);
        ASSERT_NE(mode, nullptr);
        const std::string n = std::to_string(mode->mode());
        const size_t logged = logText().size();
        const Output out = start(mode);
        const std::string text = logText().substr(logged);
        std::string commands =
            "/omp/bin/FTplmstart -w scoping3 -m " + n + " -c 12 -a 2 -g 5" + c.options + " -t T;\n";
        if (c.bareSix)
            commands = "/omp/bin/FTplmstart -w scoping3 -m " + n + " -c 12 -a 2 -g 5 -t T;\n" +
                       "/omp/bin/FTplmstart -w scoping3 -m " + n + " -c 12 -a 2 -g 6 -t T;\n";
        EXPECT_EQ(out.commands, commands);
        EXPECT_EQ(count(text, "WARNING: Channel 40 is not equipped on VoiceLAF 1-7-12-2-5.\n"
                              "This channel will not be included in PLM Mode " + n + "\n"),
                  c.m7)
            << text;
        EXPECT_EQ(count(text, "WARNING: Task 0017 unable to start PLM mode " + n +
                                  " on 1-7-12-2-5 for some channels because one or more "
                                  "channels in the list are not equipped.\n"),
                  c.m7)
            << text;
        // Voice LAF -6 has no channels: refused unless "All".
        EXPECT_EQ(count(text, "Task 17: Mode " + n + " - no channels found for VoiceLAF: "
                                  "1-7-12-2-6\n"),
                  c.bareSix ? 0 : 1)
            << text;
        EXPECT_EQ(out.stops.front(), "/omp/bin/FTplmstop -w scoping4 -m " + n +
                                         " -c 12 -a 2 -g 5 -s 900 -P -D /omp-data/logs/plm -o "
                                         "plm17.dat &\n");
        EXPECT_EQ(mode->stopCommandRecords().entries(), c.bareSix ? 2u : 1u);
    }

    // "Manual" (the last case) leaves the voice LAF's lists as it refilled them: the kept
    // channels in the first list.
    const auto* laf = static_cast<const VoiceLAF*>(antenna->voiceLAFs()(0));
    EXPECT_EQ(numbers(laf->ampsChannels()), (std::vector<int>{10, 30}));
    EXPECT_EQ(laf->tdmaChannels().entries(), 0u);

    // Mode 5 without the feature: nothing; mode 2 on the same ECP runs.
    ecp->f368(0);
    PLMMode* five = define("5||||Channel|3|2|6|Expand|Channel|Start|0|0|0");
    const size_t logged = logText().size();
    Output out = start(five);
    EXPECT_EQ(out.script + out.commands, "");
    EXPECT_TRUE(out.expected.empty() && out.stops.empty());
    const std::string m1 =
        "ERROR: Task 0017 cannot start PLM mode 5 on system 1-7 because PLM Mode 5 Feature is "
        "not active on this ECP.";
    EXPECT_EQ(logText().substr(logged).find(m1 + "\n") != std::string::npos, true)
        << logText().substr(logged);
    EXPECT_EQ(count(logText().substr(logged), "\n"), 1);
    EXPECT_EQ(str(definition->startMessage()), m1);
    out = start(define("2||||Channel|3|2|6|Expand|Channel|Start|0|0|0"));
    EXPECT_EQ(out.expected,
              (std::vector<std::string>{"0017: Started PLM mode 2 study on VoiceLAF 1-7-12-2-5"}));
}

TEST_F(PLMModes, ModeTwoRefusesARunningVoiceLAFWithItsOwnText) {
    Cell* cell = addCell(*ecp, "1-7-12|1712|12||");
    Antenna* antenna = addAntenna(cell, "1-7-12-2|17122|2");
    addVoiceLAF(antenna, "1-7-12-2-5|171225|5|0|0");
    addAntenna(cell, "1-7-12-3|17123|3");
    addCell(*ecp, "1-7-13|1713|13||");
    execute("INSERT INTO qsx_stopcommands (task_id, instance_id, expires, omp_hostname, command,"
            " study_type, plmmode, isexpired) VALUES (16, 171225, now() + interval '1 hour',"
            " 'omp1', 'x', 'plm', 2, 'N')");
    const Output out = start(define("2||||All|0|0|0|None|Channel|Start|0|0|0"));
    EXPECT_EQ(out.script, "");
    const std::string text = logText();
    EXPECT_TRUE(holds(text, ": Error: Task 17: PLM study for VoiceLAF: 1-7-12-2-5, mode2 is "
                            "already running.\n"))
        << text;
    EXPECT_TRUE(holds(text, ": ERROR: Task 0017 cannot start PLM mode 2 on antenna 1-7-12-3 "
                            "because there is no server group on this antenna in this "
                            "scenario.\n"))
        << text;
    EXPECT_EQ(str(definition->startMessage()),
              "ERROR: Task 0017 cannot start PLM mode 2 on cell 1-7-13 because there is no "
              "antenna on this cell in this scenario.");
}

// Mode 6 on voice LAF 1-7-15-1-1 (AMPS 5, TDMA 9).
TEST_F(PLMModes, ModeSixPassesTheListedChannelsTheVoiceLAFHas) {
    Cell* cell = addCell(*ecp, "1-7-15|1715|15||");
    Antenna* antenna = addAntenna(cell, "1-7-15-1|17151|1");
    VoiceLAF* laf = addVoiceLAF(antenna, "1-7-15-1-1|171511|1|0|0");
    laf->ampsChannels().insert(new Channel(77));
    laf->tdmaChannels().insert(new Channel(78));
    ecp->f121(1);

    size_t logged = logText().size();
    Output out = start(define("6||||Channel|0|0|0|None|Channel|Start|0|0|0", {9, 7, 5}));
    std::string text = logText().substr(logged);
    EXPECT_EQ(out.commands, "/omp/bin/FTplmstart -w scoping3 -m 6 -c 15 -a 1 -g 1 -v 5 -v 9 -t T;\n");
    EXPECT_EQ(count(text, "WARNING: Channel 7 is not equipped on VoiceLAF 1-7-15-1-1.\nThis "
                          "channel will not be included in PLM Mode 6.\n"),
              1)
        << text;
    EXPECT_EQ(count(text, "WARNING: Task 0017 can not start PLM mode 6 on 1-7-15-1-1 for some "
                          "channels because one or more channels in the list are not equipped.\n"),
              1)
        << text;
    EXPECT_EQ(count(text, "WARNING:"), 2) << text;
    // The voice LAF's own lists are as they were.
    EXPECT_EQ(numbers(laf->ampsChannels()), (std::vector<int>{77}));
    EXPECT_EQ(numbers(laf->tdmaChannels()), (std::vector<int>{78}));

    // Nothing wanted found: M7 each, M5, M6 and no block.
    logged = logText().size();
    out = start(define("6||||Channel|0|0|0|None|Channel|Start|0|0|0", {1, 2}));
    text = logText().substr(logged);
    EXPECT_EQ(out.script, "");
    EXPECT_EQ(count(text, "is not equipped on VoiceLAF 1-7-15-1-1"), 2) << text;
    EXPECT_EQ(count(text, "can not start PLM mode 6"), 1) << text;
    EXPECT_EQ(count(text, "Task 17: Mode 6 - no channels found for VoiceLAF: 1-7-15-1-1\n"), 1)
        << text;
    EXPECT_EQ(laf->stopCommand().length(), 0u);

    // A running study's text has no "Error: ".
    execute("INSERT INTO qsx_stopcommands (task_id, instance_id, expires, omp_hostname, command,"
            " study_type, plmmode, isexpired) VALUES (16, 171511, now() + interval '1 hour',"
            " 'omp1', 'x', 'plm', 6, 'N')");
    out = start(define("6||||All|0|0|0|None|Channel|Start|0|0|0"));
    EXPECT_EQ(out.script, "");
    EXPECT_TRUE(holds(logText(), ": Task 17 PLM study for VoiceLAF: 1-7-15-1-1 mode 6 PLM Study "
                                 "is already running.\n"))
        << logText();

    // Without the feature: M1 and nothing appended.
    ecp->f121(0);
    out = start(define("6||||All|0|0|0|None|Channel|Start|0|0|0"));
    EXPECT_EQ(out.script + out.commands, "");
    const std::string m1 =
        "ERROR: Task 0017 cannot start PLM mode 6 on system 1-7 because Series 2 SAT SINAD "
        "Induced Handoff (SAT SINAD IHO) Feature is not active on this ECP.";
    EXPECT_TRUE(holds(logText(), m1 + "\n"));
    EXPECT_EQ(str(definition->startMessage()), m1);
}

TEST_F(PLMModes, ModeThreeMeasuresEachCellOnTheListedChannels) {
    addCell(*ecp, "1-7-12|1712|12|xrcs|");
    Cell* kivarro = addCell(*ecp, "1-7-16|1716|16|rcs|");
    addAntenna(kivarro, "1-7-16-B|17162|2");
    addAntenna(kivarro, "1-7-16-A|17161|1");
    addCell(*ecp, "1-7-17|1717|17|rcs2|");

    PLMMode* mode = define("3||||||||||||0|0", {283, 201});
    Output out = start(mode);
    EXPECT_EQ(out.commands,
              "/omp/bin/FTplmstart -w scoping3 -m 3 -c 12 -v 283 -v 201 -t T;\n"
              "/omp/bin/FTplmstart -w scoping3 -m 3 -c 16 -a 1 -v 283 -v 201 -t T;\n");
    ASSERT_EQ(out.stops.size(), 2u);
    EXPECT_EQ(out.stops[0].rfind("/omp/bin/FTplmstop -w scoping4 -m 3 -c 12 -s ", 0), 0u);
    EXPECT_FALSE(holds(out.stops[0], "-v") || holds(out.stops[0], "-t"));
    EXPECT_EQ(out.stops[1],
              "/omp/bin/FTplmstop -w scoping4 -m 3 -c 16 -a 1 -s 900 -P -D /omp-data/logs/plm -o "
              "plm17.dat &\n");
    EXPECT_EQ(out.expected, (std::vector<std::string>{"0017: Started PLM mode 3 study on Cell 1-7-12",
                                                      "0017: Started PLM mode 3 study on Cell 1-7-16"}));
    EXPECT_EQ(cellRecords(mode),
              (std::vector<std::string>{"1712 " + out.stops[0].substr(0, out.stops[0].size() - 1),
                                        "1716 " + out.stops[1].substr(0, out.stops[1].size() - 1)}));
    const std::string kivarroRefusal =
        "ERROR: Task 0017 cannot start PLM mode 3 on 1-7-17 because there is no antenna on this "
        "kivarro cell in the scenario.";
    EXPECT_TRUE(holds(logText(), kivarroRefusal + "\n"));
    EXPECT_EQ(str(definition->startMessage()), kivarroRefusal);

    // A channel listed twice goes in twice.
    out = start(define("3||||||||||||0|0", {5, 5}));
    EXPECT_TRUE(holds(out.commands, "-c 12 -v 5 -v 5 -t T;\n")) << out.commands;

    // No channels: every cell refused with its own line; a running study comes first.
    execute("INSERT INTO qsx_stopcommands (task_id, instance_id, expires, omp_hostname, command,"
            " study_type, plmmode, isexpired) VALUES (16, 1716, now() + interval '1 hour',"
            " 'omp1', 'x', 'plm', 3, 'N')");
    size_t logged = logText().size();
    mode = define("3||||||||||||0|0");
    out = start(mode);
    const std::string text = logText().substr(logged);
    EXPECT_EQ(out.script, "");
    EXPECT_TRUE(cellRecords(mode).empty());
    for (const char* key : {"1-7-12", "1-7-17"})
        EXPECT_EQ(count(text, std::string("Task 0017 - unable to start PLM mode 3 on ") + key +
                                  " because there are no channels in the PLM Mode 3 study "
                                  "definition.\n"),
                  1)
            << text;
    EXPECT_EQ(count(text, "unable to start PLM mode 3 on 1-7-16"), 0) << text;
    EXPECT_TRUE(holds(text, "Error: Task 17 cannot start PLM mode 3 on: 1-7-16 because a mode 3 "
                            "study is already running on that cell.\n"))
        << text;
    EXPECT_EQ(str(definition->startMessage()),
              "Task 0017 - unable to start PLM mode 3 on 1-7-17 because there are no channels in "
              "the PLM Mode 3 study definition.");
}

// checkChannels against the channels SQL finds for the cell's voice LAFs.
TEST_F(PLMModes, ModeThreeSortsTheListedChannelsIntoEquippedAndNot) {
    Cell* cell = addCell(*ecp, "1-7-19|1719|19||");
    addVoiceLAF(addAntenna(cell, "1-7-19-1|17191|1"), "1-7-19-1-1|171911|1|0|0");
    addVoiceLAF(addAntenna(cell, "1-7-19-2|17192|2"), "1-7-19-2-1|171921|1|0|0");
    const struct {
        std::string row;
        std::vector<int> listed;
        int from, to;
    } cases[] = {{"3||||||||||||0|0", {7, 3, 9}, 1, 1999},
                 {"3|||||||||||100|200|0", {250, 3}, 100, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto* mode = static_cast<PLMMode3*>(define(c.row, c.listed));
        // Reference: the cell's equipped channels within the range, from the tables.
        const std::vector<std::string> have = rows(
            "SELECT vrchnl FROM hrx_cfg_rdtk_ctm WHERE cell = 19 AND vrchnl BETWEEN " +
            std::to_string(c.from) + " AND " + std::to_string(c.to) +
            " UNION SELECT vrchnl FROM hrx_cfg_tmrdtk_carrier WHERE cell = 19 AND vrchnl BETWEEN " +
            std::to_string(c.from) + " AND " + std::to_string(c.to));
        std::vector<int> equipped;
        int missing = 0;
        for (int n : c.listed) {
            if (std::find(have.begin(), have.end(), std::to_string(n)) != have.end())
                equipped.push_back(n);
            else
                ++missing;
        }
        std::sort(equipped.begin(), equipped.end());
        RWOrdered result;
        result.append(new Channel(1000));
        const size_t logged = logText().size();
        EXPECT_EQ(mode->checkChannels(cell, result, proc.get()), missing);
        EXPECT_EQ(numbers(result), equipped);
        EXPECT_EQ(count(logText().substr(logged), " is not equipped on cell 1-7-19.\nThis channel "
                                                  "will not be included in PLM Mode 3.\n"),
                  missing);
        result.clearAndDestroy();
    }
}

TEST_F(PLMModes, ModeFourStartsACellOrEachOfItsAntennas) {
    Cell* split = addCell(*ecp, "1-7-14|1714|14||y");
    addAntenna(split, "1-7-14-A2|171402|2");
    addAntenna(split, "1-7-14-A1|171401|1");
    addAntenna(addCell(*ecp, "1-7-20|1720|20||Y"), "1-7-20-1|172001|1");
    addCell(*ecp, "1-7-21|1721|21||yes");
    addCell(*ecp, "1-7-22|1722|22||y");  // antenna form, no antenna: nothing

    PLMMode* mode = define("4||||Channel|0|0|0|None|Channel|Start|0|0|0", {100, 200});
    const Output out = start(mode);
    EXPECT_EQ(out.commands,
              "/omp/bin/FTplmstart -w scoping3 -m 4 -c 14 -a 1 -t T;\n"
              "/omp/bin/FTplmstart -w scoping3 -m 4 -c 14 -a 2 -t T;\n"
              "/omp/bin/FTplmstart -w scoping3 -m 4 -c 20 -t T;\n"
              "/omp/bin/FTplmstart -w scoping3 -m 4 -c 21 -t T;\n");
    const std::string tail = " -s 900 -P -D /omp-data/logs/plm -o plm17.dat";
    EXPECT_EQ(out.stops, (std::vector<std::string>{
                             "/omp/bin/FTplmstop -w scoping4 -m 4 -c 14 -a 1" + tail + "\n",
                             "/omp/bin/FTplmstop -w scoping4 -m 4 -c 14 -a 2" + tail + "\n",
                             "/omp/bin/FTplmstop -w scoping4 -m 4 -c 20" + tail + "\n",
                             "/omp/bin/FTplmstop -w scoping4 -m 4 -c 21" + tail + "\n"}));
    EXPECT_EQ(out.expected, (std::vector<std::string>{"0017: Started PLM mode 4 study on Cell 1-7-14",
                                                      "0017: Started PLM mode 4 study on Cell 1-7-14",
                                                      "0017: Started PLM mode 4 study on Cell 1-7-20",
                                                      "0017: Started PLM mode 4 study on Cell 1-7-21"}));
    EXPECT_EQ(cellRecords(mode).size(), 4u);
    EXPECT_FALSE(holds(out.script, "-v"));
    for (const RWEString& block : definition->stopBlocks()) EXPECT_FALSE(holds(str(block), "&"));

    // Only the second antenna's start succeeds; its success line, once in the log, confirms
    // the first expected line, so the first antenna's stop command is the one stored.
    CvStringTokenizer ecpRow("1-7|107|7|omp1|ssh", '|', 0, '\x7f');
    ecp = std::make_unique<ECP>(ecpRow);
    split = addCell(*ecp, "1-7-14|1714|14||y");
    addAntenna(split, "1-7-14-A2|171402|2");
    addAntenna(split, "1-7-14-A1|171401|1");
    mode = define("4||||||||||||0|0");
    const Output one = start(mode);
    host->addProgram("FTplmstart", "case \"$*\" in *\"-a 1 \"*) exit 1;; esac; exit 0");
    QSXShellConnection connection("1-7", "ssh", "omp1");
    connection.commands(new QSXCommands("scp"));
    EXPECT_NE(connection.runQuery(("'status=0;\n" + one.script + "exit $status;' \n").c_str()), 0);
    EXPECT_EQ(host->programCalls("FTplmstart").size(), 2u);
    std::vector<RWEString> expected;
    for (const std::string& line : one.expected) expected.emplace_back(line.c_str());
    EXPECT_EQ(definition->scanLogFile(proc.get(), "omp1", expected), 1);
    EXPECT_EQ(str(definition->shortStopScript()), one.stops[0]);
    mode->storeStopCommands("omp1", proc.get(), definition.get());
    EXPECT_TRUE(cellRecords(mode).empty());
    EXPECT_EQ(rows("SELECT concat_ws('|', instance_id, command, plmmode) FROM qsx_stopcommands"
                   " WHERE task_id = 17"),
              (std::vector<std::string>{"1714|/omp/bin/FTplmstop -w scoping4 -m 4 -c 14 -a 1" +
                                        tail + "|4"}));

    // A running mode 4 study refuses the cell.
    execute("INSERT INTO qsx_stopcommands (task_id, instance_id, expires, omp_hostname, command,"
            " study_type, plmmode, isexpired) VALUES (16, 1714, now() + interval '1 hour',"
            " 'omp1', 'x', 'plm', 4, 'N')");
    EXPECT_EQ(start(define("4||||||||||||0|0")).script, "");
    EXPECT_EQ(str(definition->startMessage()),
              "Error: Task 17 cannot start PLM mode 4 on 1-7-14 because a mode 4 Study is already "
              "running on that cell.");
}

// Modes 7 to 15 over CDMA cells 12 (carrier 2 equipped) and 13, and cell 14 (not CDMA).
TEST_F(PLMModes, CdmaModesCheckTechnologyCarrierAndConstraint) {
    addCell(*ecp, "1-7-12|1712|12||");
    addCell(*ecp, "1-7-13|1713|13||");
    addCell(*ecp, "1-7-14|1714|14||");
    ecp->f545(1);
    const std::string tail = " -s 900 -P -D /omp-data/logs/plm -o plm17.dat &\n";
    const struct {
        const char* what;
        std::string row;
        std::string startOptions, stopOptions;  // of both CDMA cells
        bool asked;                             // the carrier function is asked
    } cases[] = {
        {"mode 8 with an equipped carrier", "8|2|3||||||||||0|0", " -b 2 -s 3", " -b 2", true},
        {"mode 7 with an empty service option", "7||||||||||||0|0", " -s ", "", false},
        {"mode 9 without a carrier", "9|||G1|||||||||0|0", "", "", false},
        {"mode 12 with a generation type", "12|||G2|||||||||0|0", " -G G2", "", false},
        {"mode 12 without one", "12||||||||||||0|0", "", "", false},
        {"a carrier no cell has equipped", "8|5|3||||||||||0|0", " -s 3", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PLMMode* mode = define(c.row);
        ASSERT_NE(dynamic_cast<PLMMode7*>(mode), nullptr);
        const std::string n = std::to_string(mode->mode());
        const size_t logged = logText().size();
        const Output out = start(mode);
        const std::string text = logText().substr(logged);
        std::string commands, stops;
        for (const char* lk : {"12", "13"}) {
            commands += "/omp/bin/FTplmstart -w scoping3 -m " + n + " -c " + lk + c.startOptions +
                        " -t T;\n";
            stops += "/omp/bin/FTplmstop -w scoping4 -m " + n + " -c " + lk + c.stopOptions + tail;
        }
        EXPECT_EQ(out.commands, commands);
        std::string stopText;
        for (const std::string& s : out.stops) stopText += s;
        EXPECT_EQ(stopText, stops);
        EXPECT_EQ(cellRecords(mode).size(), 2u);
        EXPECT_EQ(count(text, "ERROR: Cannot start PLM mode " + n + " on 1-7-14 not a CDMA type.\n"),
                  1)
            << text;
        EXPECT_EQ(str(definition->startMessage()),
                  "ERROR: Cannot start PLM mode " + n + " on 1-7-14 not a CDMA type.");
        // The carrier function's answer, as SQL gives it, once per CDMA cell.
        const std::string carrier = str(mode->carrier);
        const std::string answer =
            c.asked ? sql1("SELECT harnex_generic.ccarr_eq(" + carrier + ")") : std::string();
        EXPECT_EQ(count(text, "Equipped Carrier ReturnValue = " + answer + "\n"), c.asked ? 2 : 0)
            << text;
        const int warnings = c.asked && answer == "0" ? 1 : 0;
        for (const char* key : {"1-7-12", "1-7-13"})
            EXPECT_EQ(count(text, "WARNING: Task 0017 Carrier " + carrier + " specified in plm mode " +
                                      n + " does not match for cell " + key +
                                      ". PLM study will collect data on all carriers.\n"),
                      warnings)
                << text;
    }

    // Studies of two CDMA modes on cell 12 refuse a third.
    execute("INSERT INTO qsx_stopcommands (task_id, instance_id, expires, omp_hostname, command,"
            " study_type, plmmode, isexpired) VALUES (15, 1712, now() + interval '1 hour',"
            " 'omp1', 'x', 'plm', 7, 'N'), (16, 1712, now() + interval '1 hour',"
            " 'omp1', 'x', 'plm', 9, 'N')");
    ASSERT_EQ(sql1("SELECT qsx.plm7_15_constraint(1712)"), "1");
    Output out = start(define("11||||||||||||0|0"));
    EXPECT_EQ(out.commands, "/omp/bin/FTplmstart -w scoping3 -m 11 -c 13 -t T;\n");
    EXPECT_TRUE(holds(logText(), ": Error: Task 17 cannot start PLM mode 11 on cell 1-7-12 "
                                 "because 2 CDMA modes are already running on this cell.\n"));

    // Without the feature: one line and nothing else for the ECP.
    ecp->f545(0);
    const size_t logged = logText().size();
    out = start(define("8|2|3||||||||||0|0"));
    EXPECT_EQ(out.script + out.commands, "");
    EXPECT_TRUE(out.stops.empty());
    const std::string text = logText().substr(logged);
    const std::string refusal =
        "ERROR: Task 0017 cannot start PLM CDMA mode 8 on system 1-7 because CDMA FER/PLM "
        "Feature is not active on this ECP.";
    EXPECT_TRUE(holds(text, refusal + "\n")) << text;
    EXPECT_EQ(count(text, "\n"), 1) << text;
    EXPECT_EQ(str(definition->startMessage()), refusal);
}

TEST_F(PLMModes, TheCarrierCheckReadsTheLastReturnValueAndReportsFailures) {
    auto* mode = static_cast<PLMMode7*>(define("8|2|3||||||||||0|0"));
    const struct {
        const char* reply;
        int result;  // -1: throws
        std::vector<std::string> lines;
    } cases[] = {
        {"<RESULT><DATASET><ARG Name=\"ReturnValue\" Value=\"0\"/><ARG Name=\"x\" Value=\"5\"/>"
         "<ARG Name=\"ReturnValue\" Value=\"3\"/></DATASET></RESULT>",
         3,
         {"Equipped Carrier ReturnValue = 0\n", "Equipped Carrier ReturnValue = 3\n"}},
        {"<RESULT><DATASET/></RESULT>", 0, {}},
        {"<ERROR Message=\"no such function\"/>", -1,
         {": Failed executing XML/SQL query: no such function\n",
          "Failed calling stored function harnex_generic.CCarr_Eq "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        CannedReply canned(c.reply);
        proc->localQuery = &canned;
        const size_t logged = logText().size();
        int result = -1;
        try {
            result = mode->checkCarrier("1712", proc.get());
        } catch (const CvException& e) {
            EXPECT_TRUE(holds(e.why(), "Failed executing XML/SQL query: no such function"));
        }
        proc->localQuery = query.get();
        EXPECT_EQ(result, c.result);
        const std::string text = logText().substr(logged);
        for (const std::string& line : c.lines) EXPECT_EQ(count(text, line), 1) << text;
        EXPECT_EQ(count(text, "\n"), static_cast<int>(c.lines.size())) << text;
    }
}

}  // namespace
