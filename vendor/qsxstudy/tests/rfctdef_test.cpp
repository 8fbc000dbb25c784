// The RF call trace study: its command lines; its definition read from the private cluster
// (the ECP list or the cell list, against SQL over the same rows); and its start, stop and
// dump on the stand-in operations host with the processor set up in-process (the test reads
// the status lines on the far end of the link): the feature check, the reasons of the
// scheduling and bandwidth functions (replaced in the test database by functions that answer
// from a test table and record their calls), the background start, the stored stop command,
// the dump, the value checks and a start whose status line never comes.
#include "qsxstudy/rfctdef.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/processrunner.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/qsxtask.h"
#include "sysutil/args.h"
#include "testing/opshost.h"
#include "testing/program.h"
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

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class KeptLog : public LogUser {
  public:
    void log(const char* text, VerbosityLevel) override { kept += text ? text : ""; }
    ErrorResponse logError(const char* text, const char*) override {
        kept += text ? text : "";
        return ErrorResponse(1, 0);
    }
    int currentExitStatus() override { return 0; }
    std::ostream& errorStream() override { return std::cerr; }
    std::string kept;
};

// The sixteen definition columns: task, job, name, data file, DN, duration, create files,
// tag, dbm, clear log, multiple DNs, use ECPs, polling interval, path, r, f.
std::unique_ptr<RFCTDef> definition(KeptLog& log, const std::string& row) {
    auto def = std::make_unique<RFCTDef>("17", log);
    CvStringTokenizer tokens(row.c_str(), '|', 0, '\x7f');
    def->addRFCTDef(tokens);
    return def;
}

// An ECP row as the ECP query reads it: key, instance, local key, host, type, names, then
// f368 f121 f545 f430 f559 f161 f465.
ECP* ecpOf(RFCTDef& def, const std::string& key, int f465) {
    const std::string row = key + "|108|8|omp1|ssh|ECP 8|Sys A|0|0|0|0|0|1|" + std::to_string(f465) + "|0";
    CvStringTokenizer tokens(row.c_str(), '|', 0, '\x7f');
    def.addECPs(tokens);
    return static_cast<ECP*>(def.ecps.last());
}

