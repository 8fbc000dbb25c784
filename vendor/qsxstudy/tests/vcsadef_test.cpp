// The VCSA study over a small network of the private cluster (ECP 1-7 on omp1 with cells
// 1-7-7, 1-7-12 and 1-7-13, task 17 of job 42), with the processor set up in-process (its
// link on a socket pair, its query connection on the test database, its data server on the
// stand-in) and the stand-in operations host running a fake "/omp/bin/vcsa": the start and
// stop times under the fake clock, the reader's passes, the per-cell texts, the start on the
// host with its refusals, warnings and failed cells, the stored stop commands, retrieval,
// stop, the value checks and an ECP whose program is too long for one argument.
#include "qsxstudy/vcsadef.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dbext/localxmlquery.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/processrunner.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/qsxtask.h"
#include "sysutil/args.h"
#include "sysutil/loguser.h"
#include "testing/clock.h"
#include "testing/program.h"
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
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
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
    // Everything that came within `ms` milliseconds of quiet.
    std::vector<std::string> frames(int ms = 300) {
        for (;;) {
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) break;
            if (!take()) break;
        }
        std::vector<std::string> out;
        out.swap(_texts);
        return out;
    }

  private:
    bool take() {
        char buffer[4096];
        ssize_t n;
        bool any = false;
        while ((n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            _bytes.append(buffer, static_cast<size_t>(n));
            any = true;
        }
        while (_bytes.size() >= 8) {
            uint32_t length;
            std::memcpy(&length, &_bytes[4], 4);
            length = ntohl(length);
            if (_bytes.size() < 8 + length) break;
            _texts.push_back(_bytes.substr(8, length));
            _bytes.erase(0, 8 + length);
        }
        return any;
    }
    int _fd;
    std::string _bytes;
    std::vector<std::string> _texts;
};

class QuietLog : public LogUser {
  public:
    void log(const char* text, VerbosityLevel) override { kept += text ? text : ""; }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { throw std::logic_error("not used"); }
    int currentExitStatus() override { return 0; }
    std::string kept;
};

const char* const kWarning12 =
    "17|1002|WARNING: Task 17 - When VCSA study starts on cell 1-7-12 more then 10 cells will be under study at "
    "the same time on this ECP. This is not recommended, particularly under busy conditions.";
const char* const kRefused13 =
    "17|1002|Task 17, ECP 1-7: VCSA scheduling constraint violated. \nVCSA study is already running on cell 13.";
const char* const kFailed = "17|1002|VCSA study failed for some cells.";

// The verification branch of one cell of task 17 on ECP 1-7 with data file vcsa17.dat.
std::string verification(const std::string& cell) {
    return "then /omp/bin/vcsa -ver -C " + cell +
           " -A vcsa17.dat;\nelse false;\n"
           "fi || { echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 17: Failed to start VCSA study on ECP 1-7 Cell " +
           cell + ".\"; status=1; }; \n";
}

