// PLM mode 1 over the small network of the private cluster (ECP 1-7 on omp1: cell 1-7-12
// with antenna 1-7-12-2 and voice LAFs -5 and -6, cell 1-7-13 without antennas), with the
// processor's link on a socket pair, its query connection on the test database and its
// data server on the stand-in: the blocks byte for byte, the blocks run under the stand-in
// operations host, the constraint refusal, the stored stop commands and the refused values.
#include "qsxstudy/plmmode.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qiface/transactionquery.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/networkentities.h"
#include "qsxstudy/plmdef.h"
#include "qsxstudy/processrunner.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxprocessor.h"
#include "sysutil/args.h"
#include "sysutil/loguser.h"
#include "testing/opshost.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testsupport/standintest.h"

namespace {

std::string str(const RWCString& s) {
    return std::string(s.data(), s.length());
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The blocks of voice LAF 1-7-12-2-5 of task "0017" (tag T1, plm17.dat, retrieve delay 15).
const std::string kStartBlock =
    "if /omp/bin/FTplmstart -w scoping3 -m 1 -c 12 -a 2 -g 5 -t T1;\n"
    "then echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 0017: Started PLM mode 1 study on "
    "VoiceLAF "
    "1-7-12-2-5\";\n"
    "else echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 0017: Failed to start PLM mode 1 study "
    "on VoiceLAF "
    "1-7-12-2-5.\"; status=1;\n"
    "fi; \n";
const std::string kStop =
    "/omp/bin/FTplmstop -w scoping4 -m 1 -c 12 -a 2 -g 5 -s 900 -P -D /omp-data/logs/plm -o "
    "plm17.dat";
const std::string kStopBlock = "( if " + kStop + "\n" +
                               "then echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 0017: "
                               "Stopped PLM mode 1 study on VoiceLAF "
                               "1-7-12-2-5\";\n"
                               "else echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 0017: "
                               "Failed to stop PLM mode 1 study on VoiceLAF "
                               "1-7-12-2-5.\";exit 1;\n"
                               "fi ) & stop_pids=\"$stop_pids $!\";\n"
                               "sleep 2; \n";

// The same texts for voice LAF -6.
std::string sixth(const std::string& text) {
    return replaced(replaced(text, "-g 5", "-g 6"), "1-7-12-2-5", "1-7-12-2-6");
}

class CommandLine {
  public:
    explicit CommandLine(std::vector<std::string> words) : _words(std::move(words)) {
        _words.insert(_words.begin(), "qsx");
        for (std::string& w : _words) _argv.push_back(w.data());
        _argv.push_back(nullptr);
        _args = std::make_unique<Args>(static_cast<int>(_words.size()), _argv.data());
    }
    Args& args() { return *_args; }

  private:
    std::vector<std::string> _words;
    std::vector<char*> _argv;
    std::unique_ptr<Args> _args;
};

// The task manager's end of the processor's link: the status texts that arrived.
class ManagerEnd {
  public:
    explicit ManagerEnd(int fd) : _fd(fd) {}
    void send(const std::string& text) const {
        std::string frame(8, '\0');
        frame[0] = 4;
        const uint32_t length = htonl(static_cast<uint32_t>(text.size()));
        std::memcpy(&frame[4], &length, 4);
        frame += text;
        (void)!::write(_fd, frame.data(), frame.size());
    }
    // Waits up to 10 s for `wanted` frames; what came.
    std::vector<std::string> frames(size_t wanted) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            take();
            if (_texts.size() >= wanted || std::chrono::steady_clock::now() > end) break;
            pollfd p{_fd, POLLIN, 0};
            ::poll(&p, 1, 100);
        }
        std::vector<std::string> out;
        out.swap(_texts);
        return out;
    }

  private:
    void take() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            _bytes.append(buffer, static_cast<size_t>(n));
        while (_bytes.size() >= 8) {
            uint32_t length;
            std::memcpy(&length, &_bytes[4], 4);
            length = ntohl(length);
            if (_bytes.size() < 8 + length) break;
            _texts.push_back(_bytes.substr(8, length));
            _bytes.erase(0, 8 + length);
        }
    }
    int _fd;
    std::string _bytes;
    std::vector<std::string> _texts;
};

