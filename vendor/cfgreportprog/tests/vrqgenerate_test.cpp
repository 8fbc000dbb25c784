// vrq as a child on the private cluster, with the test report classes in its factory: the
// reports of a task's configurations, their steering files and super-file lines, the data
// dependency at a stand-in process manager, and the three failure scopes (the whole
// configuration, a scenario report, one instance). Expected values come from SQL over the
// fixture and from the test's own reading of the files.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cfgreportprog/configenv.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "qiface/xmlquery.h"
#include "sysutil/args.h"
#include "testing/cvpm.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

// The children's database log-in reads PM_HOME (the build tree, this program's parent
// folder): set here when CTest has not, so the program runs alike by hand.
[[maybe_unused]] const bool kHomeSet = [] {
    const auto home = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    ::setenv("PM_HOME", home.c_str(), 0);
    return true;
}();

}  // namespace

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A loopback connection of the test's own; closed with the object.
struct LoopbackClient {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = false;
    explicit LoopbackClient(int port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~LoopbackClient() {
        if (fd >= 0) ::close(fd);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;
    int localPort() const { return ntohs(tvtest::localAddress(fd).sin_port); }
};

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find(at, from);
        out.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return out;
}

// A steering file read as name -> value, with its line count.
struct Steering {
    std::vector<std::pair<std::string, std::string>> lines;
    std::string value(const std::string& name) const {
        for (const auto& [n, v] : lines)
            if (n == name) return v;
        return "<absent>";
    }
};

Steering readSteering(const std::string& path) {
    Steering s;
    for (const std::string& line : split(tvtest::readText(path), '\n')) {
        const size_t tab = line.find('\t');
        s.lines.emplace_back(line.substr(0, tab), tab == std::string::npos ? "<no tab>" : line.substr(tab + 1));
    }
    return s;
}

// One super-file record's five fields.
using Record = std::vector<std::string>;

// System 1 > ECP 7 > cells 105 (full key 1-7-2-105-1-3, series 3) and 106 (series 5).
// Scenario 5 lists ECP 7. Task 42 of job 9 (user ann, 2024-03-01 10:30) has one
// configuration, whose template the test sets; the page setup has the ratio 0.5.
class VrqGenerate : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : {
                 "DELETE FROM active_task", "DELETE FROM active_job", "DELETE FROM rg_joblist", "DELETE FROM pm_user",
                 "DELETE FROM rg_tasklist", "DELETE FROM pm_cfgtpl", "DELETE FROM rg_scenario",
                 "DELETE FROM cvn_instance_context", "DELETE FROM pm_scenario_instance", "DELETE FROM pm_scenario",
                 "DELETE FROM pm_folder", "DELETE FROM pm_pagesetup", "DELETE FROM pm_destination",
                 "DELETE FROM pm_fileformat", "DELETE FROM pm_report", "DELETE FROM cvn_entity_context",
                 "DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cv_scenario.current_context",
                 "DELETE FROM hrx_ent_cell", "DELETE FROM cvd_loader_source", "DELETE FROM task_filename",
                 "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (1, 'Radio', 'R')",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'), (3, 'Cell')",
                 "INSERT INTO cvn_entity_context (context_id, entity_id, parent_entity_id) VALUES"
                 " (1, 1, NULL), (1, 2, 1), (1, 3, 2)",
                 "INSERT INTO cv_scenario.current_context (context_id) VALUES (1)",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
                 " localkey) VALUES (1, 1, 1, NULL, '1', '1'), (7, 1, 2, 1, '1-7', '7'),"
                 " (105, 1, 3, 7, '1-7-2-105-1-3', 'c105'), (106, 1, 3, 7, '1-7-106', 'c106')",
                 "INSERT INTO hrx_ent_cell (instance_id, cell_series) VALUES (105, 3), (106, 5)",
                 "INSERT INTO cvd_loader_source (loadersource_id, loadersource_name) VALUES (4, 'PM RAW'),"
                 " (9, 'CFG RAW')",
                 "INSERT INTO active_job (job_id, job_time) VALUES (9, '2024-03-01 10:30:00')",
                 "INSERT INTO rg_joblist (id, scheduleuserid) VALUES (9, 7)",
                 "INSERT INTO pm_user (id, name) VALUES (7, 'ann')",
                 "INSERT INTO pm_folder (id, name) VALUES (20, 'Scenarios'), (21, 'Reports')",
                 "INSERT INTO pm_scenario (id, name, query_id, folderid) VALUES (5, 'North', '0', 20)",
                 "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (5, 2, 7)",
                 "INSERT INTO pm_cfgtpl (id, name, category, type, entity_id) VALUES"
                 " (50, 'Test Sheet', 'Config', 'S', NULL), (150, 'Test Cell Sheet', 'Config', 'Cell', 3),"
                 " (250, 'Test Map Sheet', 'Map', 'M', 3), (251, 'Test Map Sheet', 'Map', 'M', 3)",
                 "INSERT INTO pm_pagesetup (id, orientation, scalingtype, reductionratio, pageswide, pagestall,"
                 " usermacro) VALUES (6, 'Landscape', 'Fit', 0.5, 2, 3, NULL)",
                 "INSERT INTO pm_fileformat (id, fileformat) VALUES (8, 2)",
                 "INSERT INTO pm_destination (id, todisplay, toprinter, tofile, directory, formatid) VALUES"
                 " (4, 'N', 'Y', 'Y', '/spool/out', 8)",
                 "INSERT INTO pm_report (id, folderid, channelnumber, domainscenarioid, mapradiusscale, testchannels,"
                 " equippedonly) VALUES (3, 21, 0, NULL, 1, 'n', 'n'), (4, 21, 0, NULL, 1, 'n', 'n')",
                 "INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (42, 9, 3)"})
            execute(sql);
        dbsid = std::make_unique<tvtest::EnvVar>("DBSID", std::string(tvtest::TestDatabase::instance().name().data()));
        access = std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", std::string("Oracle10g"));
        quota = std::make_unique<tvtest::EnvVar>("CV_NO_QUOTA", std::string(""));
        // The query set of the test reports, under the three names.
        std::filesystem::create_directories(dir.file("qdf"));
        for (const char* name : {"QueryDefScenario.xml", "QueryDefEntity.xml", "QueryDefMap.xml"})
            dir.write(std::string("qdf/") + name, "<QUERYSET><QUERY Name=\"TestSheet\"/></QUERYSET>\n");
        std::filesystem::create_directories(dir.file("spool"));
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::vector<std::string> column(const std::string& sql) { return tvtest::firstColumn(admin, sql); }
    void task(int templateId, const std::string& pattern = "rep_$ID_$USER_$YYYY$MM$DD.xls") {
        execute("INSERT INTO rg_tasklist (id, reporttypeid, chansetplanid, filename, reportname, reporttype,"
                " templateid, scenarioid, destinationid, pagesetupid, jobid, owner) VALUES (42, 5, 6, '" + pattern +
                "', 'Nightly check', 'CFG', " + std::to_string(templateId) + ", 5, 4, 6, 9, 7)");
    }
    std::vector<std::string> command(std::vector<std::string> more = {}) const {
        std::vector<std::string> args{VRQ_TEST_PROGRAM, "-r", "42", "-log", log(), "-sf", superFile(),
                                      "-qdf", dir.file("qdf")};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string log() const { return dir.file("L"); }
    std::string superFile() const { return dir.file("spool/task42.sf"); }
    tvtest::ProgramRun run(std::vector<std::string> more = {}) {
        tvtest::ProgramOptions options;
        options.limitMillis = 120000;
        const tvtest::ProgramRun r = tvtest::runProgram(command(std::move(more)), options);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(contains(r.out + r.err, "Sanitizer")) << r.out << r.err;
        return r;
    }
    std::vector<Record> records() const {
        std::vector<Record> out;
        for (const std::string& line : split(tvtest::readText(superFile()), '\n')) out.push_back(split(line, '\t'));
        return out;
    }
    // The spool folder's report files (not the super-file).
    std::vector<std::string> spoolFiles() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("spool")))
            if (entry.path().string() != superFile()) out.push_back(entry.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> registered() {
        return column("SELECT filename FROM task_filename WHERE taskid = 42 ORDER BY filename");
    }

    tvtest::ScratchDir dir;
    std::unique_ptr<tvtest::ScriptLogin> login;
    std::unique_ptr<tvtest::EnvVar> dbsid;
    std::unique_ptr<tvtest::EnvVar> access;
    std::unique_ptr<tvtest::EnvVar> quota;
    RWDBConnection admin;
};