class VCSAStudy : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ::mkdir(dir.file("spool").c_str(), 0700);
        ::mkdir(dir.file("logs").c_str(), 0700);
        for (const char* sql : {
                 "DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cvn_instance",
                 "DELETE FROM cvn_instance_context", "DELETE FROM qsx_faf", "DELETE FROM qsx_stopcommands",
                 "DELETE FROM active_task", "DELETE FROM qsx_tasklist", "DELETE FROM qsx_study",
                 "DELETE FROM qsx_vcsstudy", "DELETE FROM qsx_cell_list", "DELETE FROM qsx_antenna_list",
                 "DELETE FROM qsx_carrier_list", "DELETE FROM task_filename",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'), (3, 'Cell')",
                 "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
                 " fullkey, localkey) VALUES (100, 1, 1, NULL, '1', '1'), (107, 1, 2, 100, '1-7', '7'),"
                 " (1707, 1, 3, 107, '1-7-7', '7'), (1712, 1, 3, 107, '1-7-12', '12'),"
                 " (1713, 1, 3, 107, '1-7-13', '13')",
                 "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
                 " (100, 1, 'Sys A', NULL), (107, 2, 'ECP 7/A', 'n')",
                 "INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES (107, 'omp1', 'ssh')",
                 "INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (17, 42, 917)",
                 "INSERT INTO qsx_tasklist (id, studytype, studyname, scenarioid, duration, createfiles,"
                 " retrieve_delay) VALUES (17, 'VCSA Study', 'Study V', 1, 60, 'N', 15)",
                 "INSERT INTO qsx_study (id, polling_interval) VALUES (917, 15)",
                 "INSERT INTO qsx_vcsstudy (id, datafile, eventa, eventc, directionalsetup, carrierdata, singledn,"
                 " path) VALUES (917, 'vcsa$ID.dat', 'Y', 'Y', 'Y', 'N', NULL, '/data/vcsa')",
                 "INSERT INTO qsx_cell_list (qsx_list_id, instanceid, cellid, systemid, ecpid) VALUES"
                 " (917, 1707, 7, 1, 7), (917, 1712, 12, 1, 7), (917, 1713, 13, 1, 7)",
                 "INSERT INTO qsx_antenna_list (qsx_list_id, cellid, ecpid, systemid, antennaid, selected) VALUES"
                 " (917, 12, 7, 1, '2', 'Y')",
                 // The constraint answers per cell from a test table (0 without a row).
                 "CREATE TABLE IF NOT EXISTS vcsa_test_answer (instanceid integer PRIMARY KEY, answer integer)",
                 "DELETE FROM vcsa_test_answer",
                 "CREATE OR REPLACE FUNCTION qsx.vcsa_constraints(instanceid integer, omphostname text)"
                 " RETURNS integer LANGUAGE sql STABLE AS $$ SELECT coalesce((SELECT answer FROM"
                 " vcsa_test_answer a WHERE a.instanceid = $1), 0) $$"}) {
            execute(sql);
        }
        query = std::make_unique<LocalXMLQueryConnection>(def, "qsx");
    }
    void TearDown() override {
        QSXProcessRunner::outputDescriptors(1, 2);
        if (out >= 0) ::close(out);
        proc.reset();
        selector.reset();
        query.reset();
        host.reset();
        StandInTest::TearDown();
    }

    // The processor of job 42 with its job read, its definitions configured and queued; the
    // programs it starts write to its log, as qsx's redirection makes them.
    void start() {
        host = std::make_unique<tvtest::OpsHost>();
        QSXConnection::readEnvironment();
        QSXProcessRunner::clearAbort();
        proc = std::make_unique<QSXProcessor>(nullptr);
        selector = std::make_unique<QSXSelector>(*proc);
        proc->setSelector(selector.get());
        pair = std::make_unique<tvtest::Pair>();
        manager = std::make_unique<ManagerEnd>(pair->far);
        manager->send("cvtm.greetings");
        logFile = dir.file("qsx.log");
        CommandLine command({"-socket", std::to_string(pair->near), "-l", logFile, "-jobId", "42", "-taskType", "40"});
        pair->releaseNear();
        ASSERT_EQ(proc->startLink(command.args()), 1) << log();
        proc->setDirectories(dir.file("spool").c_str(), dir.file("logs").c_str());
        proc->adoptLocalQuery(std::make_unique<LocalXMLQueryConnection>(def, "qsx"));
        proc->adoptDataServer(std::make_unique<DSConnection>(server->address().c_str(), 30000, *proc, 1));
        out = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(out, 0);
        QSXProcessRunner::outputDescriptors(out, out);
        proc->fetchQSXTasks();
        proc->configureQSXDefs();
        proc->createRunQueue();
        ASSERT_EQ(proc->tasks().entries(), 1u);
        task = static_cast<QSXTask*>(proc->tasks()(0));
        study = dynamic_cast<VCSADef*>(task->qsxDef());
        ASSERT_NE(study, nullptr);
        EXPECT_EQ(manager->frames(), (std::vector<std::string>{"17|1000|Loading study definition"}));
    }
    void answer(int instance, int value) {
        execute("INSERT INTO vcsa_test_answer VALUES (" + std::to_string(instance) + ", " + std::to_string(value) +
                ")");
    }
    std::string log() { return tvtest::readText(logFile); }
    std::vector<std::string> rows(const std::string& sql) { return tvtest::firstColumn(admin, sql); }
    // The start programs the host received (the reachability tests left out).
    std::vector<std::string> scripts() {
        std::vector<std::string> found;
        for (const std::string& c : host->remoteCommands())
            if (c.rfind("status=0;", 0) == 0) found.push_back(c);
        return found;
    }
    // The definition read on its own at the fake clock's time.
    std::unique_ptr<VCSADef> configured(QuietLog& quiet) {
        auto d = std::make_unique<VCSADef>("17", quiet);
        EXPECT_EQ(d->configure(query.get(), 17, quiet), 0);
        return d;
    }

    tvtest::ScratchDir dir;
    std::string logFile;
    int out = -1;
    std::unique_ptr<LocalXMLQueryConnection> query;
    std::unique_ptr<tvtest::OpsHost> host;
    std::unique_ptr<QSXProcessor> proc;
    std::unique_ptr<QSXSelector> selector;
    std::unique_ptr<tvtest::Pair> pair;
    std::unique_ptr<ManagerEnd> manager;
    QSXTask* task = nullptr;
    VCSADef* study = nullptr;
};