class QuietLog : public LogUser {
  public:
    void log(const char* text, VerbosityLevel) override { entries.emplace_back(text ? text : ""); }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { throw std::logic_error("not used"); }
    int currentExitStatus() override { return 0; }
    std::vector<std::string> entries;
};

// Answers every request with a copy of one reply.
class CannedReply : public XMLQueryInterface {
  public:
    explicit CannedReply(const std::string& reply) : _reply(reply) {}
    CvXMLElement* executeQuery(CvXMLElement&) override {
        return CvXMLio::elementFromString(_reply.c_str());
    }

  private:
    std::string _reply;
};

class PLMModeOne : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (
            const char* sql :
            {"DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cvn_instance",
             "DELETE FROM cvn_instance_context", "DELETE FROM qsx_faf", "DELETE FROM hrx_cfg_cell",
             "DELETE FROM hrx_cfg_ceqsu2", "DELETE FROM hrx_cfg_fci",
             "DELETE FROM qsx_stopcommands",
             "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'),"
             " (3, 'Cell'), (4, 'Antenna'), (5, 'VoiceLAF')",
             "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
             "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
             "parentinstance_id,"
             " fullkey, localkey) VALUES (100, 1, 1, NULL, '1', '1'), (107, 1, 2, 100, '1-7', '7'),"
             " (1712, 1, 3, 107, '1-7-12', '12'), (1713, 1, 3, 107, '1-7-13', '13'),"
             " (17122, 1, 4, 1712, '1-7-12-2', '2'),"
             " (171225, 1, 5, 17122, '1-7-12-2-5', '5'), (171226, 1, 5, 17122, '1-7-12-2-6', '6')",
             "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
             " (100, 1, 'Sys A', NULL), (107, 2, 'ECP 7/A', 'n')",
             "INSERT INTO qsx_faf (instanceid, omphostname, ompconnection, f368, f121, f545, f430,"
             " f559, f161, f465) VALUES (107, 'omp1', 'ssh', 'N', 'N', 'N', 'N', 'N', 'N', 'N')"}) {
            execute(sql);
        }
        query = std::make_unique<LocalXMLQueryConnection>(def, "qsx");

        proc = std::make_unique<QSXProcessor>(nullptr);
        selector = std::make_unique<QSXSelector>(*proc);
        proc->setSelector(selector.get());
        pair = std::make_unique<tvtest::Pair>();
        manager = std::make_unique<ManagerEnd>(pair->far);
        manager->send("cvtm.greetings");
        logFile = dir.file("qsx.log");
        CommandLine command({"-socket", std::to_string(pair->near), "-l", logFile, "-jobId", "42",
                             "-taskType", "40"});
        pair->releaseNear();
        ASSERT_EQ(proc->startLink(command.args()), 1) << log();
        proc->localQuery = query.get();
        dataServer = std::make_unique<DSConnection>(server->address().c_str(), 30000, *proc, 1);
        proc->dataServer = dataServer.get();

        // Task "0017": tag T1, data file plm17.dat, duration 60, retrieve delay 15, one mode 1.
        definition = std::make_unique<PLMDef>("0017", defLog);
        CvStringTokenizer row("17|42|Study A|1|plm17.dat|60|0|T1|/data/plm|15", '|', 0, '\x7f');
        definition->addPLMDef(row);
        CvStringTokenizer mode("1||||||||||||0|0", '|', 0, '\x7f');
        definition->addPLMMode(mode);
        ASSERT_NE(definition->plmMode(1), nullptr);
    }
    void TearDown() override {
        ecps.clearAndDestroy();
        definition.reset();
        dataServer.reset();
        proc.reset();
        selector.reset();
        query.reset();
        StandInTest::TearDown();
    }

    std::string log() { return tvtest::readText(logFile); }
    std::string answer(const std::string& sql) {
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.addSql(sql.c_str(), CvXMLQuery::_EMPTY);
        const std::unique_ptr<CvXMLElement> reply(query->executeQuery(request));
        EXPECT_NE(reply, nullptr) << sql;
        return reply ? str(CvXMLio::writeToString(reply.get())) : std::string();
    }
    void parse(XMLResponseTarget& reader, const RWEString& sql) {
        const std::string text = answer(str(sql));
        ASSERT_EQ(text.find("ERROR"), std::string::npos) << text;
        XMLResponse(&reader).parse(RWEString(text.c_str()), FlatXMLResponse::START);
    }
    // The scenario's ECPs with their cells, antennas and voice LAFs, as the study reads them.
    ECP* readNetwork() {
        answer("select rg_common.initialize()");
        answer(
            "insert into cvda_scenario_instance_tmp (instance_id, entity_id, fullkey, localkey,"
            " parentinstance_id) select instance_id, entity_id, fullkey, localkey, "
            "parentinstance_id"
            " from cvn_instance_context where instance_id <> 100");
        ECPReader ecpReader(ecps, "1");
        parse(ecpReader, ecpReader.sql());
        CellReader cells(ecps);
        for (const auto& [section, sql] : {std::pair<const char*, RWEString>{"Cells", cells.sql()},
                                           {"Antennas", cells.antennaSql()},
                                           {"VoiceLAFs", cells.voicelafSql()}}) {
            cells.section = section;
            parse(cells, sql);
        }
        const RWCollectableString key("1-7");
        return static_cast<ECP*>(ecps.find(&key));
    }

    struct Output {
        std::string script, commands;
        std::vector<std::string> expected;
    };
    Output start(ECP* ecp) {
        Output out;
        RWEString script, commands;
        std::vector<RWEString> expected;
        definition->plmMode(1)->startScript(ecp, script, commands, expected, proc.get(),
                                            definition.get());
        out.script = str(script);
        out.commands = str(commands);
        for (const RWEString& line : expected) out.expected.push_back(str(line));
        return out;
    }
    std::vector<std::string> records() {
        std::vector<std::string> out;
        RWOrdered& list = definition->plmMode(1)->stopCommandRecords();
        for (size_t i = 0; i < list.entries(); ++i) {
            const auto* laf = static_cast<const VoiceLAF*>(list(i));
            out.push_back(str(laf->instanceId()) + " " + str(laf->stopCommand()));
        }
        return out;
    }
    std::vector<std::string> strings(const std::vector<RWEString>& list) {
        std::vector<std::string> out;
        for (const RWEString& s : list) out.push_back(str(s));
        return out;
    }

    tvtest::ScratchDir dir;
    std::string logFile;
    std::unique_ptr<LocalXMLQueryConnection> query;
    std::unique_ptr<QSXProcessor> proc;
    std::unique_ptr<QSXSelector> selector;
    std::unique_ptr<tvtest::Pair> pair;
    std::unique_ptr<ManagerEnd> manager;
    std::unique_ptr<DSConnection> dataServer;
    QuietLog defLog;
    std::unique_ptr<PLMDef> definition;
    RWOrdered ecps;
};