TEST(RFCTCommands, TheLinesRunOnTheHost) {
    KeptLog log;
    const struct Case {
        const char* what;
        std::string row;
        std::vector<std::string> cells;
        std::string trace;
    } cases[] = {
        {"whole ECPs", "17|42|S|rf.dat|555|30|0|T1|0|0|0|1|5||0|0", {}, "/omp/bin/FTrftrace -n -d 555 -t T1 -i 30 -p 5\n"},
        {"r and f carry their own blanks", "17|42|S|rf.dat|555|30|0|T1|0|0|0|1|5||2|3", {},
         "/omp/bin/FTrftrace -n -d 555 -t T1 -i 30 -p 5 -R 2  -F 3 \n"},
        {"cells in the ECP's order", "17|42|S|rf.dat|555|30|0|T1|0|0|0|0|5||0|0", {"13", "12"},
         "/omp/bin/FTrftrace -c 12 13 -d 555 -t T1 -i 30 -p 5\n"},
        {"an ECP without cells", "17|42|S|rf.dat|555|30|0|T1|0|0|0|0|5||0|0", {},
         "/omp/bin/FTrftrace -c -d 555 -t T1 -i 30 -p 5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto def = definition(log, c.row);
        ECP* ecp = ecpOf(*def, "1-8", 0);
        for (const std::string& n : c.cells) ecp->addCell(new Cell(("1-8-" + n).c_str(), "1", n.c_str()));
        RWEString script, command;
        def->startScript(ecp, script, command);
        EXPECT_EQ(str(command), c.trace);
        const std::string s = str(script);
        EXPECT_EQ(s.rfind(" -n 2>&1 'if " + c.trace + "then status=0;\n", 0), 0u) << s;
        EXPECT_TRUE(holds(s, "echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 17 - Return status for ECP 1-8: \\c\";"))
            << s;
        EXPECT_TRUE(endsWith(s, "exit $status;' & \n")) << s;
    }

    auto def = definition(log, "17|42|S|rf.dat|555|30|0|T1|0|0|0|1|5||0|0");
    EXPECT_EQ(def->type(), "rfcall");
    EXPECT_EQ(str(def->clearScript(nullptr)), " /omp/bin/FTrfclear -t T1");
    ECP* plain = ecpOf(*def, "1-9", 0);
    ECP* multiple = ecpOf(*def, "1-8", 1);
    EXPECT_EQ(str(def->stopScriptForOMP(plain)), "/omp/bin/FTrfstop");
    EXPECT_EQ(str(def->stopScriptForOMP(multiple)), "/omp/bin/FTrfstop -d 555");
    RWEString stop = "kept:";
    def->stopScript(multiple, stop);
    const std::string s = str(stop);
    EXPECT_EQ(s.rfind("kept: 'if /omp/bin/FTrfstop -d 555\nthen status=0;\n", 0), 0u) << s;
    EXPECT_TRUE(holds(s, "echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 17 - Return stop status for ECP 1-8: ")) << s;
    EXPECT_TRUE(endsWith(s, "\nexit $status;' \n")) << s;
    RWEString dump = "replaced", command;
    def->dumpScript(multiple, dump, command);
    EXPECT_EQ(str(command), "/omp/bin/FTrfdump -x -d 555 -r -t T1 -o /omp-data/logs/rfcall/rf.dat -D\n");
    const std::string d = str(dump);
    EXPECT_EQ(d.rfind("'if /omp/bin/FTrfdump", 0), 0u) << d;
    EXPECT_TRUE(holds(d, "echo \"`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 17 - Return dump script status for ECP 1-8: \\c\";"))
        << d;
    EXPECT_TRUE(endsWith(d, "\nexit $status;' \n")) << d;

    const std::pair<int, int> durations[] = {{59, 0}, {119, 1}, {3600, 60}};
    for (const auto& [seconds, minutes] : durations) {
        def->updateDuration(seconds);
        EXPECT_EQ(def->duration(), minutes) << seconds;
    }
    // A short row: the missing columns read empty and 0.
    auto shortRow = definition(log, "17|42|S");
    EXPECT_EQ(str(shortRow->name()), "S");
    EXPECT_EQ(shortRow->useECP(), 0);
    EXPECT_EQ(shortRow->f(), 0);
}

// The task manager's end of the link: framed text messages.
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
    // What came so far, waiting up to `seconds` for `wanted` frames.
    std::vector<std::string> frames(size_t wanted, int seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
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
        while ((n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) _bytes.append(buffer, static_cast<size_t>(n));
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

// Answers every request with a copy of one reply.
class CannedReply : public XMLQueryInterface {
  public:
    explicit CannedReply(const std::string& reply) : _reply(reply) {}
    CvXMLElement* executeQuery(CvXMLElement&) override { return CvXMLio::elementFromString(_reply.c_str()); }

  private:
    std::string _reply;
};

// Polls until the condition holds or the bound passes; the condition's last answer.
template <typename F>
bool waitFor(F condition, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Runs its action when it goes.
class Finally {
  public:
    explicit Finally(std::function<void()> action) : _action(std::move(action)) {}
    ~Finally() { _action(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

  private:
    std::function<void()> _action;
};

// 'Z' for a zombie, 0 when the process is gone, else its state letter.
char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

class RFCTStudy : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        host = std::make_unique<tvtest::OpsHost>();
        QSXConnection::readEnvironment();
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // System 1 with ECPs 1-7 (no RF call trace feature), 1-8 (the feature and the
        // multiple-DN feature) and 1-9 (the feature alone), all on host omp1; cells 1-8-3 and
        // 1-8-4. Task 17 of job 42 names study 917.
        for (const char* sql : {
                 "DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cvn_instance",
                 "DELETE FROM cvn_instance_context", "DELETE FROM qsx_faf", "DELETE FROM active_task",
                 "DELETE FROM qsx_stopcommands", "DELETE FROM qsx_tasklist", "DELETE FROM qsx_study",
                 "DELETE FROM qsx_rfcstudy", "DELETE FROM qsx_ecp_list", "DELETE FROM qsx_cell_list",
                 "DELETE FROM qsx_rfct_bandwidth",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'), (3, 'Cell')",
                 "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
                 " fullkey, localkey) VALUES (100, 1, 1, NULL, '1', '1'), (107, 1, 2, 100, '1-7', '7'),"
                 " (108, 1, 2, 100, '1-8', '8'), (109, 1, 2, 100, '1-9', '9'),"
                 " (1083, 1, 3, 108, '1-8-3', '3'), (1084, 1, 3, 108, '1-8-4', '4')",
                 "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
                 " (100, 1, 'Sys A', NULL), (107, 2, 'ECP 7', 'n'), (108, 2, 'ECP 8', 'n'), (109, 2, 'ECP 9', 'n')",
                 "INSERT INTO qsx_faf (instanceid, omphostname, ompconnection, f161, f465) VALUES"
                 " (107, 'omp1', 'ssh', 'N', 'N'), (108, 'omp1', 'ssh', 'Y', 'Y'), (109, 'omp1', 'ssh', 'Y', 'N')",
                 "INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (17, 42, 917)",
                 "INSERT INTO qsx_study (id, polling_interval) VALUES (917, 5)",
                 "INSERT INTO qsx_tasklist (id, studytype, studyname, duration, createfiles, datafile, dn,"
                 " polling_interval) VALUES (17, 'RF Call Trace Study', 'Trace A', 30, 'N', 'rf$ID.dat', '555', 5)",
                 "INSERT INTO qsx_rfcstudy (id, tag, dbm, clearlog, multipledns, useecp, path, r, f) VALUES"
                 " (917, 'T1', 'Y', 'N', 'Y', 'Y', '/data/rf', 0, 0)",
                 "INSERT INTO qsx_cell_list (qsx_list_id, instanceid, cellid, systemid, ecpid) VALUES"
                 " (917, 1084, 4, 1, 8), (917, 1083, 3, 1, 8)"}) {
            execute(sql);
        }
        ::mkdir(dir.file("spool").c_str(), 0700);
        ::mkdir(dir.file("logs").c_str(), 0700);
        query = std::make_unique<LocalXMLQueryConnection>(def, "qsx");
        proc = std::make_unique<QSXProcessor>(nullptr);
        selector = std::make_unique<QSXSelector>(*proc);
        proc->setSelector(selector.get());
        pair = std::make_unique<tvtest::Pair>();
        manager = std::make_unique<ManagerEnd>(pair->far);
        manager->send("cvtm.greetings");
        logFile = dir.file("qsx.log");
        std::vector<std::string> words{"qsx", "-socket", std::to_string(pair->near), "-l", logFile, "-jobId", "42",
                                       "-taskType", "40"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        Args args(static_cast<int>(words.size()), argv.data());
        pair->near = -1;  // the processor's link owns it now
        ASSERT_EQ(proc->startLink(args), 1);
        proc->setDirectories(dir.file("spool").c_str(), dir.file("logs").c_str());
        proc->localQuery = query.get();
        dataServer = std::make_unique<DSConnection>(server->address().c_str(), 30000, *proc, 1);
        proc->dataServer = dataServer.get();
        task = std::make_unique<QSXTask>(17, "RF Call Trace Study", 917, dir.file("logs").c_str(),
                                         dir.file("spool").c_str(), 0, 0);
        // The remote programs write into the task log, where the status searches read.
        out = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        QSXProcessRunner::outputDescriptors(out, out);
        QSXProcessRunner::clearAbort();
    }
    void TearDown() override {
        QSXProcessRunner::outputDescriptors(1, 2);
        if (out >= 0) ::close(out);
        study.reset();
        task.reset();
        dataServer.reset();
        selector.reset();
        proc.reset();
        query.reset();
        StandInTest::TearDown();
        host.reset();
    }
    void ecpList(const std::string& values) {
        execute("DELETE FROM qsx_ecp_list");
        if (!values.empty()) execute("INSERT INTO qsx_ecp_list (qsx_list_id, instanceid) VALUES " + values);
    }
    // A fresh definition configured from the tables.
    RFCTDef& configured() {
        study.reset();
        log.kept.clear();
        study = std::make_unique<RFCTDef>("17", log);
        EXPECT_EQ(study->configure(query.get(), 17, log), 0);
        return *study;
    }
    std::vector<std::string> rows(const std::string& sql) { return tvtest::firstColumn(admin, sql); }
    std::vector<std::string> keys(const RWOrdered& list) {
        std::vector<std::string> out;
        for (RWCollectable* item : list) out.push_back(str(static_cast<ECP*>(item)->fullKey()));
        return out;
    }
    // The ssh client call whose arguments hold the text.
    pid_t sshCall(const std::string& part) {
        for (const tvtest::ClientCall& call : host->calls("ssh"))
            for (const std::string& a : call.args)
                if (holds(a, part)) return call.pid;
        return 0;
    }

    std::unique_ptr<tvtest::OpsHost> host;
    tvtest::ScratchDir dir;
    KeptLog log;
    std::string logFile;
    int out = -1;
    std::unique_ptr<LocalXMLQueryConnection> query;
    std::unique_ptr<tvtest::Pair> pair;
    std::unique_ptr<ManagerEnd> manager;
    std::unique_ptr<QSXProcessor> proc;
    std::unique_ptr<QSXSelector> selector;
    std::unique_ptr<DSConnection> dataServer;
    std::unique_ptr<QSXTask> task;
    std::unique_ptr<RFCTDef> study;
};

TEST_F(RFCTStudy, TheDefinitionReadsItsECPsOrItsCells) {
    ecpList("(917, 108), (917, 109), (918, 107)");
    RFCTDef& def = configured();
    EXPECT_EQ(str(def.jobId()), "42");
    EXPECT_EQ(str(def.name()), "Trace A");
    EXPECT_EQ(str(def.dataFile()), "rf17.dat");  // "$ID" expanded
    EXPECT_EQ(str(def.dn()), "555");
    EXPECT_EQ(str(def.tag()), "T1");
    EXPECT_EQ(def.duration(), 30);
    EXPECT_EQ(def.pollingInterval(), 5);
    EXPECT_EQ(def.dbm(), 1);
    EXPECT_EQ(def.multipleDns(), 1);
    EXPECT_EQ(def.clearLog(), 0);
    EXPECT_EQ(str(def.studyPath()), "/data/rf");
    // The ECPs of the study's own list, as SQL over the same rows selects them.
    EXPECT_EQ(keys(def.ecps), rows("SELECT t.fullkey FROM qsx_ecp_list s JOIN cvn_instance_context t ON"
                                   " t.instance_id = s.instanceid WHERE s.qsx_list_id = 917 ORDER BY t.fullkey"));
    auto* eight = static_cast<ECP*>(def.ecps.first());
    EXPECT_EQ(eight->f161(), 1);
    EXPECT_EQ(eight->f465(), 1);
    EXPECT_EQ(str(eight->ompHostName()), "omp1");
    EXPECT_EQ(str(eight->ecpName()), "ECP 8");

    // Cells: the definition's ECP comes from the cells' rows, its cells sorted.
    execute("UPDATE qsx_rfcstudy SET useecp = 'N', r = 2, f = 3");
    RFCTDef& cells = configured();
    EXPECT_EQ(cells.r(), 2);
    EXPECT_EQ(cells.f(), 3);
    ASSERT_EQ(keys(cells.ecps), (std::vector<std::string>{"1-8"}));
    auto* ecp = static_cast<ECP*>(cells.ecps.first());
    std::string found;
    for (size_t i = 0; i < ecp->cellList().entries(); ++i) found += str(*static_cast<Cell*>(ecp->cellList()(i))) + ",";
    EXPECT_EQ(found, rows("SELECT string_agg(systemid || '-' || ecpid || '-' || cellid, ',' ORDER BY cellid) || ','"
                          " FROM qsx_cell_list WHERE qsx_list_id = 917")[0]);
    EXPECT_EQ(ecp->f465(), 1);

    // A task without a definition row reads nothing and reports nothing.
    execute("DELETE FROM active_task");
    RFCTDef& none = configured();
    EXPECT_EQ(none.ecps.entries(), 0u);
    EXPECT_EQ(none.useECP(), 0);
}

// A failure of the second statement carries the first one's reply; of the first, nothing.
TEST_F(RFCTStudy, AFailingStatementCarriesTheLastReply) {
    const struct Case {
        const char* table;
        const char* replyPart;
    } cases[] = {{"qsx_ecp_list", "Trace A"}, {"qsx_rfcstudy", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        execute(std::string("ALTER TABLE ") + c.table + " RENAME TO moved_away");
        const Finally back([&] { execute(std::string("ALTER TABLE moved_away RENAME TO ") + c.table); });
        study = std::make_unique<RFCTDef>("17", log);
        try {
            study->configure(query.get(), 17, log);
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            const std::string context = str(e.context());
            if (c.replyPart)
                EXPECT_TRUE(holds(context, "processing: \"<") && holds(context, c.replyPart)) << context;
            else
                EXPECT_TRUE(holds(context, "processing: \"\"")) << context;
        }
    }
}

// The scheduling and bandwidth functions replaced by ones that answer from a test table and
// record each call, so that every answer and the order of the calls show.
TEST_F(RFCTStudy, TheChecksDecideTheReasonInTheirOrder) {
    // The schema's definitions come back at the end, whatever happens here.
    std::vector<std::string> originals;
    for (const char* f : {"qsx.rfct_constraints161(integer)", "qsx.rfct_constraints465(integer,text)",
                          "qsx.rfct_bandwidth(integer,integer)"})
        originals.push_back(rows(std::string("SELECT pg_get_functiondef('") + f + "'::regprocedure)").at(0));
    const Finally restore([&] {
        for (const std::string& sql : originals) execute(sql);
    });
    for (const char* sql :
         {"CREATE TABLE IF NOT EXISTS rfct_answer (fn text PRIMARY KEY, value integer)",
          "CREATE TABLE IF NOT EXISTS rfct_call (n serial, fn text, args text)",
          "CREATE OR REPLACE FUNCTION qsx.rfct_constraints161(instanceid integer) RETURNS integer LANGUAGE plpgsql"
          " VOLATILE AS $$ BEGIN INSERT INTO rfct_call (fn, args) VALUES ('161', $1::text);"
          " IF EXISTS (SELECT 1 FROM rfct_answer WHERE fn = 'raise') THEN RAISE EXCEPTION 'refused'; END IF;"
          " RETURN (SELECT value FROM rfct_answer WHERE fn = 'c'); END $$",
          "CREATE OR REPLACE FUNCTION qsx.rfct_constraints465(instanceid integer, dn text) RETURNS integer"
          " LANGUAGE plpgsql VOLATILE AS $$ BEGIN INSERT INTO rfct_call (fn, args) VALUES ('465', $1 || ',' || $2);"
          " RETURN (SELECT value FROM rfct_answer WHERE fn = 'c'); END $$",
          "CREATE OR REPLACE FUNCTION qsx.rfct_bandwidth(instanceid integer, pollinginterval integer) RETURNS integer"
          " LANGUAGE plpgsql VOLATILE AS $$ BEGIN INSERT INTO rfct_call (fn, args) VALUES ('bw', $1 || ',' || $2);"
          " RETURN (SELECT value FROM rfct_answer WHERE fn = 'b'); END $$"})
        execute(sql);
    const std::string mdn =
        "There is already an RFCT study running on the ECP without the CDMA Mulitple DN RF Call Trace (MDNRFCT) Feature.";
    const struct Case {
        const char* ecp;  // 108 with the multiple-DN feature, 109 without
        int c, b;
        std::string reason;
    } cases[] = {
        {"108", 1, 0, "There is already an RFCT study running for the DN."},
        {"109", 1, 0, mdn},
        {"109", 1, 1, mdn},  // without the feature the bandwidth is not asked
        {"108", 1, 1, "There is already an RFCT study running for the DN."},
        {"108", 2, 0, "There are already 10 RFCT studies running on the ECP."},
        {"108", 0, 1, "No RF Call Trace bandwidth available for desired start time."},
        {"108", 0, 2, "Error in the calculation of RF Call Trace bandwidth."},
        {"108", 3, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ecp) + " c=" + std::to_string(c.c) + " b=" + std::to_string(c.b));
        ecpList(std::string("(917, ") + c.ecp + ")");
        execute("DELETE FROM rfct_answer");
        execute("DELETE FROM rfct_call");
        execute("INSERT INTO rfct_answer VALUES ('c', " + std::to_string(c.c) + "), ('b', " + std::to_string(c.b) + ")");
        RFCTDef& def = configured();
        EXPECT_EQ(def.run(task.get(), proc.get()), 1);
        const std::string key = c.ecp == std::string("108") ? "1-8" : "1-9";
        EXPECT_TRUE(holds(log.kept, ": Task 17, ECP " + key + ": " + c.reason + "\n")) << log.kept;
        // A refusal is sent nowhere: only the end of the start.
        EXPECT_EQ(manager->frames(1), (std::vector<std::string>{
                                          "17|5|Task 17: RFCT study start failed on all ECP's in the scenario."}));
        const std::vector<std::string> calls = rows("SELECT fn || ':' || args FROM rfct_call ORDER BY n");
        if (c.ecp == std::string("108"))
            EXPECT_EQ(calls, (std::vector<std::string>{"bw:108,5", "465:108,555"}));
        else
            EXPECT_EQ(calls, (std::vector<std::string>{"161:109"}));
        EXPECT_TRUE(host->programCalls("FTrftrace").empty());
    }

    // A check that fails ends the start at once: 1-8 has started and stays in the list, but
    // no stop command is stored.
    ecpList("(917, 108), (917, 109)");
    execute("DELETE FROM rfct_answer");
    execute("INSERT INTO rfct_answer VALUES ('c', 0), ('b', 0), ('raise', 1)");
    host->addProgram("FTrftrace", "exit 0");
    RFCTDef& def = configured();
    EXPECT_THROW(def.run(task.get(), proc.get()), CvException);
    EXPECT_EQ(keys(def.startedEcps), (std::vector<std::string>{"1-8"}));
    EXPECT_TRUE(holds(log.kept, ": Adding ECP 1-8 to stop list.\n")) << log.kept;
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
}

TEST_F(RFCTStudy, AnECPWithoutTheFeatureIsSkippedAndTheTraceStartsInTheBackground) {
    ecpList("(917, 107), (917, 108)");
    // The trace program leaves a child that holds the session open until the test lets it
    // end: the study goes on once the status line came, before the remote side ended.
    host->addProgram("FTrftrace", "(while [ ! -e \"$ROOT/go\" ]; do sleep 0.1; done) & exit 0");
    host->addProgram("FTrfdump",
                     "prev=; for a; do if [ \"$prev\" = -o ]; then mkdir -p \"$(dirname \"$a\")\"; echo trace > \"$a\";"
                     " fi; prev=$a; done; exit 0");
    RFCTDef& def = configured();
    EXPECT_EQ(def.run(task.get(), proc.get()), 0);
    EXPECT_EQ(manager->frames(1), (std::vector<std::string>{"17|1002|Task 17, ECP 1-7: RF Calltrace (RFCT) Feature is "
                                                            "not active, can't run RFCT study."}));
    EXPECT_TRUE(holds(log.kept, ": Adding ECP 1-8 to stop list.\n")) << log.kept;
    EXPECT_TRUE(holds(log.kept, ": Executing start script:\n\n/omp/bin/FTrftrace -n -d 555 -t T1 -i 30 -p 5\n"))
        << log.kept;
    EXPECT_EQ(keys(def.startedEcps), (std::vector<std::string>{"1-8"}));
    EXPECT_EQ(host->programCalls("FTrftrace"), (std::vector<std::string>{"-n -d 555 -t T1 -i 30 -p 5"}));
    // The ssh child of the start is still running while the study has gone on.
    const pid_t start = sshCall("FTrftrace");
    ASSERT_GT(start, 0);
    const char state = processState(start);
    EXPECT_TRUE(state != 0 && state != 'Z') << state;
    const std::vector<std::string> stored =
        rows("SELECT command || '|' || dn || '|' || pollinginterval || '|' || instance_id || '|' || study_type ||"
             " '|' || omp_hostname FROM qsx_stopcommands WHERE task_id = 17");
    EXPECT_EQ(stored, (std::vector<std::string>{"/omp/bin/FTrfstop -d 555|555|5|108|rfct|omp1"}));
    // The expiry is the duration ahead (local time, as the maker writes it).
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17 AND expires BETWEEN"
                   " localtimestamp(0) + interval '29 minutes' AND localtimestamp(0) + interval '31 minutes'"),
              (std::vector<std::string>{"1"}));

    // Let the remote side end: the child is reaped, no zombie left.
    std::ofstream(host->root() + "/go") << "go";
    EXPECT_TRUE(waitFor([&] { return processState(start) == 0; }, 60)) << processState(start);

    // At the end: the dump writes the data file and the stop commands go.
    EXPECT_EQ(def.stop(task.get(), proc.get()), 1);
    EXPECT_EQ(keys(def.stoppedEcps), (std::vector<std::string>{"1-8"}));
    EXPECT_EQ(host->programCalls("FTrfdump"),
              (std::vector<std::string>{"-x -d 555 -r -t T1 -o " + host->root() + "/omp-data/logs/rfcall/rf17.dat -D"}));
    struct stat st {};
    EXPECT_EQ(::stat((host->root() + "/omp-data/logs/rfcall/rf17.dat").c_str(), &st), 0);
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17"), (std::vector<std::string>{"0"}));

    // A failing dump leaves the ECP out of the retrieval; its entry has no line end, so the
    // next stamped entry follows at once.
    host->addProgram("FTrfdump", "exit 1");
    ASSERT_EQ(::truncate(logFile.c_str(), 0), 0);  // the first dump's status line goes
    def.stoppedEcps.clear();
    log.kept.clear();
    EXPECT_EQ(def.stop(task.get(), proc.get()), 1);
    EXPECT_EQ(def.stoppedEcps.entries(), 0u);
    EXPECT_TRUE(holds(log.kept, ": Task 17, ECP 1-8 RFCT dump command failed.2")) << log.kept;
}

TEST_F(RFCTStudy, AUserStopRunsTheStopProgramThenTheDump) {
    ecpList("(917, 108), (917, 109)");
    host->addProgram("FTrftrace", "exit 0");
    host->addProgram("FTrfstop", "case \"$*\" in *555*) exit 0;; esac; exit 1");
    host->addProgram("FTrfdump", "exit 0");
    RFCTDef& def = configured();
    ASSERT_EQ(def.run(task.get(), proc.get()), 0);
    ASSERT_EQ(keys(def.startedEcps), (std::vector<std::string>{"1-8", "1-9"}));
    EXPECT_EQ(rows("SELECT command FROM qsx_stopcommands WHERE task_id = 17 ORDER BY instance_id"),
              (std::vector<std::string>{"/omp/bin/FTrfstop -d 555", "/omp/bin/FTrfstop"}));
    host->clearRecords();
    log.kept.clear();
    EXPECT_EQ(def.userStop(task.get(), proc.get()), 1);
    // 1-9's stop fails (its line has no DN): the warning, and its dump runs all the same.
    EXPECT_TRUE(holds(log.kept, ": Warning: Task 17, ECP 1-9 has already stopped. \n")) << log.kept;
    EXPECT_FALSE(holds(log.kept, "ECP 1-8 has already stopped")) << log.kept;
    EXPECT_EQ(host->programCalls("FTrfstop"), (std::vector<std::string>{"-d 555", ""}));
    EXPECT_EQ(host->programCalls("FTrfdump").size(), 2u);
    EXPECT_EQ(keys(def.stoppedEcps), (std::vector<std::string>{"1-8", "1-9"}));
    // Stop before dump, per ECP.
    std::string order;
    for (const std::string& c : host->remoteCommands())
        order += holds(c, "FTrfstop") ? "S" : holds(c, "FTrfdump") ? "D" : "?";
    EXPECT_EQ(order, "SDSD");
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17"), (std::vector<std::string>{"0"}));

    // Nothing started: no program, the rows still deleted, 0.
    execute("INSERT INTO qsx_stopcommands (task_id, command) VALUES (17, 'left')");
    RFCTDef& idle = configured();
    host->clearRecords();
    EXPECT_EQ(idle.userStop(task.get(), proc.get()), 0);
    EXPECT_EQ(idle.stop(task.get(), proc.get()), 0);
    EXPECT_TRUE(host->remoteCommands().empty());
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17"), (std::vector<std::string>{"0"}));
}

TEST_F(RFCTStudy, TheStopRequestIsAskedWithTheTaskId) {
    RFCTDef& def = configured();
    EXPECT_EQ(def.isStopCommand(*proc), 0);
    execute("UPDATE qsx_tasklist SET stop_request = 'Y' WHERE id = 17");
    EXPECT_EQ(def.isStopCommand(*proc), 1);
    EXPECT_TRUE(holds(tvtest::readText(logFile), ": is_stop_command ReturnValue = 1\n"));
    // Another task's request is not this one's.
    RFCTDef other("18", log);
    EXPECT_EQ(other.isStopCommand(*proc), 0);
    // A function that is not there: the logged line and the context.
    execute("ALTER FUNCTION is_stop_command(integer) RENAME TO is_stop_command_away");
    const Finally back([&] { execute("ALTER FUNCTION is_stop_command_away(integer) RENAME TO is_stop_command"); });
    try {
        def.isStopCommand(*proc);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_TRUE(holds(str(e.context()), ": Failed calling stored prc: is_stop_command Specified stored proc"))
            << str(e.context());
    }
    const std::string text = tvtest::readText(logFile);
    EXPECT_TRUE(holds(text, ": Failed calling stored prc: is_stop_command Specified stored proc")) << text;

    // Replies the server never gives: no ReturnValue, two of them, an ERROR (two lines).
    const struct Reply {
        const char* xml;
        int result;  // -1: a CvException
    } replies[] = {
        {"<RESULT><DATASET><ARG Name=\"Other\" Value=\"1\"/></DATASET></RESULT>", 0},
        {"<RESULT><DATASET><ARG Name=\"ReturnValue\" Value=\"1\"/><ARG Name=\"ReturnValue\" Value=\"7x\"/>"
         "</DATASET></RESULT>",
         7},
        {"<ERROR Message=\"M\"/>", -1},
    };
    XMLQueryInterface* real = proc->localQuery;
    for (const Reply& r : replies) {
        SCOPED_TRACE(r.xml);
        CannedReply canned(r.xml);
        proc->localQuery = &canned;
        int result = -1;
        try {
            result = def.isStopCommand(*proc);
        } catch (const CvException& e) {
            EXPECT_TRUE(holds(str(e.context()), ": Failed calling stored prc: is_stop_command ")) << str(e.context());
        }
        proc->localQuery = real;
        EXPECT_EQ(result, r.result);
    }
    const std::string after = tvtest::readText(logFile);
    EXPECT_TRUE(holds(after, ": Failed executing XML/SQL query: M\n")) << after;
    EXPECT_TRUE(holds(after, ": Failed calling stored prc: is_stop_command ")) << after;
}

// Values that would leave their place in a program text start nothing.
TEST_F(RFCTStudy, BadValuesStartNothing) {
    ecpList("(917, 108)");
    host->addProgram("FTrftrace", "exit 0");
    host->addProgram("FTrfclear", "exit 0");
    const struct Case {
        const char* update;
        std::string frame;
    } cases[] = {
        {"UPDATE qsx_tasklist SET dn = '5;touch p'", "17|5|Task 17: Invalid value for dn: 5;touch p"},
        {"UPDATE qsx_rfcstudy SET tag = 'T''1', clearlog = 'Y'", "17|5|Task 17: Invalid value for tag: T'1"},
        {"UPDATE qsx_tasklist SET datafile = '../x'", "17|5|Task 17: Invalid value for datafile: ../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        execute("UPDATE qsx_tasklist SET dn = '555', datafile = 'rf.dat'");
        execute("UPDATE qsx_rfcstudy SET tag = 'T1', clearlog = 'N'");
        execute(c.update);
        RFCTDef& def = configured();
        EXPECT_EQ(def.run(task.get(), proc.get()), 1);
        EXPECT_EQ(manager->frames(1), (std::vector<std::string>{c.frame}));
        EXPECT_TRUE(host->remoteCommands().empty());
        EXPECT_EQ(proc->currentExitStatus(), -1);
    }
    // A bad key skips its ECP with the 1002 line; the next one starts.
    execute("UPDATE qsx_tasklist SET dn = '555', datafile = 'rf.dat'");
    execute("UPDATE qsx_rfcstudy SET tag = 'T1'");
    ecpList("(917, 108), (917, 109)");
    for (const std::string key :
         {"1-8;touch p", "1-8'", "1-8$(touch p)", "1-8`touch p`", "1-8\ntouch p", "1-8 x"}) {
        SCOPED_TRACE(key);
        std::string literal = "'";
        for (char c : key) literal += c == '\'' ? std::string("''") : std::string(1, c);
        execute("UPDATE cvn_instance_context SET fullkey = " + literal + "' WHERE instance_id = 108");
        host->clearRecords();
        RFCTDef& def = configured();
        EXPECT_EQ(def.run(task.get(), proc.get()), 0);
        EXPECT_EQ(manager->frames(1),
                  (std::vector<std::string>{"17|1002|Task 17, ECP " + key + ": Invalid value for fullkey: " + key}));
        EXPECT_EQ(keys(def.startedEcps), (std::vector<std::string>{"1-9"}));
        // The log still holds the earlier rounds' status lines: the start runs in the
        // background and is awaited.
        EXPECT_TRUE(tvtest::eventually([&] { return host->programCalls("FTrftrace").size() == 1; }));
        for (const std::string& c : host->remoteCommands()) EXPECT_FALSE(holds(c, "1-8")) << c;
        struct stat st {};
        EXPECT_NE(::stat((host->root() + "/p").c_str(), &st), 0);
        EXPECT_NE(::stat("p", &st), 0);
        execute("DELETE FROM qsx_stopcommands");
    }
}

// An empty list: both code-5 lines, no stop command.
TEST_F(RFCTStudy, NoECPGivesBothEndLines) {
    ecpList("");
    RFCTDef& def = configured();
    EXPECT_EQ(def.run(task.get(), proc.get()), 1);
    EXPECT_EQ(manager->frames(2),
              (std::vector<std::string>{
                  "17|5|Task 17- there are no ECP's with a configured OMP host name in the study definition.",
                  "17|5|Task 17: RFCT study start failed on all ECP's in the scenario."}));
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
}

// A clear-log failure is logged and the start goes on; a start whose status line never
// comes fails after the two-minute search and the next ECP is tried.
TEST_F(RFCTStudy, AStartWithoutStatusLineFailsAfterTheSearch) {
    ecpList("(917, 108), (917, 109)");
    execute("UPDATE qsx_rfcstudy SET clearlog = 'Y'");
    host->addProgram("FTrfclear", "exit 1");
    // Both trace lines are alike: the first call (1-8's) blocks until the test lets it go.
    host->addProgram("FTrftrace",
                     "if [ ! -e \"$ROOT/first\" ]; then : > \"$ROOT/first\";"
                     " while [ ! -e \"$ROOT/go\" ]; do sleep 0.1; done; fi; exit 0");
    RFCTDef& def = configured();
    EXPECT_EQ(def.run(task.get(), proc.get()), 0);
    EXPECT_EQ(manager->frames(1), (std::vector<std::string>{"17|1002|Task 17, ECP 1-8: Failed to execute start script."}));
    EXPECT_EQ(keys(def.startedEcps), (std::vector<std::string>{"1-9"}));
    EXPECT_EQ(host->programCalls("FTrfclear"), (std::vector<std::string>{"-t T1", "-t T1"}));
    size_t failures = 0;
    for (size_t at = log.kept.find("Failed to clear log.\n"); at != std::string::npos;
         at = log.kept.find("Failed to clear log.\n", at + 1))
        ++failures;
    EXPECT_EQ(failures, 2u) << log.kept;
    const pid_t first = sshCall("FTrftrace");
    std::ofstream(host->root() + "/go") << "go";
    EXPECT_TRUE(waitFor([&] { return first > 0 && processState(first) == 0; }, 60));
}

}  // namespace