// The quarter-hour table (6 to 20 minutes ahead) for a 60-minute study; the wait goes into
// the duration; from 23:40 on the start lies on the next day.
TEST_F(VCSAStudy, TheStartIsTheNextQuarterHourAtLeastSixMinutesAhead) {
    const struct {
        unsigned h, m;
        const char* start;
        const char* stop;
        int duration;
    } cases[] = {
        {10, 9, "2026-05-04 10:15", "2026-05-04 11:15", 66},  {10, 10, "2026-05-04 10:30", "2026-05-04 11:30", 80},
        {10, 24, "2026-05-04 10:30", "2026-05-04 11:30", 66}, {10, 25, "2026-05-04 10:45", "2026-05-04 11:45", 80},
        {10, 40, "2026-05-04 11:00", "2026-05-04 12:00", 80}, {10, 55, "2026-05-04 11:15", "2026-05-04 12:15", 80},
        {23, 40, "2026-05-05 00:00", "2026-05-05 01:00", 80}, {23, 55, "2026-05-05 00:15", "2026-05-05 01:15", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m));
        tvtest::FakeClock clock(2026, 5, 4, c.h, c.m, 30);
        QuietLog quiet;
        const auto d = configured(quiet);
        EXPECT_EQ(str(d->startTime().asString("%Y-%m-%d %H:%M:%S")), std::string(c.start) + ":00");
        EXPECT_EQ(str(d->stopTime().asString("%Y-%m-%d %H:%M")), c.stop);
        EXPECT_EQ(d->duration(), c.duration);
        EXPECT_EQ(d->minutesToStart(), c.duration - 60);
        // The start command's -t texts; the times stay when the clock moves on.
        clock.advance(3600);
        Cell cell("1-7-12", "1712", "12");
        RWEString command;
        d->startCommand(&cell, 0, command);
        EXPECT_TRUE(holds(str(command), " -t " + std::string(c.start + 11) + " " + std::string(c.stop + 11) + " "))
            << str(command);
    }
}