TEST_F(VrqGenerate, AScenarioConfigurationWithItsDataDependency) {
    task(50);
    tvtest::FakeCvpm cvpm;
    const tvtest::ProgramRun r = run({"-cvpm", cvpm.address(), "-loaderWaitTime", "3"});
    const std::string text = tvtest::readText(log());
    EXPECT_EQ(r.status, 0) << text;

    const std::vector<Record> index = records();
    ASSERT_EQ(index.size(), 1u) << tvtest::readText(superFile());
    ASSERT_EQ(index[0].size(), 5u);
    EXPECT_EQ((Record{index[0].begin(), index[0].begin() + 4}), (Record{"HarnexSteeringFile", "Scenario", "42", "-1"}));
    const std::string steeringPath = index[0][4];
    EXPECT_EQ(std::filesystem::path(steeringPath).parent_path(), std::filesystem::path(dir.file("spool")));

    const Steering s = readSteering(steeringPath);
    EXPECT_EQ(s.lines.size(), 58u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CRSaveSheetFile", "rep_42_ann_20240301.xls"}, {"CRManReductionRatio", "0.5"},
        {"CRUserDefinedMacro", "None"}, {"CRScreen", "N"}, {"CRPrint", "Y"}, {"CRInteractive", "N"},
        {"CRSaveSheetDir", "/spool/out"}, {"CRSaveAsType", "2"}, {"CRFitToPagesTall", "3"},
        {"CRFitToPagesWide", "2"}, {"CRReduction", "Fit"}, {"CROrientation", "Landscape"},
        {"PFTemplateName", "TestSheet.xlt"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(s.value(name), value) << name;

    // The sheet and the steering file are the task's files, and nothing else is.
    const std::string sheet = s.value("CRSDataFile");
    EXPECT_EQ(registered(), (std::vector<std::string>{std::min(sheet, steeringPath), std::max(sheet, steeringPath)}));
    EXPECT_EQ(spoolFiles(), registered());
    EXPECT_TRUE(contains(tvtest::readText(sheet), "Task\t42\nInstance\t-1\nLocal\t\nSeries\t-1\nScenario\t5\n"));

    std::string output;
    const std::vector<tvtest::CvpmFrame> frames = cvpm.frames(&output);
    ASSERT_FALSE(frames.empty()) << output;
    EXPECT_TRUE(contains(frames.front().text, "TaskId=\"42\"")) << frames.front().text;
    // The base entity's keys in the scenario, with the configuration loader source's id.
    const std::vector<std::string> keys =
        column("SELECT fullkey FROM cvn_instance_context c JOIN pm_scenario_instance s ON s.instance_id ="
               " c.instance_id WHERE s.scenario_id = 5 AND c.entity_id = 2");
    const std::vector<std::string> source =
        column("SELECT loadersource_id FROM cvd_loader_source WHERE loadersource_name = 'CFG RAW'");
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(source.size(), 1u);
    EXPECT_TRUE(contains(output, "RECORD [\"42\", \"" + keys[0] + "\", \"1975/01/01 00:00:00\", \"2037/01/01 00:00:00\", \"" +
                                     source[0] + "\"]"))
        << output;
    EXPECT_TRUE(contains(frames.back().text, "clearDataDepend")) << output;
    EXPECT_TRUE(contains(text, "HarnexConfigEnv::storeDataDependency(): Num of ECP(s) locked = 1\n")) << text;
}

// The instance failures of an entity configuration over cells 105 and 106: the exit
// status, the lines, and the failed instance's sheet gone from the spool and the task.
TEST_F(VrqGenerate, InstanceFailuresOfAnEntityConfiguration) {
    task(150, "$ECP_$CELL_$ANT_$LAF_$ECP.xls");
    struct Case {
        std::string fail;
        int status;
        std::vector<std::string> lines;
        int kept;  // the instance whose record stays, 0 for none
    };
    const std::vector<Case> cases = {
        {"", 0, {}, 0},
        {"105:skip:no data", 0, {"Warning: Skipping report Test Cell Sheet - no data, Cell instance = 105\n"}, 106},
        {"105:series5:series five", 20,
         {"Warning: Skipping report Test Cell Sheet for unsupported cell series 5, Cell instance = 105\n",
          "REASONTEXT:42:series five\n"},
         106},
        {"105:prebuild:no rows", 255, {"Report failed: no rows\n", "REASONTEXT:42:no rows\n"}, 106},
        {"106:plain:broken", 255, {"Config report generation failed: broken\n"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        execute("DELETE FROM task_filename");
        for (const std::string& f : spoolFiles()) std::filesystem::remove(f);
        std::filesystem::remove(log());
        tvtest::EnvVar fail("VRQ_TEST_FAIL", c.fail.empty() ? std::optional<std::string>() : c.fail);
        const tvtest::ProgramRun r = run();
        const std::string text = tvtest::readText(log());
        EXPECT_EQ(r.status, c.status) << text;
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(text, line)) << line << text;
        const std::vector<Record> index = records();
        std::vector<std::string> instances;
        for (const Record& rec : index) {
            ASSERT_EQ(rec.size(), 5u);
            EXPECT_EQ(rec[1], "Entity");
            instances.push_back(rec[3]);
        }
        if (c.fail.empty()) {
            EXPECT_EQ(instances, (std::vector<std::string>{"105", "106"}));
        } else if (c.kept) {
            EXPECT_EQ(instances, std::vector<std::string>{std::to_string(c.kept)});
        } else {
            EXPECT_TRUE(instances.empty() || c.status == 255);
        }
        // Every file left in the spool is registered with the task; a failed instance's
        // sheet is in neither.
        EXPECT_EQ(spoolFiles(), registered());
        for (const std::string& f : spoolFiles())
            EXPECT_FALSE(!c.fail.empty() && contains(tvtest::readText(f), "Instance\t" + c.fail.substr(0, 3) + "\n"))
                << f;
        if (c.status == 255 && c.kept == 0) {
            EXPECT_TRUE(spoolFiles().empty());
        }
        if (c.fail.empty()) {
            // Each sheet has its instance's local key and cell series, as the tables hold them.
            for (const Record& rec : index) {
                const Steering s = readSteering(rec[4]);
                const std::vector<std::string> want = column(
                    "SELECT 'Local' || chr(9) || c.localkey || chr(10) || 'Series' || chr(9) || h.cell_series FROM"
                    " cvn_instance_context c JOIN hrx_ent_cell h USING (instance_id) WHERE instance_id = " + rec[3]);
                ASSERT_EQ(want.size(), 1u);
                EXPECT_TRUE(contains(tvtest::readText(s.value("CRSDataFile")), want[0])) << rec[3];
                EXPECT_EQ(s.value("CRSaveSheetFile"),
                          rec[3] == "105" ? "ECP7_Cell105_Ant1_LAF3_$ECP.xls" : "ECP7_Cell_Ant_LAF_$ECP.xls");
            }
        }
    }
}

TEST_F(VrqGenerate, FailuresOfTheWholeConfiguration) {
    task(50);
    {
        SCOPED_TRACE("no super-file");
        std::vector<std::string> args{VRQ_TEST_PROGRAM, "-r", "42", "-log", log(), "-qdf", dir.file("qdf")};
        const tvtest::ProgramRun r = tvtest::runProgram(args);
        const std::string text = tvtest::readText(log());
        EXPECT_EQ(r.status, 255) << text;
        EXPECT_TRUE(contains(text, "Config report generation failed: Unable to open config report super-file: \n"))
            << text;
        EXPECT_TRUE(registered().empty());
    }
    {
        SCOPED_TRACE("no -qdf");
        std::filesystem::remove(log());
        std::vector<std::string> args{VRQ_TEST_PROGRAM, "-r", "42", "-log", log(), "-sf", superFile()};
        const tvtest::ProgramRun r = tvtest::runProgram(args);
        const std::string text = tvtest::readText(log());
        EXPECT_EQ(r.status, 255) << text;
        EXPECT_TRUE(contains(text, "Reading query definition file /QueryDefScenario.xml\n")) << text;
        EXPECT_TRUE(contains(text, "Configuration failed: Query definition file undefined. Use -qdf {filename}.\n"))
            << text;
        EXPECT_TRUE(spoolFiles().empty());
    }
    {
        SCOPED_TRACE("a scenario report's message");
        std::filesystem::remove(log());
        tvtest::EnvVar fail("VRQ_TEST_FAIL", std::string("-1:message:nothing to show"));
        const tvtest::ProgramRun r = run();
        const std::string text = tvtest::readText(log());
        EXPECT_EQ(r.status, 20) << text;
        EXPECT_TRUE(contains(text, "Report failed: nothing to show\n")) << text;
        EXPECT_TRUE(records().empty());
        // The failed report's half sheet is neither left in the spool nor registered.
        EXPECT_TRUE(spoolFiles().empty());
        EXPECT_TRUE(registered().empty());
    }
}

// A task whose scenario row is gone has no report configuration: the log says so before
// the run ends with -1.
TEST_F(VrqGenerate, ATaskWithoutItsScenarioSaysWhy) {
    task(50);
    execute("DELETE FROM pm_scenario_instance");
    execute("DELETE FROM pm_scenario");
    const tvtest::ProgramRun r = run();
    const std::string text = tvtest::readText(log());
    EXPECT_EQ(r.status, 255) << text;
    EXPECT_TRUE(contains(text, "REASONTEXT:42:No report configuration for task 42\n")) << text;
    // The reason line and the log line beside it.
    const std::string line = "No report configuration for task 42\n";
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(line, first + 1), std::string::npos) << text;
    EXPECT_TRUE(contains(text, "Startup failed - exiting: -1\n")) << text;
    EXPECT_TRUE(spoolFiles().empty());
}

// The data server of the entity types down, refusing or closing every connection at once
// (it serves the instance maps too, as in the running system): each cell's name and label
// stay blank, the run ends 0 as with the names, one warning names the server as given,
// and the server is asked once however many cells.
TEST_F(VrqGenerate, AScenarioDataServerDownIsAskedOnceAndNamed) {
    task(150);
    execute("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
            " localkey) VALUES (107, 1, 3, 7, '1-7-107', 'c107'), (108, 1, 3, 7, '1-7-108', 'c108')");
    execute("INSERT INTO hrx_ent_cell (instance_id, cell_series) VALUES (107, 3), (108, 3)");
    const std::vector<std::string> cells =
        column("SELECT instance_id FROM cvn_instance_context WHERE entity_id = 3 ORDER BY instance_id");
    ASSERT_EQ(cells.size(), 4u);
    tvtest::EnvVar names("VRQ_TEST_NAMES", std::string("1"));
    tvtest::DeadPort refused;
    tvtest::PythonPeer closing(CFGREPORT_TEST_DIR "/closingpeer.py", {}, dir.file("peer.err"));
    const std::string closingPort = closing.awaitPort();
    ASSERT_FALSE(closingPort.empty()) << tvtest::readText(dir.file("peer.err"));
    for (const bool refusing : {true, false}) {
        const std::string server = (refusing ? refused.text() : closingPort) + "@127.0.0.1";
        SCOPED_TRACE(refusing ? "refused" : "closed at once");
        execute("DELETE FROM task_filename");
        for (const std::string& f : spoolFiles()) std::filesystem::remove(f);
        std::filesystem::remove(log());
        const tvtest::ProgramRun r = run({"-sds", server, "-cds", server});
        const std::string text = tvtest::readText(log());
        EXPECT_EQ(r.status, 0) << text;
        const std::string warning = "Warning: the entity type query to the scenario data server (-sds) \"" + server +
                                    "\" failed: instance names and labels are missing from the report.\n";
        EXPECT_EQ(occurrences(text, warning), 1) << text;
        std::vector<std::string> reported;
        for (const Record& rec : records()) {
            ASSERT_EQ(rec.size(), 5u);
            reported.push_back(rec[3]);
            const std::string sheet = tvtest::readText(readSteering(rec[4]).value("CRSDataFile"));
            EXPECT_TRUE(contains(sheet, "\nName\t\nLabel\t\n")) << sheet;
        }
        EXPECT_EQ(reported, cells);
        if (refusing) {
            // One refused connection for the run.
            EXPECT_EQ(occurrences(text, "ClientSocket::setup(...) connecting Connection refused"), 1) << text;
        } else {
            // Every connection of the run was accepted before the run could end; the test's
            // own connection comes after them.
            const LoopbackClient marker(std::stoi(closingPort));
            ASSERT_TRUE(marker.connected);
            const std::string markerLine = "CONN " + std::to_string(marker.localPort());
            int asked = 0;
            std::string line;
            while (!(line = closing.readLine(20)).empty() && line != markerLine) ++asked;
            EXPECT_EQ(line, markerLine);
            EXPECT_EQ(asked, 1);
        }
    }
}

// A neighbour audit over a scenario whose System has no ECP stops with its no-data message;
// the scenario name's tab, CR and LF come out as blanks, so the reason is one log line.
TEST_F(VrqGenerate, AnAuditsNoDataReasonIsOneLine) {
    execute("INSERT INTO pm_cfgtpl (id, name, category, type, entity_id) VALUES (60, 'CDMA Neighbor Audit',"
            " 'Config', 'S', NULL)");
    execute("INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
            " localkey) VALUES (2, 1, 1, NULL, '2', '2')");
    execute("UPDATE pm_scenario_instance SET entity_id = 1, instance_id = 2 WHERE scenario_id = 5");
    execute("UPDATE pm_scenario SET name = E'No\\trth\\r\\nEast' WHERE id = 5");
    task(60);
    // The audits' own query set.
    std::filesystem::copy_file(CFGAUDIT_QUERYDEFS, dir.file("qdf/QueryDefScenario.xml"),
                               std::filesystem::copy_options::overwrite_existing);
    const tvtest::ProgramRun r = run();
    const std::string text = tvtest::readText(log());
    EXPECT_EQ(r.status, 255) << text;
    const std::vector<std::string> name = column("SELECT name FROM pm_scenario WHERE id = 5");
    ASSERT_EQ(name.size(), 1u);
    std::string oneLine = name[0];
    ASSERT_NE(oneLine.find_first_of("\t\r\n"), std::string::npos);
    for (char& c : oneLine)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    // The reason as the report group reads it: the rest of the line after its key.
    const std::string key = "REASONTEXT:42:";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string reason = text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    EXPECT_EQ(reason, "No CDMA Neighbors found for Scenario " + oneLine + ".") << text;
    EXPECT_TRUE(spoolFiles().empty());
}

// Without a process manager to reach: a wait of 0 switches the dependency off (no line, no
// link, the report goes on); a template holding "1xEV" depends on ServiceNode, of which
// the scenario has no instance: the run fails before any link is made.
TEST_F(VrqGenerate, TheDependencyOffOrWithoutInstances) {
    execute("INSERT INTO pm_cfgtpl (id, name, category, type, entity_id) VALUES (51, 'Test 1xEV Sheet', 'Config',"
            " 'S', NULL)");
    execute("INSERT INTO cvn_entity (entity_id, entity_name) VALUES (4, 'ServiceNode')");
    execute("INSERT INTO cvn_entity_context (context_id, entity_id, parent_entity_id) VALUES (1, 4, 1)");
    struct Case {
        int templateId;
        std::string wait;
        int status;
        std::string line;
    };
    const std::vector<Case> cases = {
        {50, "0", 0, ""},
        {51, "3", 255,
         "Configuration failed: No object found for date-time data dependency entity: \"ServiceNode\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateId);
        execute("DELETE FROM rg_tasklist");
        task(c.templateId);
        std::filesystem::remove(log());
        // Port 1 on the loopback: nothing listens there.
        const tvtest::ProgramRun r = run({"-cvpm", "1@127.0.0.1", "-loaderWaitTime", c.wait});
        const std::string text = tvtest::readText(log());
        EXPECT_EQ(r.status, c.status) << text;
        if (c.line.empty()) {
            EXPECT_FALSE(contains(text, "storeDataDependency")) << text;
            EXPECT_EQ(records().size(), 1u);
        } else {
            EXPECT_TRUE(contains(text, "HarnexConfigEnv::storeDataDependency(): Num of ServiceNode(s) locked = 0\n"))
                << text;
            EXPECT_TRUE(contains(text, c.line)) << text;
            EXPECT_TRUE(contains(text, "REASONTEXT:42:No object found")) << text;
        }
    }
}

// Loads that never end: the checks at the start and at the deadline, then the give-up.
TEST_F(VrqGenerate, LoadsThatNeverEndGiveUp) {
    task(50);
    tvtest::FakeCvpm cvpm({"<RESPONSE Result=\"OK\" Blocked=\"1\"/>"});
    const tvtest::ProgramRun r = run({"-cvpm", cvpm.address(), "-loaderWaitTime", "3"});
    const std::string text = tvtest::readText(log());
    EXPECT_EQ(r.status, 255) << text;
    EXPECT_TRUE(contains(text, "Configuration failed: Loaders are taking too long to complete. Giving up.\n")) << text;
    std::string output;
    std::vector<double> checks;
    for (const tvtest::CvpmFrame& f : cvpm.frames(&output))
        if (contains(f.text, "BlockOnDataLoad")) checks.push_back(f.at);
    ASSERT_EQ(checks.size(), 2u) << output;
    EXPECT_GE(checks[1] - checks[0], 2.5) << output;
    EXPECT_TRUE(registered().empty());
}

// A stand-in that closes the connection during the wait.
TEST_F(VrqGenerate, TheProcessManagerGoneDuringTheWait) {
    task(50);
    tvtest::FakeCvpm cvpm({"close"});
    const tvtest::ProgramRun r = run({"-cvpm", cvpm.address(), "-loaderWaitTime", "3"});
    const std::string text = tvtest::readText(log());
    EXPECT_EQ(r.status, 255) << text;
    EXPECT_TRUE(contains(text, "Configuration failed: ")) << text;
    cvpm.frames();
}

// Two configurations of one task (in process: the task tables give a task one row, so the
// task query runs twice): both indexed in the one super-file, every file registered.
TEST_F(VrqGenerate, ATaskOfTwoConfigurationsIndexesBoth) {
    task(50);
    tvtest::useTestServer();
    DbConnectionDef def;
    def.sid(tvtest::TestDatabase::instance().name());
    def.username(tvtest::envText("DBUSER"));
    {
        LocalXMLQueryConnection server(def, "");
        HarnexConfigEnv env;
        std::vector<std::string> words{"vrq", "-r", "42", "-sf", superFile(), "-qdf", dir.file("qdf")};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(env.parseArgs(args), 1);
        {
            // The session's temporaries, as the program makes them first.
            CvXMLQuery init('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
            init.startProcedure("rg_common.initialize");
            init.endNode();
            std::unique_ptr<CvXMLElement> reply(server.executeQuery(init));
            ASSERT_TRUE(reply);
        }
        env.setQueryInterface(&server);
        env.configureContextManager();
        env.openDataManager();
        ASSERT_EQ(env.processTaskConfigQuery(), 1);
        ASSERT_EQ(env.processTaskConfigQuery(), 1);
        ASSERT_EQ(env.reportTasks().size(), 2u);
        tvtest::writeText(superFile(), "an earlier run's line\n");
        EXPECT_EQ(env.process(), 1);
    }
    RWEDBManager::tidy();
    const std::vector<Record> index = records();
    ASSERT_EQ(index.size(), 2u) << tvtest::readText(superFile());
    for (const Record& rec : index) EXPECT_EQ((Record{rec.begin(), rec.begin() + 4}),
                                              (Record{"HarnexSteeringFile", "Scenario", "42", "-1"}));
    EXPECT_NE(index[0][4], index[1][4]);
    EXPECT_EQ(spoolFiles(), registered());
    EXPECT_EQ(registered().size(), 4u);
}

TEST_F(VrqGenerate, MapConfigurationsPerInstanceOrOnce) {
    for (const int templateId : {250, 251}) {
        SCOPED_TRACE(templateId);
        execute("DELETE FROM rg_tasklist");
        execute("DELETE FROM task_filename");
        task(templateId);
        const tvtest::ProgramRun r = run();
        EXPECT_EQ(r.status, 0) << tvtest::readText(log());
        std::vector<std::string> ids;
        for (const Record& rec : records()) {
            ASSERT_EQ(rec.size(), 5u);
            EXPECT_EQ(rec[1], "Map");
            ids.push_back(rec[3]);
        }
        if (templateId == 250) {
            EXPECT_EQ(ids, (std::vector<std::string>{"105", "106"}));
        } else {
            EXPECT_EQ(ids, column("SELECT entity_id FROM pm_cfgtpl WHERE id = 251"));
        }
    }
}

// Without CV_NO_QUOTA a quota of 0 Mb refuses the task's files.
TEST_F(VrqGenerate, AQuotaOfNothing) {
    task(50);
    execute("UPDATE pm_user SET maxusagemb = 0 WHERE id = 7");
    tvtest::EnvVar checked("CV_NO_QUOTA", std::optional<std::string>());
    const tvtest::ProgramRun r = run();
    const std::string text = tvtest::readText(log());
    EXPECT_EQ(r.status, 255) << text;
    EXPECT_TRUE(contains(text, "Report file(s) would exceed user's usage quota of: ")) << text;
}

// A terminate signal while a report runs: 20, and no file of the task registered.
TEST_F(VrqGenerate, ATerminateSignalDuringAReport) {
    task(150);
    tvtest::EnvVar hold("VRQ_TEST_HOLD", "105:" + dir.file("never"));
    tvtest::Child child(command());
    ASSERT_TRUE(tvtest::eventually([&] { return spoolFiles().size() >= 1; }, 60000));
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    std::string output;
    EXPECT_EQ(child.finish(60, &output), 20) << output;
    EXPECT_TRUE(registered().empty());
    EXPECT_TRUE(contains(tvtest::readText(log()), "REASONTEXT:42:Report was killed\n"));
    // Nothing of the killed task stays in the spool: no half sheet, no super-file.
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_FALSE(std::filesystem::exists(superFile()));
}


// The database session ended while the second instance's report runs: the whole
// configuration fails, every file of the task is removed, and the run ends with 255.
TEST_F(VrqGenerate, TheDatabaseSessionEndedDuringTheSecondInstance) {
    task(150);
    tvtest::EnvVar hold("VRQ_TEST_HOLD", "106:" + dir.file("go"));
    tvtest::Child child(command());
    // 105's sheet and steering file, then 106's sheet.
    ASSERT_TRUE(tvtest::eventually([&] { return spoolFiles().size() >= 3; }, 60000));
    const std::vector<std::string> ended =
        column("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
               " AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
    EXPECT_EQ(ended, std::vector<std::string>{"t"});
    dir.write("go", "");
    std::string output;
    const int status = child.finish(60, &output);
    const std::string text = tvtest::readText(log());
    EXPECT_EQ(status, 255) << text;
    EXPECT_TRUE(contains(text, "Config report generation failed: ")) << text;
    EXPECT_TRUE(spoolFiles().empty());
    EXPECT_TRUE(registered().empty());
}

// scripts/vrqrun as the report group starts it, over a vrq found on PATH with its query
// set installed beside it: the process manager and the query definitions come from it.
TEST_F(VrqGenerate, TheStartScriptPassesTheInstallationsOptions) {
    task(50);
    std::filesystem::create_directories(dir.file("install/bin"));
    std::filesystem::create_directory_symlink(dir.file("qdf"), dir.file("install/share"));
    std::filesystem::create_symlink(VRQ_TEST_PROGRAM, dir.file("install/bin/vrq"));
    tvtest::FakeCvpm cvpm;
    tvtest::EnvVar path("PATH", dir.file("install/bin") + ":" + tvtest::envText("PATH").data());
    tvtest::EnvVar fx("FX_DS_PORT", std::string("1"));
    tvtest::EnvVar pm("PM_PORT", cvpm.port());
    const std::string script = std::string(tvtest::envText("TELVORA_SOURCE_DIR").data()) + "/scripts/vrqrun";
    const tvtest::ProgramRun r = tvtest::runProgram(
        {script, "-r", "42", "-rds", "x", "-tt", "0", "-sf", superFile(), "-log", log(), "-loaderWaitTime", "3"});
    const std::string text = tvtest::readText(log());
    EXPECT_EQ(r.status, 0) << text << r.err;
    EXPECT_TRUE(contains(text, "Reading query definition file " + dir.file("install/bin") + "/../share/QueryDefScenario.xml"))
        << text;
    EXPECT_EQ(records().size(), 1u);
    std::string output;
    const std::vector<tvtest::CvpmFrame> frames = cvpm.frames(&output);
    ASSERT_FALSE(frames.empty()) << output;
    EXPECT_TRUE(contains(frames.back().text, "clearDataDepend")) << output;
}

}  // namespace