TEST_F(PLMModeOne, EveryVoiceLAFGetsItsBlocksAndACellWithoutAntennasIsRefused) {
    ECP* ecp = readNetwork();
    ASSERT_NE(ecp, nullptr);
    const Output out = start(ecp);

    EXPECT_EQ(out.script, kStartBlock + sixth(kStartBlock));
    EXPECT_EQ(out.commands,
              "/omp/bin/FTplmstart -w scoping3 -m 1 -c 12 -a 2 -g 5 -t T1;\n"
              "/omp/bin/FTplmstart -w scoping3 -m 1 -c 12 -a 2 -g 6 -t T1;\n");
    EXPECT_EQ(out.expected,
              (std::vector<std::string>{"0017: Started PLM mode 1 study on VoiceLAF 1-7-12-2-5",
                                        "0017: Started PLM mode 1 study on VoiceLAF 1-7-12-2-6"}));
    EXPECT_EQ(strings(definition->stopCommands()),
              (std::vector<std::string>{kStop + " &\n", sixth(kStop) + " &\n"}));
    EXPECT_EQ(strings(definition->stopBlocks()),
              (std::vector<std::string>{kStopBlock, sixth(kStopBlock)}));
    // The records carry the bare commands, " &" kept.
    EXPECT_EQ(records(), (std::vector<std::string>{"171225 " + kStop + " &",
                                                   "171226 " + sixth(kStop) + " &"}));

    const std::string refusal =
        "ERROR: Task 0017 cannot start PLM mode 1 on cell 1-7-13 because there is no "
        "antenna on this cell in this scenario.";
    EXPECT_EQ(str(definition->startMessage()), refusal);
    const std::string text = log();
    EXPECT_TRUE(holds(text, ": " + refusal + "\n")) << text;
    EXPECT_EQ(count(text, "cannot start PLM mode 1"), 1) << text;
    EXPECT_EQ(count(text, "already running"), 0) << text;

    // A second call for the same ECP starts from empty record lists.
    start(ecp);
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(PLMModeOne, TheBlocksRunOnTheOperationsHost) {
    ECP* ecp = readNetwork();
    ASSERT_NE(ecp, nullptr);
    const Output out = start(ecp);
    ASSERT_EQ(definition->stopBlocks().size(), 2u);

    tvtest::OpsHost host;
    const std::string remote = dir.file("remote.log");
    const int fd = ::open(remote.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    QSXProcessRunner::outputDescriptors(fd, fd);
    QSXProcessRunner::clearAbort();
    QSXConnection::readEnvironment();
    QSXShellConnection connection("1-7", "ssh", "omp1");
    connection.commands(new QSXCommands("scp"));

    host.addProgram("FTplmstart", "exit 0");
    const std::string startScript = "'status=0;\n" + out.script + "exit $status;' \n";
    EXPECT_EQ(connection.runQuery(startScript.c_str()), 0);
    EXPECT_EQ(host.programCalls("FTplmstart"),
              (std::vector<std::string>{"-w scoping3 -m 1 -c 12 -a 2 -g 5 -t T1",
                                        "-w scoping3 -m 1 -c 12 -a 2 -g 6 -t T1"}));
    std::string text = tvtest::readText(remote);
    for (const std::string& line : out.expected)
        EXPECT_TRUE(holds(text, " TASK " + line + "\n")) << text;

    // The stop blocks in a frame that waits for their pids: all stopped gives 0; a stop
    // program that fails for -6 gives its failure line and a non-zero status.
    std::string stopBlocks;
    for (const RWEString& block : definition->stopBlocks()) stopBlocks += str(block);
    const std::string stopScript =
        "'status=0;\nstop_pids=\"\";\n" + stopBlocks +
        "for p in $stop_pids; do wait $p || status=1; done;\nexit $status;' \n";
    host.addProgram("FTplmstop", "exit 0");
    EXPECT_EQ(connection.runQuery(stopScript.c_str()), 0);
    text = tvtest::readText(remote);
    EXPECT_TRUE(holds(text, " TASK 0017: Stopped PLM mode 1 study on VoiceLAF 1-7-12-2-5\n"))
        << text;
    EXPECT_TRUE(holds(text, " TASK 0017: Stopped PLM mode 1 study on VoiceLAF 1-7-12-2-6\n"))
        << text;
    EXPECT_EQ(count(text, "Failed"), 0) << text;

    host.addProgram("FTplmstop", "case \"$*\" in *\"-g 6 \"*) exit 1;; esac; exit 0");
    EXPECT_NE(connection.runQuery(stopScript.c_str()), 0);
    text = tvtest::readText(remote);
    EXPECT_TRUE(
        holds(text, " TASK 0017: Failed to stop PLM mode 1 study on VoiceLAF 1-7-12-2-6.\n"))
        << text;
    EXPECT_EQ(count(text, "Stopped PLM mode 1 study on VoiceLAF 1-7-12-2-5"), 2) << text;
    // Each stop program ran without the " &", twice per voice LAF (in either order); the
    // host maps "/omp-data/" into its folder.
    const std::vector<std::string> stops = host.programCalls("FTplmstop");
    EXPECT_EQ(stops.size(), 4u);
    EXPECT_EQ(std::count(stops.begin(), stops.end(),
                         "-w scoping4 -m 1 -c 12 -a 2 -g 5 -s 900 -P -D " + host.root() +
                             "/omp-data/logs/plm -o plm17.dat"),
              2)
        << ::testing::PrintToString(stops);
    QSXProcessRunner::outputDescriptors(1, 2);
    ::close(fd);
}

// The definition's own reading of the network: scenario 1 lists system 1; system 2 with
// ECP 2-1 (a host of its own) lies outside. The voice LAF scenario table holds no cell
// without voice LAFs, so 1-7-13 is not read.
TEST_F(PLMModeOne, TheDefinitionReadsTheScenarioNetworkAsSQLDoes) {
    for (const char* sql :
         {"DELETE FROM pm_scenario_instance", "DELETE FROM PM_Scenario",
          "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, "
          "parentinstance_id, fullkey, localkey) VALUES (200, 1, 1, NULL, '2', '2'),"
          " (201, 1, 2, 200, '2-1', '1'), (2014, 1, 3, 201, '2-1-4', '4'),"
          " (20141, 1, 4, 2014, '2-1-4-1', '1'), (201413, 1, 5, 20141, '2-1-4-1-3', '3')",
          "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
          " (200, 1, 'Sys B', NULL), (201, 2, 'ECP 1/B', 'n')",
          "INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES (201, 'omp2', "
          "'ssh')",
          "INSERT INTO PM_Scenario (Id, Name) VALUES (1, 'one')",
          "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (1, 1, "
          "100)"})
        execute(sql);
    // ECP|host|cell|antenna|voice LAF|its instance for every voice LAF of the scenario.
    const std::vector<std::string> reference = tvtest::firstColumn(
        admin,
        "SELECT concat_ws('|', e.fullkey, f.omphostname, c.fullkey, a.fullkey, v.fullkey,"
        " v.instance_id) FROM cvn_instance_context v"
        " JOIN cvn_instance_context a ON a.instance_id = v.parentinstance_id"
        " JOIN cvn_instance_context c ON c.instance_id = a.parentinstance_id"
        " JOIN cvn_instance_context e ON e.instance_id = c.parentinstance_id"
        " LEFT JOIN qsx_faf f ON f.instanceid = e.instance_id"
        " WHERE v.entity_id = 5 AND e.parentinstance_id IN"
        " (SELECT instance_id FROM pm_scenario_instance WHERE scenario_id = 1)"
        " ORDER BY 1");
    ASSERT_EQ(reference.size(), 2u);

    const auto configured = [this] {
        TransactionQuery transaction(*proc->localQuery, 0);
        EXPECT_EQ(definition->populateScenarioTable("VoiceLAF", proc.get()), 1) << log();
        definition->configureInstances(proc.get());
        transaction.commit();
        // The same lines from the lists; an element short of a voice LAF ends its line.
        std::vector<std::string> lines;
        for (RWCollectable* item : definition->ecps) {
            const auto* ecp = static_cast<ECP*>(item);
            const std::string head = str(ecp->fullKey()) + "|" + str(ecp->ompHostName());
            const RWSortedVector& cells = ecp->cellList();
            if (cells.entries() == 0) lines.push_back(head);
            for (size_t c = 0; c < cells.entries(); ++c) {
                const auto* cell = static_cast<const Cell*>(cells(c));
                const std::string cellHead = head + "|" + str(*cell);
                if (cell->antennaList.entries() == 0) lines.push_back(cellHead);
                for (size_t a = 0; a < cell->antennaList.entries(); ++a) {
                    const auto* antenna = static_cast<const Antenna*>(cell->antennaList(a));
                    const std::string antennaHead = cellHead + "|" + str(antenna->fullKey());
                    const RWSortedVector& lafs = antenna->voiceLAFs();
                    if (lafs.entries() == 0) lines.push_back(antennaHead);
                    for (size_t v = 0; v < lafs.entries(); ++v) {
                        const auto* laf = static_cast<const VoiceLAF*>(lafs(v));
                        lines.push_back(antennaHead + "|" + str(laf->fullKey()) + "|" +
                                        str(laf->instanceId()));
                    }
                }
            }
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(configured(), reference);
    // A second reading replaces the first: nothing doubles, each ECP owned once.
    EXPECT_EQ(configured(), reference);
    EXPECT_EQ(definition->ownedEcps(), 1u);

    // Mode 1 over what the definition read.
    const RWCollectableString key("1-7");
    auto* ecp = static_cast<ECP*>(definition->ecps.find(&key));
    ASSERT_NE(ecp, nullptr);
    EXPECT_EQ(start(ecp).script, kStartBlock + sixth(kStartBlock));
    EXPECT_EQ(str(definition->startMessage()), "");
}

// An element refused by the constraint function, the rows stored for the confirmed one,
// and records of an earlier ECP whose starts all failed kept out of the insert.
TEST_F(PLMModeOne, ARunningStudyRefusesItsVoiceLAFAndOnlyConfirmedRecordsAreStored) {
    ECP* ecp = readNetwork();
    ASSERT_NE(ecp, nullptr);
    execute(
        "INSERT INTO qsx_stopcommands (task_id, instance_id, expires, omp_hostname, command, "
        "study_type,"
        " plmmode, isexpired) VALUES (16, 171226, now() + interval '1 hour', 'omp1', 'x', 'plm', "
        "1, 'N')");

    // ECP 1-8, the same local keys under other instances; its starts all fail, so nothing
    // of it is stored.
    CvStringTokenizer ecpRow("1-8|108|8|omp8|ssh", '|', 0, '\x7f');
    auto* other = new ECP(ecpRow);
    ecps.insert(other);
    CvStringTokenizer cellRow("1-8-12|1812|12||", '|', 0, '\x7f');
    auto* cell = new Cell(cellRow, 0);
    other->addCell(cell);
    CvStringTokenizer antennaRow("1-8-12-2|18122|2", '|', 0, '\x7f');
    auto* antenna = new Antenna(antennaRow);
    cell->addAntenna(antenna);
    CvStringTokenizer lafRow("1-8-12-2-5|181225|5|0|0", '|', 0, '\x7f');
    antenna->addVoiceLAF(new VoiceLAF(lafRow));
    EXPECT_EQ(start(other).expected.size(), 1u);
    EXPECT_EQ(records(), (std::vector<std::string>{"181225 " + kStop + " &"}));

    definition->stopBlocks().clear();
    definition->stopCommands().clear();
    const Output out = start(ecp);
    EXPECT_EQ(out.script, kStartBlock);
    EXPECT_EQ(out.expected,
              (std::vector<std::string>{"0017: Started PLM mode 1 study on VoiceLAF 1-7-12-2-5"}));
    EXPECT_EQ(definition->stopBlocks().size(), 1u);
    EXPECT_EQ(records(), (std::vector<std::string>{"171225 " + kStop + " &"}));
    const std::string text = log();
    EXPECT_TRUE(
        holds(text,
              ": Error: Task 17 PLM study for VoiceLAF: 1-7-12-2-6 PLM mode 1 Study is already "
              "running.\n"))
        << text;
    EXPECT_EQ(count(text, "already running"), 1) << text;
    // The refusal leaves the start message to the cell refusal.
    EXPECT_TRUE(holds(str(definition->startMessage()), "cell 1-7-13"));

    definition->shortStopScript((kStop + " &\n").c_str());
    const std::time_t before = std::time(nullptr);
    definition->plmMode(1)->storeStopCommands("omp1", proc.get(), definition.get());
    EXPECT_TRUE(records().empty());
    const auto rows =
        tvtest::firstColumn(admin,
                            "SELECT concat_ws('|', task_id, instance_id, omp_hostname, command,"
                            " study_type, plmmode) FROM qsx_stopcommands WHERE task_id = 17");
    EXPECT_EQ(rows, (std::vector<std::string>{"17|171225|omp1|" + kStop + " &|plm|1"}));
    // The expiry, written in local time: now + (60 + 15) minutes.
    const auto expires =
        tvtest::firstColumn(admin,
                            "SELECT to_char(expires, 'YYYY-MM-DD HH24:MI:SS') FROM qsx_stopcommands"
                            " WHERE task_id = 17");
    ASSERT_EQ(expires.size(), 1u);
    std::tm tm{};
    ASSERT_NE(::strptime(expires[0].c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << expires[0];
    tm.tm_isdst = -1;
    const std::time_t stored = std::mktime(&tm);
    EXPECT_GE(stored, before + 4500 - 5) << expires[0];
    EXPECT_LE(stored, std::time(nullptr) + 4500 + 5) << expires[0];
}

TEST_F(PLMModeOne, AVoiceLAFWithAKeyTheShellWouldReadIsSkipped) {
    execute("UPDATE cvn_instance_context SET localkey = '5;touch p' WHERE instance_id = 171225");
    ECP* ecp = readNetwork();
    ASSERT_NE(ecp, nullptr);
    const Output out = start(ecp);
    EXPECT_EQ(out.script, sixth(kStartBlock));
    EXPECT_EQ(records(), (std::vector<std::string>{"171226 " + sixth(kStop) + " &"}));
    EXPECT_EQ(definition->stopBlocks().size(), 1u);
    EXPECT_FALSE(holds(out.script + out.commands, "touch"));
    EXPECT_EQ(manager->frames(1),
              (std::vector<std::string>{"17|1002|Task 17, ECP 1-7: Invalid value for localkey: "
                                        "5;touch p"}));
    EXPECT_TRUE(holds(log(), ": Task 17, ECP 1-7: Invalid value for localkey: 5;touch p\n"))
        << log();

    tvtest::OpsHost host;
    host.addProgram("FTplmstart", "exit 0");
    QSXConnection::readEnvironment();
    QSXShellConnection connection("1-7", "ssh", "omp1");
    connection.commands(new QSXCommands("scp"));
    EXPECT_EQ(connection.runQuery(("'status=0;\n" + out.script + "exit $status;' \n").c_str()), 0);
    EXPECT_EQ(host.programCalls("FTplmstart").size(), 1u);
    EXPECT_NE(::access((host.root() + "/p").c_str(), F_OK), 0);
    EXPECT_NE(::access("p", F_OK), 0);
}

// Hand-made ECPs: one without cells, and one whose antenna has no voice LAF.
TEST_F(PLMModeOne, AnAntennaWithoutVoiceLAFsIsLoggedAndAnEcpWithoutCellsGivesNothing) {
    CvStringTokenizer emptyRow("1-8|108|8|omp8|ssh", '|', 0, '\x7f');
    ECP empty(emptyRow);
    definition->startMessage("before");
    const std::string logged = log();
    Output out = start(&empty);
    EXPECT_EQ(out.script + out.commands, "");
    EXPECT_TRUE(out.expected.empty());
    EXPECT_EQ(log(), logged);

    CvStringTokenizer ecpRow("1-9|109|9|omp9|ssh", '|', 0, '\x7f');
    ECP ecp(ecpRow);
    CvStringTokenizer cellRow("1-9-1|1091|1||", '|', 0, '\x7f');
    auto* cell = new Cell(cellRow, 0);
    ecp.addCell(cell);
    CvStringTokenizer antennaRow("1-9-1-3|10913|3", '|', 0, '\x7f');
    cell->addAntenna(new Antenna(antennaRow));
    out = start(&ecp);
    EXPECT_EQ(out.script, "");
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(str(definition->startMessage()), "before");
    const std::string text = log();
    // The processor's preamble, the text and one line end.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("(^|\n)qsx: \\[job +42\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: "
                         "ERROR: Task 0017 cannot start PLM mode 1 on antenna 1-9-1-3 because "
                         "there is no server group on this antenna in this scenario\\.\n")))
        << text;
}

// The constraint answers that let an element pass, with canned replies for 2.
TEST_F(PLMModeOne, OnlyAConstraintAnswerOfOneRefuses) {
    ECP* ecp = readNetwork();
    ASSERT_NE(ecp, nullptr);
    const struct {
        const char* reply;
        size_t blocks;
    } cases[] = {
        {"<RESULT><DATASET><ARG Name=\"ReturnValue\" Value=\"0\"/></DATASET></RESULT>", 2},
        {"<RESULT><DATASET><ARG Name=\"ReturnValue\" Value=\"2\"/></DATASET></RESULT>", 2},
        {"<RESULT><DATASET><ARG Name=\"ReturnValue\" Value=\"1\"/></DATASET></RESULT>", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        CannedReply canned(c.reply);
        proc->localQuery = &canned;
        EXPECT_EQ(start(ecp).expected.size(), c.blocks);
        EXPECT_EQ(records().size(), c.blocks);
        proc->localQuery = query.get();
    }
}

TEST_F(PLMModeOne, ACopyKeepsTheRowAndLeavesTheLists) {
    PLMMode* mode = definition->plmMode(1);
    mode->carrier = "3";
    mode->rangeto = 7;
    mode->addChannel(new RWCollectableInt(9));
    const PLMMode copy(*mode);
    EXPECT_EQ(copy.mode(), 1);
    EXPECT_EQ(str(copy.carrier), "3");
    EXPECT_EQ(copy.rangeto, 7);
    EXPECT_EQ(copy.channels().entries(), 0u);
    EXPECT_EQ(mode->channels().entries(), 1u);
    EXPECT_EQ(str(mode->stopScript(nullptr, proc.get(), definition.get())), "");
}

// The frame's texts with other values: retrieve delay 0, a stop command without " &", and
// the values it refuses.
TEST(PLMFrame, TextsAndRefusedValues) {
    const plm::Options options = {{"-c", "12"}, {"-b", ""}, {"-s", "so8"}};
    EXPECT_EQ(str(plm::stopCommand(4, options, 0, "d.dat", false)),
              "/omp/bin/FTplmstop -w scoping4 -m 4 -c 12 -b  -s so8 -s 0 -P -D /omp-data/logs/plm "
              "-o d.dat");
    EXPECT_EQ(str(plm::stopBlock("/omp/bin/FTplmstop -m 4", "0017", 4, "1-7-12")),
              "if /omp/bin/FTplmstop -m 4\n"
              "then echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 0017: Stopped PLM mode 4 "
              "study on Cell 1-7-12\";\n"
              "else echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 0017: Failed to stop PLM "
              "mode 4 study on Cell "
              "1-7-12.\";status=1;\n"
              "fi; \nsleep 2; \n");
    const struct {
        const char* what;
        std::function<void()> call;
        const char* message;
    } refused[] = {
        {"local key",
         [] {
             plm::startCommand(1, {{"-c", "1 2"}}, "T1");
         },
         "Invalid value for localkey: 1 2"},
        {"empty local key",
         [] {
             plm::startCommand(1, {{"-g", ""}}, "T1");
         },
         "Invalid value for localkey: "},
        {"carrier",
         [] {
             plm::startCommand(7, {{"-b", "1`id`"}}, "T1");
         },
         "Invalid value for carrier: 1`id`"},
        {"service option",
         [] {
             plm::startCommand(7, {{"-s", "a b"}}, "T1");
         },
         "Invalid value for serviceoption: a b"},
        {"generation type",
         [] {
             plm::startCommand(11, {{"-G", "-x"}}, "T1");
         },
         "Invalid value for generationtype: -x"},
        {"tag", [] { plm::startCommand(1, {}, "T1;ls"); }, "Invalid value for tag: T1;ls"},
        {"empty tag", [] { plm::startCommand(1, {}, ""); }, "Invalid value for tag: "},
        {"data file", [] { plm::stopCommand(1, {}, 900, "../x", true); },
         "Invalid value for datafile: ../x"},
        {"full key", [] { plm::startBlock("x;\n", "0017", 1, "1-7\"x"); },
         "Invalid value for fullkey: 1-7\"x"},
        {"stop full key", [] { plm::stopBlock("x &", "0017", 1, "$(id)"); },
         "Invalid value for fullkey: $(id)"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        try {
            r.call();
            ADD_FAILURE() << "accepted";
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), r.message);
        }
    }
}

}  // namespace