// The definition row, the cells with their ECP, and the antenna pass only while its flag is
// set; against the rows as SQL reads them.
TEST_F(VCSAStudy, TheReaderFillsTheDefinitionFromItsPasses) {
    tvtest::FakeClock clock(2026, 5, 4, 10, 9);
    execute("INSERT INTO qsx_antenna_list VALUES (917, 12, 7, 1, '3', 'Y'), (917, 13, 7, 1, '9', 'N'),"
            " (917, 44, 7, 1, '5', 'Y'), (917, 7, 8, 1, '5', 'Y')");
    execute("INSERT INTO qsx_carrier_list VALUES (917, 13, 7, 1, '4', 'Y')");
    QuietLog quiet;
    auto d = configured(quiet);
    EXPECT_EQ(str(d->jobId()), "42");
    EXPECT_EQ(str(d->name()), "Study V");
    EXPECT_EQ(str(d->scenarioId()), "1");
    EXPECT_EQ(str(d->dataFile()), "vcsa17.dat");
    EXPECT_EQ(str(d->studyPath()), "/data/vcsa");
    EXPECT_EQ(str(d->eventList()), "AC");
    EXPECT_EQ(d->directionalSetup(), 1);
    EXPECT_EQ(d->carrierData(), 0);
    EXPECT_EQ(d->pollingInterval(), 15);
    EXPECT_EQ(d->retrieveDelay(), 15);
    EXPECT_EQ(str(d->type()), "vcsa");
    EXPECT_EQ(str(d->stopScript()), "");
    // Cells and their ECP as SQL joins them.
    const std::vector<std::string> reference =
        rows("SELECT concat_ws('|', e.fullkey, c.fullkey, s.instanceid, f.omphostname) FROM qsx_cell_list s"
             " JOIN cvn_instance_context c ON c.instance_id = s.instanceid"
             " JOIN cvn_instance_context e ON e.instance_id = c.parentinstance_id"
             " LEFT JOIN qsx_faf f ON f.instanceid = e.instance_id WHERE s.qsx_list_id = 917 ORDER BY c.fullkey");
    std::vector<std::string> read;
    for (RWCollectable* item : d->ecps.items()) {
        auto* ecp = static_cast<ECP*>(item);
        for (size_t i = 0; i < ecp->cellList().entries(); ++i) {
            auto* cell = static_cast<Cell*>(ecp->cellList()(i));
            read.push_back(str(ecp->fullKey()) + "|" + str(*cell) + "|" + str(cell->instanceId) + "|" +
                           str(ecp->ompHostName()));
        }
    }
    EXPECT_EQ(read, reference);
    ASSERT_EQ(d->ecps.entries(), 1u);
    auto* ecp = static_cast<ECP*>(d->ecps(0));
    EXPECT_EQ(str(ecp->ecpName()), "ECP 7/A");
    // The last selected row of cell 12 that the statement answers wins; unselected and
    // unlisted rows reach nothing; the carrier pass does not run.
    const std::vector<std::string> antennas =
        rows("SELECT antennaid FROM (" + str(VCSADefReader(nullptr, 17).antennasSQL()) + ") r WHERE cellid = 12");
    ASSERT_EQ(antennas.size(), 2u);
    EXPECT_EQ(str(ecp->findCell("1-7-12")->antennaId), antennas.back());
    EXPECT_EQ(str(ecp->findCell("1-7-13")->antennaId), "");
    EXPECT_EQ(str(ecp->findCell("1-7-13")->carrierId), "");
    EXPECT_EQ(str(ecp->findCell("1-7-7")->antennaId), "");

    // Carrier data on, directional set-up off: only the carrier pass runs.
    execute("UPDATE qsx_vcsstudy SET directionalsetup = 'N', carrierdata = 'Y', eventa = 'N', eventm = 'Y'");
    d = configured(quiet);
    ecp = static_cast<ECP*>(d->ecps(0));
    EXPECT_EQ(str(d->eventList()), "CM");
    EXPECT_EQ(str(ecp->findCell("1-7-12")->antennaId), "");
    EXPECT_EQ(str(ecp->findCell("1-7-13")->carrierId), "4");

    // With long logs each answer goes to standard output once: three passes here.
    {
        const tvtest::EnvVar longLogs("CV_LONG_LOGS", std::string());
        ::testing::internal::CaptureStdout();
        configured(quiet);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(printed, "<DATASET"), 3) << printed;
        EXPECT_EQ(count(printed, "Study V"), 1) << printed;
    }

    // A failing pass leaves configure with the answer as context.
    execute("ALTER TABLE qsx_carrier_list RENAME TO qsx_carrier_list_gone");
    VCSADef broken("17", quiet);
    EXPECT_THROW(broken.configure(query.get(), 17, quiet), CvException);
    execute("ALTER TABLE qsx_carrier_list_gone RENAME TO qsx_carrier_list");
}

