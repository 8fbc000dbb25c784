// The study base on the private cluster and the stand-in operations host: the scenario
// table and the ECP and cell configuration in one transaction, the host checks, the status
// line of a real start program, retrieval with its configuration and steering files, the
// extraction script's files and the deletion of stop commands; the status search on its own
// and under a termination request, the steering file, cleaned names, cell rows and the value
// checks. The processor is set up in-process with its link on a socket pair (the test reads
// the status lines).
#include "qsxstudy/qsxdef.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "kit/collections.h"
#include "kitext/tokenizer.h"
#include "qiface/transactionquery.h"
#include "qsxstudy/cell.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/networkentities.h"
#include "qsxstudy/ompservicemanager.h"
#include "qsxstudy/processrunner.h"
#include "qsxstudy/qsxconnection.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/qsxtask.h"
#include "qsxstudy/steeringfile.h"
#include "qsxstudy/stopcommand.h"
#include "qsxstudy/valuecheck.h"
#include "kitext/exception.h"
#include "sysutil/args.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/opshost.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

std::string str(const RWCString& s) {
    return std::string(s.data(), s.length());
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> keysOf(const RWOrdered& list) {
    std::vector<std::string> out;
    for (RWCollectable* item : list) out.push_back(str(static_cast<ECP*>(item)->fullKey()));
    return out;
}

ECP* findEcp(const RWOrdered& list, const std::string& key) {
    for (RWCollectable* item : list)
        if (str(static_cast<ECP*>(item)->fullKey()) == key) return static_cast<ECP*>(item);
    return nullptr;
}

// A log user that keeps what it is given.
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

class HomLikeDef : public BaseQSXDef {
  public:
    using BaseQSXDef::BaseQSXDef;
    RWEString type() const override { return "hom"; }
    void set(const std::string& scenario, const std::string& data, const std::string& path, int createFiles) {
        _scenarioId = scenario.c_str();
        _dataFile = data.c_str();
        _studyPath = path.c_str();
        _createFilesFlag = createFiles;
    }
};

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
    // The frames that arrived, waiting up to 10 s for `count` of them.
    std::vector<std::string> frames(size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            take();
            if (_texts.size() >= count || std::chrono::steady_clock::now() > end) break;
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

// The frames without the time stamp that follows "id|code|" in some of them.
std::string unstamped(const std::string& frame) {
    const size_t bar = frame.find('|', frame.find('|') + 1);
    if (bar == std::string::npos || frame.size() < bar + 21 || frame[bar + 20] != ':') return frame;
    return frame.substr(0, bar + 1) + "<stamp>" + frame.substr(bar + 20);
}

class StudyBase : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        ::mkdir(dir.file("spool").c_str(), 0700);
        ::mkdir(dir.file("logs").c_str(), 0700);
        // Scenario 5 lists system 1: ECPs 1-6 (place holder, no host), 1-7 (host omp1),
        // 1-8 (place holder, host omp1) and 1-9 (no host); cell 1-7-12 with antenna 2 and
        // voice LAF 5; cell 1-8-3. ECP 2-1 of system 2 lies outside.
        for (const char* sql : {
                 "DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cvn_instance",
                 "DELETE FROM cvn_instance_context", "DELETE FROM qsx_faf", "DELETE FROM pm_scenario_instance",
                 "DELETE FROM PM_Scenario", "DELETE FROM active_task", "DELETE FROM task_filename",
                 "DELETE FROM qsx_stopcommands",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'),"
                 " (3, 'Cell'), (4, 'Antenna'), (5, 'VoiceLAF')",
                 "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
                 " fullkey, localkey) VALUES (100, 1, 1, NULL, '1', '1'), (106, 1, 2, 100, '1-6', '6'),"
                 " (107, 1, 2, 100, '1-7', '7'), (108, 1, 2, 100, '1-8', '8'), (109, 1, 2, 100, '1-9', '9'),"
                 " (1712, 1, 3, 107, '1-7-12', '12'), (1083, 1, 3, 108, '1-8-3', '3'),"
                 " (17122, 1, 4, 1712, '1-7-12-2', '2'), (171225, 1, 5, 17122, '1-7-12-2-5', '5'),"
                 " (200, 1, 1, NULL, '2', '2'), (201, 1, 2, 200, '2-1', '1')",
                 "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
                 " (100, 1, 'Sys A', NULL), (106, 2, '', 'y'), (107, 2, 'ECP 7/A', 'n'),"
                 " (108, 2, 'ECP 8', 'y'), (109, 2, 'ECP 9', 'n')",
                 "INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES (107, 'omp1', 'ssh'),"
                 " (108, 'omp1', 'ssh'), (201, 'omp1', 'ssh')",
                 "INSERT INTO PM_Scenario (Id, Name) VALUES (5, 'five')",
                 "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (5, 1, 100)",
                 "INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (17, 42, 917), (42, 42, 942)"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
        startProcessor();
    }
    void TearDown() override {
        QSXProcessRunner::outputDescriptors(1, 2);
        study.reset();
        task.reset();
        selector.reset();
        proc.reset();
        RWEDBManager::tidy();
    }
    void startProcessor() {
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
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        proc->adoptLocalQuery(std::make_unique<LocalXMLQueryConnection>(def, "qsx"));
        task = std::make_unique<QSXTask>(17, "HOM Study", 917, dir.file("logs").c_str(), dir.file("spool").c_str(), 0, 0);
        study = std::make_unique<HomLikeDef>("17", log);
        study->set("5", "hommatrix.dat", "/data/hom", 0);
    }
    // key|instance|local key|host|type|ECP name|system name, as the scenario query reads an ECP.
    ECP* add(RWOrdered& list, const std::string& key, const std::string& omp, const std::string& name = "",
             const std::string& system = "Sys A", const std::string& kind = "ssh") {
        CvStringTokenizer row((key + "|1|" + key.substr(key.find('-') + 1) + "|" + omp + "|" + kind + "|" + name + "|" +
                               system)
                                  .c_str(),
                              '|', 0, '\x1f');
        auto* ecp = study->adoptEcp(new ECP(row));
        list.insert(ecp);
        return ecp;
    }
    std::vector<std::string> rows(const std::string& sql) { return tvtest::firstColumn(admin, sql); }
    std::vector<std::string> frames(size_t n) {
        std::vector<std::string> out;
        for (const std::string& f : manager->frames(n)) out.push_back(unstamped(f));
        return out;
    }
    // The scenario table and the configuration in one transaction, as the studies run them.
    int configure(const char* entity, bool cells) {
        TransactionQuery transaction(*proc->localQuery, 0);
        const int populated = study->populateScenarioTable(entity, proc.get());
        if (populated) {
            study->configureECPs(proc.get());
            if (cells) study->configureCells(proc.get());
        }
        transaction.commit();
        return populated;
    }

    tvtest::ScratchDir dir;
    RWDBConnection admin;
    KeptLog log;
    std::string logFile;
    std::unique_ptr<tvtest::Pair> pair;
    std::unique_ptr<ManagerEnd> manager;
    std::unique_ptr<QSXProcessor> proc;
    std::unique_ptr<QSXSelector> selector;
    std::unique_ptr<QSXTask> task;
    std::unique_ptr<HomLikeDef> study;
};

TEST_F(StudyBase, ScenarioECPsAreCheckedForTheirHosts) {
    ASSERT_EQ(configure("ECP", false), 1);
    // The session's table holds the scenario's ECPs and their system, as SQL over the
    // network selects them.
    EXPECT_EQ(keysOf(study->ecps), (std::vector<std::string>{"1-6", "1-7", "1-8", "1-9"}));
    EXPECT_EQ(study->ownedEcps(), 4u);
    study->checkECPConfiguration(proc.get());
    EXPECT_EQ(keysOf(study->ecps), (std::vector<std::string>{"1-7", "1-8"}));
    EXPECT_EQ(keysOf(study->placeHolderEcps), (std::vector<std::string>{"1-6", "1-8"}));
    EXPECT_EQ(study->ownedEcps(), 3u);  // 1-9 is gone, each ECP freed once
    EXPECT_TRUE(holds(log.kept, "ERROR: Task 17: Cannot start QSX study on ECP 1-9 because there is no RIV-UV "
                                "associated with this ECP in the Telvora database.\n"))
        << log.kept;
    EXPECT_FALSE(holds(log.kept, "ECP 1-6")) << log.kept;
    // Empty names: the full key for the ECP, the system's local key for the system.
    ECP* six = findEcp(study->placeHolderEcps, "1-6");
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(str(six->ecpName()), "1-6");
    EXPECT_EQ(str(six->systemName()), "Sys A");
    EXPECT_EQ(str(findEcp(study->ecps, "1-7")->ecpName()), "ECP 7/A");

    // Voice LAFs: the scenario table holds them with every ancestor, so both configure
    // operations find the ECPs, cells, antennas and voice LAFs.
    ASSERT_EQ(configure("VoiceLAF", true), 1);
    EXPECT_EQ(rows("SELECT 1"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(keysOf(study->ecps), (std::vector<std::string>{"1-7"}));
    ECP* seven = findEcp(study->ecps, "1-7");
    ASSERT_EQ(seven->cellList().entries(), 1u);
    auto* cell = static_cast<Cell*>(seven->cellList()(0));
    EXPECT_EQ(str(*cell), "1-7-12");
    ASSERT_EQ(cell->antennaList.entries(), 1u);
    auto* antenna = static_cast<Antenna*>(cell->antennaList(0));
    EXPECT_EQ(str(antenna->fullKey()), "1-7-12-2");
    ASSERT_EQ(antenna->voiceLAFs().entries(), 1u);
    EXPECT_EQ(str(static_cast<VoiceLAF*>(antenna->voiceLAFs()(0))->fullKey()), "1-7-12-2-5");
}

TEST_F(StudyBase, TheScenarioTableFollowsTheNetwork) {
    // The rows parse_scenario leaves, against a reading of the network by SQL: the ECPs
    // under scenario 5 and every ancestor of each.
    const std::string reference =
        "WITH RECURSIVE up AS (SELECT c.instance_id, c.parentinstance_id FROM cvn_instance_context c"
        " WHERE c.entity_id = 2 AND c.parentinstance_id = 100 UNION SELECT p.instance_id, p.parentinstance_id"
        " FROM cvn_instance_context p JOIN up ON p.instance_id = up.parentinstance_id)"
        " SELECT string_agg(instance_id::text, ',' ORDER BY instance_id) FROM (SELECT DISTINCT instance_id FROM up) d";
    const std::vector<std::string> expected = rows(reference);
    RWDBResult r = admin.executeSql("SELECT cv_dictionary_schema.parse_scenario(5, 'ECP')");
    ASSERT_TRUE(r.isValid()) << r.status().message();
    EXPECT_EQ(rows("SELECT string_agg(instance_id::text, ',' ORDER BY instance_id) FROM cvda_scenario_instance_tmp"),
              expected);
    // A cycle in the parent links ends; each instance once.
    RWDBResult cyc = admin.executeSql("UPDATE cvn_instance_context SET parentinstance_id = 107 WHERE instance_id = 100");
    ASSERT_TRUE(cyc.isValid());
    RWDBResult again = admin.executeSql("SELECT cv_dictionary_schema.parse_scenario(5, 'Cell')");
    ASSERT_TRUE(again.isValid()) << again.status().message();
    EXPECT_EQ(rows("SELECT count(*) - count(DISTINCT instance_id) FROM cvda_scenario_instance_tmp"),
              (std::vector<std::string>{"0"}));
    // The task cell list that the cell studies read.
    RWDBResult cells = admin.executeSql(
        "INSERT INTO qsx_cell_list (qsx_list_id, instanceid, cellid, systemid, ecpid) VALUES (917, 1712, 12, 1, 7)");
    EXPECT_TRUE(cells.isValid()) << cells.status().message();
    // One definition of each name.
    EXPECT_EQ(rows("SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace"
                   " WHERE n.nspname = 'cv_dictionary_schema' AND p.proname IN ('parse_scenario', 'scenario_instances')"),
              (std::vector<std::string>{"2"}));
}

TEST_F(StudyBase, AnUnknownScenarioFailsTheTask) {
    study->set("99", "hommatrix.dat", "", 0);
    EXPECT_EQ(configure("ECP", false), 0);
    EXPECT_EQ(frames(1), (std::vector<std::string>{"17|5|<stamp>: Unable to populate scenario temp table: 17"}));
    EXPECT_EQ(proc->currentExitStatus(), -1);
    EXPECT_TRUE(holds(log.kept, ": Unable to populate scenario temp table: 17\n")) << log.kept;
    const std::string text = tvtest::readText(logFile);
    EXPECT_TRUE(holds(text, ": Exception caught while populating scenario temp table (Scenario Id = 99, Entity Name = ECP): "))
        << text;
}

// The stand-in host serves the rest.
class StudyOnHost : public StudyBase {
  protected:
    void SetUp() override {
        host = std::make_unique<tvtest::OpsHost>();
        path = std::make_unique<tvtest::EnvVar>(
            "PATH", std::string(tvtest::envText("TELVORA_SOURCE_DIR").data()) + "/scripts:" + tvtest::envText("PATH").data());
        QSXConnection::readEnvironment();
        StudyBase::SetUp();
    }
    void TearDown() override {
        StudyBase::TearDown();
        path.reset();
        host.reset();
    }
    std::unique_ptr<tvtest::OpsHost> host;
    std::unique_ptr<tvtest::EnvVar> path;
};

TEST_F(StudyOnHost, UnreachableHostsLoseTheirECPs) {
    add(study->ecps, "1-7", "omp1");
    add(study->ecps, "1-3", "ompdown");
    add(study->ecps, "1-4", "ompdown");
    std::set<RWEString> unreachable;
    study->configureOMPServices(proc->fxDataService(), proc->dsTimeout(), unreachable);
    EXPECT_EQ(unreachable, (std::set<RWEString>{"ompdown"}));
    // An empty set changes and logs nothing.
    std::set<RWEString> none;
    const std::string before = log.kept;
    study->removeNotConnectedEnts(proc.get(), none, true, "QSX study");
    EXPECT_EQ(keysOf(study->ecps), (std::vector<std::string>{"1-7", "1-3", "1-4"}));
    EXPECT_EQ(log.kept, before);
    study->removeNotConnectedEnts(proc.get(), unreachable, true, "QSX study");
    EXPECT_EQ(keysOf(study->ecps), (std::vector<std::string>{"1-7"}));
    for (const char* key : {"1-3", "1-4"})
        EXPECT_TRUE(holds(log.kept, std::string("ERROR: Task 17: Cannot start QSX study on ECP ") + key +
                                        "\n because the RIV-UV \"ompdown\" is unreachable.\n"))
            << log.kept;
    EXPECT_NE(study->ompServiceManager->findService(RWCollectableString("1-7")), nullptr);
}

TEST_F(StudyOnHost, TheStartProgramsStatusLineIsFoundInTheTaskLog) {
    host->addProgram("PFhostaton", "exit 0");
    ECP* ecp = add(study->ecps, "1-7", "omp1");
    std::set<RWEString> unreachable;
    study->configureOMPServices(proc->fxDataService(), proc->dsTimeout(), unreachable);
    QSXConnection* connection = study->ompServiceManager->findService(RWCollectableString("1-7"));
    ASSERT_NE(connection, nullptr);
    // The start program as the HOM study sends it.
    const std::string program =
        "'if /omp/bin/PFhostaton -t 60 -w TDMA \nthen status=0;\nelse status=1;\nfi; \n"
        "echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 17 - Return status for ECP 1-7: \\c\";"
        "echo $status;\nexit $status;'  \n";
    const int out = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(out, 0);
    QSXProcessRunner::outputDescriptors(out, out);
    EXPECT_EQ(connection->runQuery(program.c_str()), 0);
    QSXProcessRunner::outputDescriptors(1, 2);
    ::close(out);
    EXPECT_EQ(study->scriptStatus(proc.get(), ecp), 0);
    EXPECT_EQ(host->programCalls("PFhostaton"), (std::vector<std::string>{"-t 60 -w TDMA"}));
    const std::string text = tvtest::readText(logFile);
    EXPECT_TRUE(holds(text, " TASK 17 - Return status for ECP 1-7: 0\n")) << text;
}

// The database user of the extraction tests: the extraction area lies under /var/tmp, shared
// with every other test program running at the time.
std::string areaUser() {
    return "qsxdeftest" + std::to_string(::getpid());
}

// The lines of a file.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(tvtest::readText(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Sets the creation mask for the scope.
class ScopedMask {
  public:
    explicit ScopedMask(mode_t mask) : _old(::umask(mask)) {}
    ~ScopedMask() { ::umask(_old); }
    ScopedMask(const ScopedMask&) = delete;
    ScopedMask& operator=(const ScopedMask&) = delete;

  private:
    mode_t _old;
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t{0};
}

TEST_F(StudyOnHost, RetrievalCopiesTheDataAndWritesTheFiles) {
    const mode_t mask = 027;
    const ScopedMask scoped(mask);
    const std::string data = std::string("hom matrix\n\x01\x02 binary \xff\n", 23);
    host->writeData("logs/hom/hommatrix.dat", data);
    // 1-8 copies with rcp, whose stub fails as a host without the file would.
    const tvtest::EnvVar rsh("CV_QSX_ALLOW_RSH", std::string("1"));
    QSXConnection::readEnvironment();
    host->stubStatus("rcp", 1);
    ECP* seven = add(study->ecps, "1-7", "omp1", "ECP 7/A");
    ECP* eight = add(study->ecps, "1-8", "omp1", "ECP 8", "Sys A", "rsh");
    ECP* six = add(study->placeHolderEcps, "1-6", "", "ECP\t6");
    std::set<RWEString> unreachable;
    study->configureOMPServices(proc->fxDataService(), proc->dsTimeout(), unreachable);
    study->stoppedEcps.insert(seven);
    study->stoppedEcps.insert(eight);
    ASSERT_EQ(study->retrieve(task.get(), proc.get()), 1) << log.kept;

    EXPECT_EQ(tvtest::readText(str(seven->spoolFileName())), data);
    const std::string failedCopy =
        "17|1002|TASK 17: ECP 1-8 Copy command failed: :/omp-data/logs/hom/hommatrix.dat " + str(eight->spoolFileName()) + "\n";
    const std::string steering = str(task->steeringFile());
    EXPECT_EQ(frames(2), (std::vector<std::string>{failedCopy, "17|4|Study done TASK 17: Created steering file " + steering}));
    EXPECT_EQ(tvtest::readText(str(seven->sfgFileName())), "SYSTEM:Sys A:1\r\nECP:ECP 7_A:7\r\nEXTENT:0:0:0:0\r\n");
    EXPECT_EQ(tvtest::readText(str(six->sfgFileName())), "SYSTEM:Sys A:1\r\nECP:ECP_6:6\r\nEXTENT:0:0:0:0\r\n");
    EXPECT_EQ(str(eight->sfgFileName()), "");
    EXPECT_EQ(linesOf(steering),
              (std::vector<std::string>{str(seven->spoolFileName()) + "\tECP 7_A\thom\thommatrix\t/data/hom",
                                        str(seven->sfgFileName()) + "\tECP 7_A\tsfg\tecpdata\t/data/hom",
                                        str(six->sfgFileName()) + "\tECP_6\tsfg\tecpdata\t/data/hom"}));
    // Each produced file registered with the task.
    EXPECT_EQ(rows("SELECT filename FROM task_filename WHERE taskid = 17 ORDER BY filename"),
              ([&] {
                  std::vector<std::string> v{str(seven->spoolFileName()), str(seven->sfgFileName()), str(six->sfgFileName())};
                  std::sort(v.begin(), v.end());
                  return v;
              }()));
    EXPECT_EQ(keysOf(study->retrievedEcps), (std::vector<std::string>{"1-7", "1-6"}));
    EXPECT_TRUE(holds(log.kept, "TASK 17 ECP 1-7 executed copy command:\nomp1:/omp-data/logs/hom/hommatrix.dat ")) << log.kept;
    // Made owner-only, written: 0666 less the creation mask, the copied data file too.
    for (const std::string& file :
         {str(seven->spoolFileName()), str(seven->sfgFileName()), str(six->sfgFileName()), steering})
        EXPECT_EQ(modeOf(file), static_cast<mode_t>(0666 & ~mask)) << file;
}

TEST_F(StudyOnHost, NothingRetrievedFailsTheTaskAndSkipsThePlaceHolders) {
    ECP* eight = add(study->ecps, "1-8", "omp1");
    ECP* lost = add(study->ecps, "1-5", "omp1");  // no connection was made for it
    ECP* six = add(study->placeHolderEcps, "1-6", "");
    std::set<RWEString> unreachable;
    RWOrdered first;
    first.insert(eight);
    study->ompServiceManager = std::make_unique<QSXOMPServiceManager>(proc->fxDataService(), proc->dsTimeout(), log);
    study->ompServiceManager->configureOMPServices(first, unreachable);
    study->stoppedEcps.insert(eight);
    study->stoppedEcps.insert(lost);
    EXPECT_EQ(study->retrieve(task.get(), proc.get()), 0);
    const std::vector<std::string> got = frames(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(holds(got[0], "17|1002|TASK 17: ECP 1-8 Copy command failed: ")) << got[0];
    EXPECT_TRUE(holds(got[1], "17|1002|TASK 17: ECP 1-5 Copy command failed: ")) << got[1];
    EXPECT_EQ(got[2], "17|5|TASK 17: No files were created");
    EXPECT_EQ(proc->currentExitStatus(), -1);
    EXPECT_EQ(str(six->sfgFileName()), "");
    EXPECT_EQ(rows("SELECT count(*) FROM task_filename WHERE taskid = 17"), (std::vector<std::string>{"0"}));
}

// A host that accepts and never answers (its server stopped after the host check) costs the
// copy the connection's command limit and reads as a failed copy.
TEST_F(StudyOnHost, ACopyFromAHostThatNeverAnswersFails) {
    host->writeData("logs/hom/hommatrix.dat", "data\n");
    const tvtest::EnvVar limit("CV_QSX_COMMAND_TIMEOUT", std::string("3"));
    const tvtest::EnvVar connect("CV_QSX_CONNECT_TIMEOUT", std::string("100"));
    QSXConnection::readEnvironment();
    ECP* seven = add(study->ecps, "1-7", "omp1");
    std::set<RWEString> unreachable;
    study->configureOMPServices(proc->fxDataService(), proc->dsTimeout(), unreachable);
    ASSERT_TRUE(unreachable.empty()) << log.kept;
    const pid_t server = std::atoi(tvtest::readText(host->root() + "/run/sshd.pid").c_str());
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    study->stoppedEcps.insert(seven);
    const auto start = std::chrono::steady_clock::now();
    const int retrieved = study->retrieve(task.get(), proc.get());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::kill(server, SIGCONT);
    EXPECT_EQ(retrieved, 0);
    EXPECT_GE(took, 2.5);
    EXPECT_LT(took, 60);
    EXPECT_EQ(frames(2), (std::vector<std::string>{"17|1002|TASK 17: ECP 1-7 Copy command failed: "
                                                   ":/omp-data/logs/hom/hommatrix.dat " +
                                                       str(seven->spoolFileName()) + "\n",
                                                   "17|5|TASK 17: No files were created"}));
}

TEST_F(StudyOnHost, TheExtractionScriptsFilesAreSpooled) {
    const tvtest::EnvVar user("DBUSER", areaUser());
    const tvtest::EnvVar files("QSXCFG_FILES", std::string("efg"));
    const std::string area = "/var/tmp/" + areaUser() + "/qsxcfg/data/SYSTEM:1-ECP:7";
    std::filesystem::remove_all(area);
    ECP* seven = add(study->ecps, "1-7", "omp1");
    study->createFiles(seven, task.get(), proc.get());
    ASSERT_NE(str(seven->efgFileName()), "") << log.kept;
    EXPECT_EQ(str(seven->pfgFileName()), "");
    EXPECT_EQ(tvtest::readText(str(seven->efgFileName())), "efg configuration of system 1 ECP 7\n");
    EXPECT_TRUE(std::filesystem::is_empty(area));  // the source removed
    EXPECT_EQ(rows("SELECT filename FROM task_filename WHERE taskid = 17"),
              (std::vector<std::string>{str(seven->efgFileName())}));
    EXPECT_TRUE(holds(log.kept, ": TASK 17 *** Starting to Process Configuration Files for ECP 1-7 *** \n")) << log.kept;
    EXPECT_TRUE(holds(log.kept, ": Warning: " + area + "/")) << log.kept;
    EXPECT_TRUE(holds(log.kept, ".pfg was not created.\n")) << log.kept;
    EXPECT_TRUE(holds(log.kept, ": TASK 17 *** Successfully Finished Processing configuration Files for ECP 1-7 *** \n"))
        << log.kept;

    // A failing script: nothing looked for; a key that would leave the extraction area:
    // nothing touched.
    log.kept.clear();
    const tvtest::EnvVar status("QSXCFG_STATUS", std::string("3"));
    study->createFiles(seven, task.get(), proc.get());
    EXPECT_TRUE(holds(log.kept, ": TASK 17 *** Error Processing configuration Files for ECP 1-7 *** \n")) << log.kept;
    EXPECT_FALSE(holds(log.kept, "accessible")) << log.kept;
    std::filesystem::remove_all("/var/tmp/" + areaUser());
}

// Every spool name is made owner-only; the .efg, .pfg and .sfg copies and the steering file
// written under it get 0666 less the creation mask of the moment.
TEST_F(StudyOnHost, WrittenSpoolFilesTakeTheCreationMask) {
    const tvtest::EnvVar user("DBUSER", areaUser());
    const tvtest::EnvVar files("QSXCFG_FILES", std::string("efg pfg"));
    ECP* seven = add(study->ecps, "1-7", "omp1", "ECP 7");
    RWOrdered retrieved;
    retrieved.insert(seven);
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        const ScopedMask scoped(mask);
        const auto expected = static_cast<mode_t>(0666 & ~mask);
        QSXTask fresh(17, "HOM Study", 917, dir.file("logs").c_str(), dir.file("spool").c_str(), 0, 0);
        const std::string steering = str(fresh.steeringFile());
        EXPECT_EQ(modeOf(steering), mode_t{0600});
        study->createFiles(seven, &fresh, proc.get());
        study->createSFGFile(seven, &fresh, proc.get());
        ASSERT_EQ(SteeringFile(retrieved, fresh.steeringFile(), "hom", log, "hommatrix.dat", "/data/hom").write(), 1);
        const std::vector<std::string> written{str(seven->efgFileName()), str(seven->pfgFileName()),
                                               str(seven->sfgFileName()), steering};
        for (const std::string& file : written) {
            ASSERT_NE(file, "") << log.kept;
            EXPECT_EQ(file.rfind(dir.file("spool") + "/QSX", 0), 0u) << file;
            EXPECT_EQ(modeOf(file), expected) << file;
        }
    }
    std::filesystem::remove_all("/var/tmp/" + areaUser());
}

TEST_F(StudyOnHost, TheExtractionAreaFollowsTheUserAndKeysThatLeaveItTouchNothing) {
    const tvtest::EnvVar files("QSXCFG_FILES", std::string(""));
    ECP* seven = add(study->ecps, "1-7", "omp1");
    ECP* odd = add(study->ecps, "1-x/..", "omp1");
    const struct {
        const char* what;
        std::optional<std::string> user;
        ECP* ecp;
        std::string area;
    } cases[] = {
        {"no user", std::nullopt, seven, "/var/tmp//qsxcfg/data/SYSTEM:1-ECP:7/"},
        {"user ..", std::string(".."), seven, "/var/tmp/../qsxcfg/data/SYSTEM:1-ECP:7/"},
        {"key with a slash", areaUser(), odd, "/var/tmp/" + areaUser() + "/qsxcfg/data/SYSTEM:1-ECP:x/../"},
    };
    // A file planted where the slash would lead is never taken.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char hour[32];
    std::strftime(hour, sizeof hour, "%y%m%d%H", &local);
    std::filesystem::create_directories("/var/tmp/" + areaUser() + "/qsxcfg/data/SYSTEM:1-ECP:x");
    const std::string planted = "/var/tmp/" + areaUser() + "/qsxcfg/data/" + hour + ".efg";
    ASSERT_TRUE(tvtest::writeText(planted, "planted\n"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.kept.clear();
        const tvtest::EnvVar user("DBUSER", c.user);
        study->createFiles(c.ecp, task.get(), proc.get());
        EXPECT_TRUE(holds(log.kept, ": " + c.area)) << log.kept;
        EXPECT_TRUE(holds(log.kept, ".efg is not accessible.\n")) << log.kept;
        EXPECT_TRUE(holds(log.kept, ".pfg was not created.\n")) << log.kept;
        EXPECT_TRUE(holds(log.kept, " *** Successfully Finished Processing configuration Files")) << log.kept;
        EXPECT_EQ(str(c.ecp->efgFileName()), "");
    }
    EXPECT_EQ(tvtest::readText(planted), "planted\n");
    std::filesystem::remove_all("/var/tmp/" + areaUser());
}

// The script's output goes to the task log only with long logs.
TEST_F(StudyOnHost, TheExtractionScriptsOutputIsKeptOnlyWithLongLogs) {
    const tvtest::EnvVar user("DBUSER", areaUser());
    const tvtest::EnvVar files("QSXCFG_FILES", std::string(""));
    ECP* seven = add(study->ecps, "1-7", "omp1");
    const std::string out = dir.file("out.log");
    for (const bool longLogs : {false, true}) {
        SCOPED_TRACE(longLogs);
        std::filesystem::remove(out);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        QSXProcessRunner::outputDescriptors(fd, fd);
        proc->longLogs = longLogs;
        study->createFiles(seven, task.get(), proc.get());
        QSXProcessRunner::outputDescriptors(1, 2);
        ::close(fd);
        EXPECT_EQ(tvtest::readText(out), longLogs ? "qsxcfg.sh: system 1 ECP 7\n" : "");
    }
    std::filesystem::remove_all("/var/tmp/" + areaUser());
}

TEST_F(StudyOnHost, StopCommandsForUnreachableHostsAreDropped) {
    for (const char* fields : {"1|5|ompdown|stopA|ssh", "2|5|omp1|stopB|ssh", "3|6|ompdown|stopC|ssh"}) {
        CvStringTokenizer row(fields, '|', 0, '\x1f');
        study->stopCommands.insert(new StopCommand(row));
    }
    std::set<RWEString> unreachable;
    study->configureOMPAdminServices(proc->fxDataService(), proc->dsTimeout(), study->stopCommands, unreachable);
    EXPECT_EQ(unreachable, (std::set<RWEString>{"ompdown"}));
    log.kept.clear();
    study->removeNotConnectedEnts(proc.get(), unreachable, false, "QSX study");
    ASSERT_EQ(study->stopCommands.entries(), 1u);
    EXPECT_EQ(str(*static_cast<StopCommand*>(study->stopCommands(0))), "2");
    EXPECT_EQ(log.kept,
              "Unable to execute stop command:\nstopA\n on unreachable RIV-UV \"ompdown\" left over by task 5\n"
              "Unable to execute stop command:\nstopC\n on unreachable RIV-UV \"ompdown\" left over by task 6\n");
}

TEST_F(StudyBase, StopCommandsOfTheTaskAreDeleted) {
    RWDBResult r = admin.executeSql("INSERT INTO qsx_stopcommands (task_id, command) VALUES (42, 'a'), (42, 'b'), (43, 'c')");
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(study->deleteStopCommands(42, proc.get()), 1);
    EXPECT_EQ(rows("SELECT task_id FROM qsx_stopcommands"), (std::vector<std::string>{"43"}));
    EXPECT_TRUE(holds(log.kept, ": TASK 42: Deleted stop commands.\n")) << log.kept;
    // A database failure: the job-level notice, the rows stay.
    RWDBResult drop = admin.executeSql("ALTER TABLE qsx_stopcommands RENAME TO qsx_stopcommands_away");
    ASSERT_TRUE(drop.isValid());
    EXPECT_EQ(study->deleteStopCommands(43, proc.get()), 0);
    RWDBResult back = admin.executeSql("ALTER TABLE qsx_stopcommands_away RENAME TO qsx_stopcommands");
    ASSERT_TRUE(back.isValid());
    const std::vector<std::string> got = frames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(holds(got[0], "-1|1002|Deleting stop commands from DB failed: ")) << got[0];
    EXPECT_EQ(rows("SELECT task_id FROM qsx_stopcommands"), (std::vector<std::string>{"43"}));
}


// --- the status search ------------------------------------------------------------------

struct Searched {
    int status = -1;
    std::string ended;  // the message that ended the search; empty when the time ran out
    double seconds = 0;
};

Searched searchIn(BaseQSXDef& def, const std::string& logFile, int seconds, QSXProcessor* proc = nullptr,
                  const std::string& text = "") {
    Searched out;
    const auto start = std::chrono::steady_clock::now();
    try {
        def.findStatus(logFile.c_str(), "1-2", seconds, text.c_str(), proc);
    } catch (const CvException& e) {
        out.ended = e.why() ? e.why() : "";
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.status = def.lastStatus();
    return out;
}

TEST(StatusSearch, TheStatusLineIsFoundAsTheScriptPrintsIt) {
    const std::string line = "2026/12/31 10:00:00: TASK 17 - Return status for ECP 1-2: ";
    const struct Case {
        const char* what;
        std::optional<std::string> log;  // none: no log file
        std::string later;               // appended by another writer after a second
        int seconds;
        int status;
        std::string ended;
        double atLeast;
    } cases[] = {
        {"success", line + "0\n", "", 5, 0, "Found status ", 0},
        {"failure", line + "1\n", "", 5, 1, "Found status ", 0},
        {"digit still to come", "start\n" + line, "0\n", 20, 0, "Found status ", 0.9},
        {"a later match on the line", line + "7 x: 0\n", "", 5, 0, "Found status ", 0},
        {"the first line decides", line + "1\n" + line + "0\n", "", 5, 1, "Found status ", 0},
        {"other task and ECP", "TASK 18 - Return status for ECP 1-2: 0\nTASK 17 - Return status for ECP 1-23: 0\n",
         "", 1, 1, "", 0.9},
        {"no log", std::nullopt, "", 20, 1, "Cannot open log file ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tvtest::ScratchDir dir;
        KeptLog log;
        HomLikeDef def("17", log);
        const std::string file = dir.file("task.log");
        if (c.log) dir.write("task.log", *c.log);
        std::thread writer;
        if (!c.later.empty())
            writer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                std::ofstream(file, std::ios::app) << c.later;
            });
        const Searched got = searchIn(def, file, c.seconds);
        if (writer.joinable()) writer.join();
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.ended, c.ended == "Cannot open log file " ? c.ended + file : c.ended);
        EXPECT_GE(got.seconds, c.atLeast);
        // Found lines and missing logs end the search well before its time.
        if (!c.ended.empty()) {
            EXPECT_LT(got.seconds, c.seconds);
        }
        EXPECT_EQ(log.kept, "");
    }
}

TEST(StatusSearch, TheStopAndScriptSearchTextsAreTheirOwn) {
    tvtest::ScratchDir dir;
    KeptLog log;
    HomLikeDef def("17", log);
    const std::string file = dir.write("task.log",
                                       "TASK 17 - Return status for ECP 1-2: 1\n"
                                       "TASK 17 - Return stop status for ECP 1-2: 0\n");
    EXPECT_EQ(searchIn(def, file, 5, nullptr, "TASK 17 - Return stop status for ECP 1-2: ").status, 0);
    EXPECT_EQ(searchIn(def, file, 5).status, 1);
}

// --- steering file and names --------------------------------------------------------------

std::unique_ptr<ECP> plainEcp(const std::string& key, const std::string& name) {
    auto ecp = std::make_unique<ECP>(RWEString(key.c_str()));
    ecp->ecpName(name.c_str());
    return ecp;
}

TEST(SteeringFile, LinesFollowTheListAndTheFileKinds) {
    tvtest::ScratchDir dir;
    KeptLog log;
    const std::string name = dir.write("steer", "old content that goes\n");
    // The example: a spool and an EFG file.
    auto seven = plainEcp("1-7", "ECP 7/A");
    seven->spoolFileName("s7.spl");
    seven->efgFileName("e7.efg");
    RWOrdered one;
    one.insert(seven.get());
    EXPECT_EQ(SteeringFile(one, name.c_str(), "hom", log, "hommatrix.dat", "/data/hom").write(), 1);
    EXPECT_EQ(tvtest::readText(name), "s7.spl\tECP 7_A\thom\thommatrix\t/data/hom\n"
                                      "e7.efg\tECP 7_A\tefg\thommatrix\t/data/hom\n");
    // Two ECPs in list order, each with its lines in the order spool, EFG, PFG, SFG; an
    // empty name and an empty path; one without files contributes nothing.
    auto all = plainEcp("1-1", "\\*?");
    all->spoolFileName("s1");
    all->efgFileName("e1");
    all->pfgFileName("p1");
    all->sfgFileName("f1");
    auto none = plainEcp("1-3", "x");
    auto sfgOnly = plainEcp("1-2", "");
    sfgOnly->sfgFileName("f2");
    RWOrdered three;
    three.insert(all.get());
    three.insert(none.get());
    three.insert(sfgOnly.get());
    EXPECT_EQ(SteeringFile(three, name.c_str(), "vcsa", log, "a.dat", "").write(), 1);
    EXPECT_EQ(tvtest::readText(name), "s1\t_\tvcsa\ta\t\ne1\t_\tefg\ta\t\np1\t_\tpfg\ta\t\nf1\t_\tsfg\tecpdata\t\n"
                                      "f2\t\tsfg\tecpdata\t\n");
    // An empty list: an empty file.
    RWOrdered empty;
    EXPECT_EQ(SteeringFile(empty, name.c_str(), "hom", log, "a.dat", "").write(), 1);
    EXPECT_EQ(tvtest::readText(name), "");
}

TEST(SteeringFile, RefusedFilesStayEmptyAndLinksAreNotFollowed) {
    tvtest::ScratchDir dir;
    KeptLog log;
    const std::string name = dir.file("steer");
    auto tabbed = plainEcp("1-7", "A");
    tabbed->spoolFileName("x\ty");
    RWOrdered tabs;
    tabs.insert(tabbed.get());
    auto plain = plainEcp("1-7", "A");
    plain->spoolFileName("s7");
    RWOrdered plains;
    plains.insert(plain.get());
    const std::string target = dir.write("target", "kept\n");
    const struct Case {
        const char* what;
        RWOrdered* ecps;
        std::string dataFile;
        std::string path;
        bool link;
        std::string error;
    } cases[] = {
        {"short data file", &plains, ".dat", "/p", false, ".dat is a invalid data file name."},
        {"tab in a file name", &tabs, "a.dat", "/p", false, "Invalid character in steering file field: x\ty"},
        {"line end in the path", &plains, "a.dat", "/p\r\n", false, "Invalid character in steering file field: /p\r\n"},
        {"link at the name", &plains, "a.dat", "/p", true, "Failed to open steering spool file: " + name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(name);
        if (c.link)
            std::filesystem::create_symlink(target, name);
        else
            dir.write("steer", "before\n");
        std::string error;
        try {
            SteeringFile(*c.ecps, name.c_str(), "hom", log, c.dataFile.c_str(), c.path.c_str()).write();
        } catch (const CvException& e) {
            error = e.why() ? e.why() : "";
        }
        EXPECT_EQ(error, c.error);
        if (c.link) {
            EXPECT_EQ(tvtest::readText(target), "kept\n");
        } else {
            EXPECT_EQ(tvtest::readText(name), "");
        }
    }
    std::string error;
    try {
        SteeringFile(plains, dir.file("no/such/dir").c_str(), "hom", log, "a.dat", "").write();
    } catch (const CvException& e) {
        error = e.why() ? e.why() : "";
    }
    EXPECT_EQ(error, "Failed to open steering spool file: " + dir.file("no/such/dir"));
}

TEST(SteeringFile, NamesAreCleanedForFileNames) {
    const struct {
        std::string name, clean;
    } cases[] = {{"A/B:C", "A_B_C"}, {"A//B", "A_B"},       {"x<>", "x_"},   {"\\*?", "_"},
                 {"ECP 7", "ECP 7"}, {"", ""},              {"a\x7f" "b", "a_b"}, {"a\x7f/b", "a__b"},
                 {"t\tc\rl\n", "t_c_l_"}, {"q\"|p", "q_p"}};
    for (const auto& c : cases)
        EXPECT_EQ(str(BaseQSXDef::cleanName(c.name.c_str())), c.clean) << c.name;
}

// Task cell-list rows: the cell's fields, then its ECP's; an ECP not yet listed is made from
// the same row, later cells of it join it.
TEST(CellRows, CellsJoinTheirECPOrMakeIt) {
    KeptLog log;
    HomLikeDef def("17", log);
    for (const char* fields : {"1712|12|1|7|1-7|107|7|omp1|ssh|ECP 7|Sys A", "1713|13|1|7|1-7|107|7|other|ssh|X|Y",
                               "1081|1|1|8|1-8|108|8|omp1|ssh|ECP 8|Sys A"}) {
        CvStringTokenizer row(fields, '|', 0, '\x1f');
        def.addCells("Cells", row);
    }
    EXPECT_EQ(keysOf(def.ecps), (std::vector<std::string>{"1-7", "1-8"}));
    EXPECT_EQ(def.ownedEcps(), 2u);
    auto* seven = static_cast<ECP*>(def.ecps(0));
    EXPECT_EQ(str(seven->ompHostName()), "omp1");
    EXPECT_EQ(str(seven->ecpName()), "ECP 7");
    std::vector<std::string> cells;
    for (RWCollectable* c : seven->cellList()) cells.push_back(str(*static_cast<Cell*>(c)));
    EXPECT_EQ(cells, (std::vector<std::string>{"1-7-12", "1-7-13"}));
    EXPECT_EQ(static_cast<ECP*>(def.ecps(1))->cellList().entries(), 1u);
}

// --- value checks ---------------------------------------------------------------------------

TEST(ValueChecks, EachKindAcceptsItsClassOnly) {
    const struct {
        const char* value;
        int kind;
        bool valid;
    } cases[] = {
        {"0", QSX_DIGITS, true},      {"1234", QSX_DIGITS, true},   {"", QSX_DIGITS, false},
        {"-1", QSX_DIGITS, false},    {"1 2", QSX_DIGITS, false},   {"12a", QSX_DIGITS, false},
        {"hom_1.dat", QSX_NAME, true}, {"a-b", QSX_NAME, true},     {".x", QSX_NAME, true},
        {".", QSX_NAME, false},       {"..", QSX_NAME, false},      {"-x", QSX_NAME, false},
        {"", QSX_NAME, false},        {"a b", QSX_NAME, false},     {"a/b", QSX_NAME, false},
        {"a;b", QSX_NAME, false},     {"a'b", QSX_NAME, false},     {"a$b", QSX_NAME, false},
        {"/data/hom", QSX_PATH, true}, {"data/hom", QSX_PATH, true}, {"x", QSX_PATH, true},
        {"/", QSX_PATH, false},       {"", QSX_PATH, false},        {"/data//hom", QSX_PATH, false},
        {"/data/../etc", QSX_PATH, false}, {"/data/", QSX_PATH, false}, {"/-rf", QSX_PATH, false},
        {"/data/h m", QSX_PATH, false},
    };
    for (const auto& c : cases) EXPECT_EQ(qsxValidValue(c.value, c.kind), c.valid) << c.value << " " << c.kind;
}

TEST_F(StudyBase, InvalidValuesAreReportedAndRefused) {
    ECP* seven = add(study->ecps, "1-7", "omp1");
    EXPECT_TRUE(study->checkStudyValue(proc.get(), "datafile", "hom.dat", QSX_NAME));
    EXPECT_TRUE(study->checkEcpValue(proc.get(), seven, "cellid", "12", QSX_DIGITS));
    EXPECT_EQ(proc->currentExitStatus(), 0);
    EXPECT_EQ(log.kept, "");
    EXPECT_FALSE(study->checkEcpValue(proc.get(), seven, "cellid", "1;x", QSX_DIGITS));
    EXPECT_EQ(proc->currentExitStatus(), 0);
    EXPECT_FALSE(study->checkStudyValue(proc.get(), "datafile", "../x.dat", QSX_NAME));
    EXPECT_EQ(frames(2), (std::vector<std::string>{"17|1002|Task 17, ECP 1-7: Invalid value for cellid: 1;x",
                                                   "17|5|Task 17: Invalid value for datafile: ../x.dat"}));
    EXPECT_EQ(proc->currentExitStatus(), -1);
    EXPECT_TRUE(holds(log.kept, ": Task 17: Invalid value for datafile: ../x.dat\n")) << log.kept;
}

TEST_F(StudyBase, AnSfgFileThatCannotBeMadeIsThrown) {
    ECP* seven = add(study->ecps, "1-7", "omp1", "ECP 7");
    seven->sfgFileName("earlier.sfg");
    proc->setDirectories(dir.file("no-such-spool").c_str(), dir.file("logs").c_str());
    std::string error;
    try {
        study->createSFGFile(seven, task.get(), proc.get());
    } catch (const CvException& e) {
        error = e.why() ? e.why() : "";
    }
    EXPECT_EQ(error, "Failed to open sfg spool file: \n");
    EXPECT_EQ(str(seven->sfgFileName()), "earlier.sfg");
    EXPECT_EQ(rows("SELECT count(*) FROM task_filename WHERE taskid = 17"), (std::vector<std::string>{"0"}));
}

// A termination request (the signal thread's tidy) ends a running command and the search.
TEST_F(StudyBase, ATerminationRequestEndsTheSearchAndTheRunningCommand) {
    dir.write("task.log", "TASK 17 - Return status for ECP 1-2: \n");
    std::thread signalThread([&] { proc->tidy(); });
    QSXRunOptions options;
    options.limitSeconds = 600;
    const auto start = std::chrono::steady_clock::now();
    const int status = QSXProcessRunner::run({"sleep", "600"}, options);
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(status, 0);
    EXPECT_LT(ran, 100);
    const Searched got = searchIn(*study, dir.file("task.log"), 600, proc.get());
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.ended, "Status search ended by termination request");
    EXPECT_LT(got.seconds, 100);
    EXPECT_TRUE(QSXProcessRunner::abortRequested());
    // The signal thread waits for the main thread's end of the job, which a test cannot
    // run: it gives up after its own bound.
    signalThread.join();
    QSXProcessRunner::clearAbort();
}

TEST_F(StudyBase, AStatusLineThatNeverComesGivesOneAfterTwoMinutes) {
    ECP* ecp = add(study->ecps, "1-2", "omp1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(study->scriptStatus(proc.get(), ecp), 1);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 119.5);
}

}  // namespace