TEST_F(VCSAStudy, TheCellTexts) {
    tvtest::FakeClock clock(2026, 5, 4, 10, 9);
    QuietLog quiet;
    VCSADef d("17", quiet);
    const auto row = [&d](const std::string& text) {
        CvStringTokenizer values(text.c_str(), '|', 0, '\x7f');
        d.addVCSADef(values);
        d.startStopTime();
    };
    // Events A and C, data file D, duration 60.
    row("17|42|S|1|D|60|0|1|0|1|0|0|0|0|0|0|0|0|0|0|1|0||/p|15|0");
    Cell cell("1-7-12", "1712", "12");
    cell.antennaId = "2";
    RWEString command;
    d.startCommand(&cell, 0, command);
    EXPECT_EQ(str(command), "/omp/bin/vcsa -sched -C 12 -t 10:15 11:15 -e AC -a 2 -P  -N D;\n");
    // DN 555, antenna 3, carrier 4, interval 15, a later cell.
    row("17|42|S|1|D|60|0|1|0|1|0|0|0|0|0|0|0|0|0|0|1|1|555|/p|15|0");
    cell.antennaId = "3";
    cell.carrierId = "4";
    d.startCommand(&cell, 2, command);
    EXPECT_EQ(str(command), "/omp/bin/vcsa -sched -C 12 -t 10:15 11:15 -e AC -d 555 -a 3 -P  -i 15 -c 4 -A D;\n");
    // No event, no DN, no antenna, no carrier; a short row reads empty texts and zeros.
    row("17|42|S|1|D|60");
    Cell plain("1-7-7", "1707", "7");
    d.startCommand(&plain, 1, command);
    EXPECT_EQ(str(command), "/omp/bin/vcsa -sched -C 7 -t 10:15 11:15 -e  -P  -A D;\n");
    EXPECT_EQ(d.directionalSetup(), 0);
    RWEString verify = "x";
    d.verifyCommand(&plain, verify);
    EXPECT_EQ(str(verify),
              "xthen /omp/bin/vcsa -ver -C 7 -A D;\nelse false;\n"
              "fi || { echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 17: Failed to start VCSA study on ECP 1-7 "
              "Cell 7.\"; status=1; }; \n");
}

// Cells 12 (a warning), 13 (refused) and 7 (its verification fails) of ECP 1-7, started as
// the run loop starts the task; then retrieval and stop.
TEST_F(VCSAStudy, RefusedWarnedAndFailedCellsOnOneEcp) {
    answer(1713, 1);
    answer(1712, 2);
    start();
    host->addProgram("vcsa", "case \"$1 $3\" in \"-ver 7\") exit 1;; esac; exit 0");
    const time_t before = std::time(nullptr);
    proc->workOnActionList();
    const time_t after = std::time(nullptr);
    EXPECT_EQ(manager->frames(), (std::vector<std::string>{
                                     kWarning12, kRefused13, kFailed,
                                     "17|1000|QSX generation started with some failures. Check log file for details."}));
    EXPECT_EQ(str(study->startMessage()), "VCSA study failed for some cells.");

    // One program with cells in key order: 12 first with -N, 7 after with -A.
    const std::vector<std::string> sent = scripts();
    ASSERT_EQ(sent.size(), 1u);
    const std::string times = str(study->startTime().asString("%H:%M")) + " " + str(study->stopTime().asString("%H:%M"));
    const std::string expected = "status=0;\nif /omp/bin/vcsa -sched -C 12 -t " + times +
                                 " -e AC -a 2 -P  -N vcsa17.dat;\n" + verification("12") +
                                 "if /omp/bin/vcsa -sched -C 7 -t " + times + " -e AC -P  -A vcsa17.dat;\n" +
                                 verification("7") +
                                 "echo \"`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 17 - Return status for ECP 1-7: "
                                 "\\c\";echo $status;\nexit $status;";
    EXPECT_EQ(sent[0], expected);
    EXPECT_EQ(host->programCalls("vcsa"),
              (std::vector<std::string>{"-sched -C 12 -t " + times + " -e AC -a 2 -P -N vcsa17.dat",
                                        "-ver -C 12 -A vcsa17.dat",
                                        "-sched -C 7 -t " + times + " -e AC -P -A vcsa17.dat",
                                        "-ver -C 7 -A vcsa17.dat"}));
    const std::string text = log();
    EXPECT_TRUE(holds(text, "Executing start script:\n\n/omp/bin/vcsa -sched -C 12 ")) << text;
    EXPECT_FALSE(holds(text, "Executing start script:\n\n'status=0;")) << text;
    EXPECT_TRUE(holds(text, " TASK 17: Failed to start VCSA study on ECP 1-7 Cell 7.\n")) << text;
    EXPECT_TRUE(holds(text, " TASK 17 - Return status for ECP 1-7: 1\n")) << text;
    EXPECT_EQ(count(text, "Removing cell "), 1) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\\d\\d:\\d\\d:\\d\\d: Removing cell 1-7-7\n"))) << text;

    // One stop-command row, for cell 12, expiring after the lengthened duration.
    EXPECT_EQ(rows("SELECT concat_ws('|', task_id, instance_id, omp_hostname, command, study_type) FROM"
                   " qsx_stopcommands ORDER BY id"),
              (std::vector<std::string>{"17|1712|omp1|N/A|vcsa"}));
    EXPECT_EQ(task->duration(), 60 + study->minutesToStart());
    EXPECT_GE(study->minutesToStart(), 6);
    EXPECT_LE(study->minutesToStart(), 20);
    const std::vector<std::string> expires =
        rows("SELECT extract(epoch FROM expires::timestamptz)::bigint FROM qsx_stopcommands");
    ASSERT_EQ(expires.size(), 1u);
    EXPECT_GE(std::stoll(expires[0]), before + 60LL * study->duration() - 1);
    EXPECT_LE(std::stoll(expires[0]), after + 60LL * study->duration() + 1);

    // Retrieval copies the data file of 1-7 into the spool and writes the steering file.
    ASSERT_EQ(study->stoppedEcps.entries(), 1u);
    EXPECT_EQ(str(*static_cast<ECP*>(study->stoppedEcps(0))), "1-7");
    ASSERT_EQ(static_cast<ECP*>(study->stoppedEcps(0))->startedCellList().entries(), 1u);
    host->writeData("logs/vcsa/vcsa17.dat", "vcsa data\n");
    EXPECT_EQ(study->retrieve(task, proc.get()), 1);
    const auto* ecp = static_cast<ECP*>(study->stoppedEcps(0));
    EXPECT_EQ(tvtest::readText(str(ecp->spoolFileName())), "vcsa data\n");
    const std::vector<std::string> done = manager->frames();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].rfind("17|4|Study done TASK 17: Created steering file ", 0), 0u) << done[0];

    // Stop deletes the rows and runs nothing on the host.
    const size_t remote = host->remoteCommands().size();
    EXPECT_EQ(study->stop(task, proc.get()), 1);
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(host->remoteCommands().size(), remote);
    // A deletion that fails answers 0.
    execute("ALTER TABLE qsx_stopcommands RENAME TO qsx_stopcommands_gone");
    EXPECT_EQ(study->stop(task, proc.get()), 0);
    execute("ALTER TABLE qsx_stopcommands_gone RENAME TO qsx_stopcommands");
}

TEST_F(VCSAStudy, AnUnreachableHostLeavesNoEcp) {
    execute("UPDATE qsx_faf SET omphostname = 'ompdown'");
    start();
    proc->workOnActionList();
    EXPECT_EQ(manager->frames(),
              (std::vector<std::string>{
                  "17|5|Task 17 - there are no ECP's with a configured OMP host name in the study definition.",
                  "17|5|Failed to start QSX generation."}));
    EXPECT_TRUE(scripts().empty());
}

// Only 1 refuses: 0, 3 and 2 start (2 with its warning); every cell refused runs nothing.
TEST_F(VCSAStudy, EveryCellRefusedRunsNothingAndFailsTheStart) {
    answer(1707, 1);
    answer(1712, 1);
    answer(1713, 1);
    start();
    host->addProgram("vcsa", "exit 0");
    proc->workOnActionList();
    EXPECT_EQ(manager->frames(),
              (std::vector<std::string>{
                  "17|1002|Task 17, ECP 1-7: VCSA scheduling constraint violated. \nVCSA study is already running on "
                  "cell 12.",
                  kRefused13,
                  "17|1002|Task 17, ECP 1-7: VCSA scheduling constraint violated. \nVCSA study is already running on "
                  "cell 7.",
                  "17|1002|Task 17: All cells are blocked by other VCSA studies on ECP 1-7.",
                  "17|5|Failed to start QSX generation."}));
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(host->programCalls("vcsa").empty());
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(study->stoppedEcps.entries(), 0u);
    EXPECT_EQ(proc->currentExitStatus(), -1);
}

TEST_F(VCSAStudy, OnlyAnAnswerOfOneRefusesAndEveryFailedCellLeavesTheEcpOut) {
    answer(1707, 3);
    answer(1713, 0);
    answer(1712, -4);
    start();
    // 12 fails its scheduling, 13 and 7 their verification.
    host->addProgram("vcsa", "case \"$1 $3\" in \"-sched 12\") exit 1;; -ver*) exit 1;; esac; exit 0");
    proc->longLogs = true;
    proc->workOnActionList();
    // With long logs the whole program is logged with the connection.
    EXPECT_TRUE(holds(log(), "Executing start script:\n\nssh omp1 'status=0;\nif /omp/bin/vcsa -sched -C 12 "))
        << log();
    EXPECT_EQ(manager->frames(), (std::vector<std::string>{
                                     kFailed, "17|1002|Task 17: All cells are blocked or failed to start on ECP 1-7.",
                                     "17|5|Failed to start QSX generation."}));
    EXPECT_EQ(host->programCalls("vcsa").size(), 5u);
    EXPECT_EQ(count(log(), "Removing cell 1-7-"), 3);
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
}

// A program that dies before its status line: after the two-minute search the start counts
// as failed, and every cell without a failure line stays started with its row.
TEST_F(VCSAStudy, AProgramWithoutStatusLineKeepsEveryCellWithoutAFailureLine) {
    start();
    host->addProgram("vcsa", "case \"$1 $3\" in \"-sched 13\") kill -KILL $PPID;; esac; exit 0");
    proc->workOnActionList();
    EXPECT_EQ(manager->frames(),
              (std::vector<std::string>{
                  kFailed, "17|1000|QSX generation started with some failures. Check log file for details."}));
    EXPECT_EQ(host->programCalls("vcsa").size(), 3u);
    EXPECT_FALSE(holds(log(), "Return status for ECP 1-7: ")) << log();
    EXPECT_EQ(count(log(), "Removing cell "), 0);
    EXPECT_EQ(rows("SELECT string_agg(instance_id::text, ',' ORDER BY instance_id) FROM qsx_stopcommands"),
              (std::vector<std::string>{"1707,1712,1713"}));
    EXPECT_EQ(study->stoppedEcps.entries(), 1u);
}

// Values the program would splice into the host's shell: a bad cell value skips the cell;
// a bad data file or DN fails the start before any host is asked.
TEST_F(VCSAStudy, ValuesTheShellWouldReadAreRefused) {
    execute("UPDATE qsx_antenna_list SET antennaid = '2;touch p' WHERE cellid = 12");
    start();
    host->addProgram("vcsa", "exit 0");
    proc->workOnActionList();
    EXPECT_EQ(manager->frames(),
              (std::vector<std::string>{"17|1002|Task 17, ECP 1-7: Invalid value for antennaid: 2;touch p",
                                        "17|1000|QSX generation started "}));
    const std::vector<std::string> sent = scripts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(holds(sent[0], "touch"));
    EXPECT_TRUE(holds(sent[0], "-sched -C 13 ") && holds(sent[0], "-sched -C 7 ")) << sent[0];
    EXPECT_FALSE(holds(sent[0], "-C 12 ")) << sent[0];
    EXPECT_EQ(rows("SELECT string_agg(instance_id::text, ',' ORDER BY instance_id) FROM qsx_stopcommands"),
              (std::vector<std::string>{"1707,1713"}));

    const struct {
        const char* sql;
        const char* frame;
    } studyValues[] = {
        {"UPDATE qsx_vcsstudy SET datafile = '../x'", "17|5|Task 17: Invalid value for datafile: ../x"},
        {"UPDATE qsx_vcsstudy SET singledn = '5 5'", "17|5|Task 17: Invalid value for singledn: 5 5"},
    };
    for (const auto& c : studyValues) {
        SCOPED_TRACE(c.sql);
        execute("UPDATE qsx_vcsstudy SET datafile = 'vcsa$ID.dat', singledn = NULL");
        execute(c.sql);
        host.reset();
        QSXProcessRunner::outputDescriptors(1, 2);
        ::close(out);
        out = -1;
        proc.reset();
        start();
        const size_t remote = host->remoteCommands().size();
        proc->workOnActionList();
        EXPECT_EQ(manager->frames(), (std::vector<std::string>{c.frame, "17|5|Failed to start QSX generation."}));
        EXPECT_EQ(host->remoteCommands().size(), remote);
    }
}

// Failure lines read back from the task log: the pattern ignores case, the cell number
// stands where it stood in the first such line, other ECPs' and tasks' lines are left.
TEST_F(VCSAStudy, FailedCellsAreReadFromTheTaskLog) {
    start();
    auto* ecp = static_cast<ECP*>(study->ecps(0));
    for (size_t i = 0; i < ecp->cellList().entries(); ++i) ecp->startedCellList().insert(ecp->cellList()(i));
    std::ofstream(logFile, std::ios::app)
        << "\n\t2026/05/04 10:09:01: TASK 17: Failed to start VCSA study on ECP 1-8 Cell 12.\n"
        << "2026/05/04 10:09:01: TASK 171: Failed to start VCSA study on ECP 1-7 Cell 12.\n"
        << "   2026/05/04 10:09:02: task 17: failed to start vcsa study on ecp 1-7 cell 13.\n\n"
        << "2026/05/04 10:09:03: TASK 17: Failed to start VCSA study on ECP 1-7 Cell 99.\n";
    study->removeFailedCells(proc.get(), ecp);
    std::vector<std::string> left;
    for (size_t i = 0; i < ecp->startedCellList().entries(); ++i) left.push_back(str(*static_cast<Cell*>(ecp->startedCellList()(i))));
    EXPECT_EQ(left, (std::vector<std::string>{"1-7-12", "1-7-7"}));
    EXPECT_EQ(ecp->cellList().entries(), 3u);
    EXPECT_EQ(count(log(), "Removing cell "), 1);
}

// An ECP of 600 allowed cells: its program is far beyond one argument; the host gets it
// whole and its status line decides.
TEST_F(VCSAStudy, AProgramTooLongForOneArgumentReachesTheHostWhole) {
    execute("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
            " localkey) SELECT 100000 + n, 1, 3, 107, '1-7-' || (1000 + n), (1000 + n)::text"
            " FROM generate_series(1, 597) n");
    execute("INSERT INTO qsx_cell_list SELECT 917, 100000 + n, 1000 + n, 1, 7 FROM generate_series(1, 597) n");
    start();
    host->addProgram("vcsa", "exit 0");
    proc->workOnActionList();
    EXPECT_EQ(manager->frames(), (std::vector<std::string>{"17|1000|QSX generation started "}));
    const std::vector<std::string> commands = host->remoteCommands();
    const auto at = std::find(commands.begin(), commands.end(), "sh -s");
    ASSERT_NE(at, commands.end());
    ASSERT_NE(at + 1, commands.end());
    const std::string& sent = *(at + 1);
    EXPECT_GT(sent.size(), 131072u);
    EXPECT_EQ(sent.rfind("status=0;\nif /omp/bin/vcsa -sched -C 1001 ", 0), 0u);
    EXPECT_EQ(sent.substr(sent.size() - 13), "exit $status;");
    EXPECT_EQ(count(sent, " -N "), 1);
    EXPECT_EQ(count(sent, "/omp/bin/vcsa -sched "), 600);
    EXPECT_EQ(count(sent, "/omp/bin/vcsa -ver "), 600);
    EXPECT_EQ(host->programCalls("vcsa").size(), 1200u);
    EXPECT_TRUE(holds(log(), " TASK 17 - Return status for ECP 1-7: 0\n"));
    EXPECT_EQ(rows("SELECT count(DISTINCT instance_id) FROM qsx_stopcommands WHERE task_id = 17"),
              rows("SELECT count(*) FROM qsx_cell_list WHERE qsx_list_id = 917"));
}

}  // namespace
