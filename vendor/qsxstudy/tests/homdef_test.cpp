// The HOM study: its mask and command programs byte for byte, the feature check per mode,
// its row read from the private cluster, and its start, stop and retrieval on the stand-in
// operations host with the processor set up in-process: the start text the host received,
// the status lines, the stored and deleted stop command, the data file in the spool folder,
// the current-study stop with startonfail, and values that would leave the quoted program.
#include "qsxstudy/homdef.h"

#include <dirent.h>

#include <fstream>
#include <functional>

#include "kitext/tokenizer.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/plmdef.h"
#include "qsxstudy/rfctdef.h"
#include "qsxstudy/statusline.h"
#include "testing/program.h"
#include "testing/thrown.h"
#include "qsxstudy/qsxlogstudy.h"
#include "studyfixture.h"

using namespace studytest;

namespace {

// The 24 row fields: task, job, name, scenario, data file, duration, create files, mode,
// the eleven types (toamps fromamps totdmaamps totdma semisoft hard tocdmaamps
// semisoftprimary softprimary softadd softdrop), path, collectdata, startonfail, the
// current study's data file and path.
std::unique_ptr<HOMDef> definition(KeptLog& log, int mode, const std::string& types, const std::string& tail = "/p|0|0||") {
    auto def = std::make_unique<HOMDef>("17", log);
    std::string row = "17|42|Hom A|5|hm17.dat|0|0|" + std::to_string(mode);
    for (char c : types) row += std::string("|") + c;
    row += "|" + tail;
    CvStringTokenizer tokens(row.c_str(), '|', 0, '\x7f');
    def->addHOMDef("17", tokens);
    return def;
}

const std::string kFiveTypes = "11111000000";

// ECP keys that would end the single-quoted program or run a command on the host.
const char* const kHostileKeys[] = {"1-7'", "1-7$(touch p)", "1-7`touch p`", "1-7;touch p", "1-7\ntouch p",
                                    "1-7 x"};

// An SQL string literal.
std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}  // toamps, fromamps, totdmaamps, totdma, semisoft

std::string echoHead(bool newline) {
    return std::string("echo \"") + (newline ? "\\n" : "") + "`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 17";
}

std::string program(const std::string& command, bool newline, const std::string& phrase, const std::string& end) {
    return "'if " + command + "then status=0;\nelse status=1;\nfi; \n" + echoHead(newline) + phrase +
           "1-7: \\c\";echo $status;\nexit $status;'" + end;
}

}  // namespace

TEST(HOMCommands, MaskAndProgramsByMode) {
    KeptLog log;
    ECP ecp("1-7");
    // The mask from the selected types: semisoft is 1024 although its column is fifth.
    const struct {
        std::string types;
        int mask;
    } masks[] = {{kFiveTypes, 1039}, {"00001100000", 1040}, {"00000011111", 1008 - 16}, {"11111111111", 2047},
                 {"00000000000", 0}};
    for (const auto& m : masks) EXPECT_EQ(definition(log, 0, m.types)->handoffTypeMask(), m.mask) << m.types;
    EXPECT_EQ(HOMDef::FAF430, 1008);
    EXPECT_EQ(HOMDef::NOFAFS, 1039);
    // Outside mode 0 the mask stays 0.
    EXPECT_EQ(definition(log, 1, "11111111111")->handoffTypeMask(), 0);

    const struct {
        int mode;
        std::string line;
    } starts[] = {{0, "/omp/bin/PFhostaton -t 0 -s 1039 \n"},
                  {1, "/omp/bin/PFhostaton -t 0 -w TDMA \n"},
                  {2, "/omp/bin/PFhostaton -t 0 -w CDMA\n"},
                  {-1, "/omp/bin/PFhostaton -t 0 -w CDMA\n"}};
    for (const auto& s : starts) {
        auto def = definition(log, s.mode, kFiveTypes);
        RWEString script, command;
        def->startScript(&ecp, script, command);
        EXPECT_EQ(str(command), s.line) << s.mode;
        EXPECT_EQ(str(script), program(s.line, true, " - Return status for ECP ", "  \n")) << s.mode;
    }

    auto def = definition(log, 0, kFiveTypes, "/p|1|1|cur_$ID_$USER.dat|/cur/$ID");
    def->currentStudyFileSubstitutions();
    EXPECT_EQ(str(def->curstddatafile()), "cur_17_Telvora.dat");
    EXPECT_EQ(str(def->curstdpath()), "/cur/$ID");
    EXPECT_EQ(str(def->stopScriptPlain()), "/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o hm17.dat");
    RWEString script, command;
    def->stopScript(&ecp, script);
    EXPECT_EQ(str(script), program("/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o hm17.dat\n", true,
                                   " - Return stop status for ECP ", " \n"));
    def->currentStudyStopScript(&ecp, script, command);
    EXPECT_EQ(str(command), "/omp/bin/PFhodisp -s -f -D /cur/$ID -o cur_17_Telvora.dat\n");
    EXPECT_EQ(str(script), program(str(command), false, " - Return current study stop script status for ECP ", " \n"));
}

// Every builder of a program that ends in the status line refuses such a key: the study kinds
// share the one status echo, which checks what it is given.
TEST(StatusLines, NoProgramIsBuiltAroundAKeyThatWouldLeaveIt) {
    KeptLog log;
    auto hom = definition(log, 0, kFiveTypes, "/p|1|1|cur.dat|/cur");
    RFCTDef rfct("17", log);
    for (const char* key : kHostileKeys) {
        SCOPED_TRACE(key);
        ECP ecp(key);
        const std::string refusal = std::string("Invalid value for fullkey: ") + key;
        RWEString script, command;
        const std::vector<std::pair<const char*, std::function<void()>>> builders = {
            {"HOM start", [&] { hom->startScript(&ecp, script, command); }},
            {"HOM stop", [&] { hom->stopScript(&ecp, script); }},
            {"HOM current study stop", [&] { hom->currentStudyStopScript(&ecp, script, command); }},
            {"RFCT start", [&] { rfct.startScript(&ecp, script, command); }},
            {"RFCT stop", [&] { rfct.stopScript(&ecp, script); }},
            {"RFCT dump", [&] { rfct.dumpScript(&ecp, script, command); }},
            {"PLM start", [&] { PLMDef::startFrame("17", key, "true;\n"); }},
            {"PLM stop", [&] { PLMDef::stopFrame("17", key, "true;\n"); }},
            {"VCSA and every other", [&] { qsxstatus::statusEcho("17", " - Return status for ECP ", key, false); }},
        };
        for (const auto& [name, build] : builders) {
            script = command = RWEString();
            EXPECT_EQ(tvtest::messageOf(build), refusal) << name;
            EXPECT_EQ(str(script), "") << name;
        }
    }
    // A plain key passes through unchanged.
    EXPECT_EQ(str(qsxstatus::statusEcho("17", " - Return status for ECP ", "1-7.a_b", true)),
              "echo \"\\n`date \\\"+%Y/%m/%d %H:%M:%S:\\\"` TASK 17 - Return status for ECP 1-7.a_b: \\c\";echo $status;\n");
}

TEST(HOMCommands, TheFeatureCheckPerMode) {
    const std::string matrix = "CDMA Handoff Matrix";
    const std::string heat = "Handoff Matrix Enhancement for All Current Technologies (HEAT)";
    const struct {
        int mode;
        std::string types;
        int f430, f559;
        bool ok;
        std::string entry;  // the text after the time stamp, empty when nothing is written
    } cases[] = {
        {0, kFiveTypes, 0, 0, true, ""},
        {0, "00001100000", 0, 1, false, "P: For CDMA HOM studies, the " + matrix + " Feature must be active.\n"},
        {0, "00001100000", 1, 0, true, ""},
        {1, kFiveTypes, 1, 0, false, "P: For HEAT TDMA HOM studies, the " + heat + " Feature must be active.\n"},
        {1, kFiveTypes, 0, 1, true, ""},
        {2, kFiveTypes, 0, 0, false,
         "P: For HEAT CDMA HOM studies, two features must be active.\n" + matrix + " Feature is not active.\n" + heat +
             " Feature is not active.\n"},
        {3, kFiveTypes, 1, 0, false,
         "P: For HEAT CDMA HOM studies, two features must be active.\n" + heat + " Feature is not active.\n"},
        {2, kFiveTypes, 1, 1, true, ""},
        {-3, "11111111111", 0, 0, true, ""},
    };
    for (const auto& c : cases) {
        KeptLog log;
        auto def = definition(log, c.mode, c.types);
        ECP ecp("1-7");
        ecp.f430(c.f430);
        ecp.f559(c.f559);
        QSXLogStudy writer;
        EXPECT_EQ(def->fafCheck("P", &ecp, writer), c.ok) << c.mode << " " << c.types;
        // One entry: "YYYY-MM-DD HH:MM:SS: " and the text.
        EXPECT_EQ(log.kept.size() > 21 ? log.kept.substr(21) : log.kept, c.entry) << c.mode << " " << c.types;
    }
}

class HOMStudy : public StudyFixture {
  protected:
    void SetUp() override {
        StudyFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql :
             {"INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES (107, 'omp1', 'ssh')",
              "INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (17, 42, 917)",
              "INSERT INTO qsx_study (id) VALUES (917)",
              "INSERT INTO qsx_tasklist (id, studytype, studyname, scenarioid, duration, createfiles) VALUES"
              " (17, 'HOM Study', 'Hom A', 5, 0, 'N')",
              "INSERT INTO qsx_homstudy (id, datafile, hommode, toamps, fromamps, totdmaamps, totdma, semisoft,"
              " path, collectdata, startonfail, curstddatafile, curstdpath) VALUES"
              " (917, 'hm$ID.dat', 0, 'Y', 'Y', 'Y', 'Y', 'Y', '/data/hom', 'N', 'N', NULL, NULL)"}) {
            execute(sql);
        }
        // PFhodisp writes its -o file into its -D folder; with -s (the current study) it
        // exits with the number in $ROOT/cur.status.
        host->addProgram("PFhostaton", "exit 0");
        host->addProgram("PFhodisp",
                         "prev=; cur=0; for a; do [ \"$a\" = -s ] && cur=1; [ \"$prev\" = -D ] && d=$a;"
                         " [ \"$prev\" = -o ] && o=$a; prev=$a; done;"
                         " if [ $cur = 1 ]; then exit $(cat \"$ROOT/cur.status\" 2>/dev/null || echo 0); fi;"
                         " mkdir -p \"$d\" && echo hom > \"$d/$o\"");
        task = std::make_unique<QSXTask>(17, "HOM Study", 917, dir.file("logs").c_str(), dir.file("spool").c_str(), 0,
                                         0);
    }
    void TearDown() override {
        study.reset();
        task.reset();
        StudyFixture::TearDown();
    }
    HOMDef& configured() {
        study.reset();
        log.kept.clear();
        study = std::make_unique<HOMDef>("17", log);
        EXPECT_EQ(study->configure(query.get(), 17, log), 0);
        return *study;
    }
    std::vector<std::string> spoolFiles() {
        std::vector<std::string> out;
        DIR* d = ::opendir(dir.file("spool").c_str());
        if (!d) return out;
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir.file("spool") + "/" + e->d_name);
        ::closedir(d);
        return out;
    }
    std::unique_ptr<QSXTask> task;
    std::unique_ptr<HOMDef> study;
};

TEST_F(HOMStudy, TheRowIsReadAsSQLReadsIt) {
    execute("UPDATE qsx_homstudy SET hommode = 0, hard = 'Y', collectdata = 'Y', startonfail = 'Y',"
            " curstddatafile = 'cur_$ID.dat', curstdpath = '/cur/$ID' WHERE id = 917");
    const std::vector<std::string> reference =
        rows("SELECT concat_ws('|', t.studyname, t.scenarioid, replace(h.datafile, '$ID', '17'), t.duration,"
             " h.path, replace(h.curstddatafile, '$ID', '17'), h.curstdpath) FROM qsx_homstudy h"
             " JOIN active_task a ON a.sched_task_fk = h.id JOIN qsx_tasklist t ON t.id = a.task_id"
             " WHERE a.task_id = 17");
    ASSERT_EQ(reference.size(), 1u);
    HOMDef& def = configured();
    EXPECT_EQ(str(def.name() + "|" + def.scenarioId() + "|" + def.dataFile() + "|") + std::to_string(def.duration()) +
                  "|" + str(def.studyPath() + "|" + def.curstddatafile() + "|" + def.curstdpath()),
              reference[0]);
    EXPECT_EQ(def.handoffTypeMask(), 1039 + 16);
    EXPECT_EQ(def.collectdata(), 1);
    EXPECT_EQ(def.startonfail(), 1);
    EXPECT_EQ(str(def.type()), "hom");

    // No row: the initial values.
    auto none = std::make_unique<HOMDef>("18", log);
    EXPECT_EQ(none->configure(query.get(), 18, log), 0);
    EXPECT_EQ(none->handoffTypeMask(), 0);
    EXPECT_EQ(none->duration(), 0);
    EXPECT_EQ(str(none->curstdpath()), "");
}

TEST_F(HOMStudy, StartStopAndRetrieveOnTheHost) {
    HOMDef& def = configured();
    EXPECT_EQ(str(def.dataFile()), "hm17.dat");
    EXPECT_EQ(def.run(task.get(), proc.get()), 0) << log.kept;
    // The host got the start program; the status line came back into the log.
    const std::vector<std::string> commands = host->remoteCommands();
    ASSERT_FALSE(commands.empty());
    const std::string& start = commands.back();
    EXPECT_EQ(start.find("if /omp/bin/PFhostaton -t 0 -s 1039 \nthen status=0;\n"), 0u) << start;
    EXPECT_TRUE(start.size() >= 13 && start.compare(start.size() - 13, 13, "exit $status;") == 0) << start;
    EXPECT_EQ(host->programCalls("PFhostaton"), (std::vector<std::string>{"-t 0 -s 1039"}));
    EXPECT_TRUE(holds(logText(), " TASK 17 - Return status for ECP 1-7: 0")) << logText();
    EXPECT_TRUE(holds(log.kept, "Task 17, ECP 1-7: Executing start command:\n\n/omp/bin/PFhostaton -t 0 -s 1039 \n"))
        << log.kept;
    EXPECT_EQ(rows("SELECT concat_ws('|', instance_id, omp_hostname, command, study_type) FROM qsx_stopcommands"
                   " WHERE task_id = 17"),
              (std::vector<std::string>{"107|omp1|/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o hm17.dat|hom"}));
    EXPECT_TRUE(manager->frames(1, 1).empty());

    EXPECT_EQ(def.stop(task.get(), proc.get()), 1) << log.kept;
    EXPECT_TRUE(holds(host->remoteCommands().back(), "/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o hm17.dat\n"));
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(def.retrieve(task.get(), proc.get()), 1) << log.kept;
    const std::vector<std::string> frames = manager->frames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], "17|4|Study done TASK 17: Created steering file " + str(task->steeringFile()));
    // The spool folder holds the host's data file (and the .sfg and steering files).
    bool found = false;
    for (const std::string& f : spoolFiles()) found = found || tvtest::readText(f) == "hom\n";
    EXPECT_TRUE(found);
}

TEST_F(HOMStudy, AStudyThatNeedsAMissingFeatureStartsNothing) {
    execute("UPDATE qsx_homstudy SET semisoft = 'Y', hard = 'Y' WHERE id = 917");
    HOMDef& def = configured();
    EXPECT_NE(def.run(task.get(), proc.get()), 0);
    EXPECT_TRUE(holds(log.kept, "Task 17, ECP 1-7: For CDMA HOM studies, the CDMA Handoff Matrix Feature must be "
                                "active.\n"))
        << log.kept;
    EXPECT_EQ(host->programCalls("PFhostaton").size(), 0u);
    EXPECT_EQ(manager->frames(1),
              (std::vector<std::string>{"17|5|Task 17: HOM study start failed on all ECP's in the scenario."}));
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
    // The stop runs nothing and still deletes the task's rows.
    EXPECT_EQ(def.stop(task.get(), proc.get()), 0);
}

TEST_F(HOMStudy, TheCurrentStudyStop) {
    execute("UPDATE qsx_homstudy SET collectdata = 'Y', startonfail = 'Y', curstddatafile = 'cur_$ID.dat',"
            " curstdpath = '/omp-data/cur' WHERE id = 917");
    // A failing current-study stop with startonfail: no start.
    std::ofstream(host->root() + "/cur.status") << "1";
    HOMDef& def = configured();
    EXPECT_NE(def.run(task.get(), proc.get()), 0);
    EXPECT_EQ(host->programCalls("PFhodisp"),
              (std::vector<std::string>{"-s -f -D " + host->root() + "/omp-data/cur -o cur_17.dat"}));
    EXPECT_EQ(host->programCalls("PFhostaton").size(), 0u);
    EXPECT_TRUE(holds(log.kept, "Current study stop command failed\n")) << log.kept;
    EXPECT_TRUE(holds(log.kept, "Task 17, ECP 1-7: HOM current study stop command failed.\nHOM study will not be "
                                "started for this ECP.\n"))
        << log.kept;
    EXPECT_EQ(manager->frames(1),
              (std::vector<std::string>{"17|5|Task 17: HOM study start failed on all ECP's in the scenario."}));

    // Without startonfail the study starts all the same.
    execute("UPDATE qsx_homstudy SET startonfail = 'N' WHERE id = 917");
    host->clearRecords();
    HOMDef& again = configured();
    EXPECT_EQ(again.run(task.get(), proc.get()), 0) << log.kept;
    EXPECT_EQ(host->programCalls("PFhostaton"), (std::vector<std::string>{"-t 0 -s 1039"}));
    EXPECT_TRUE(holds(log.kept, "Current study stop command failed\n")) << log.kept;
}

// An ECP whose key could leave the program is refused before its host is asked anything;
// another ECP of the study still starts.
TEST_F(HOMStudy, AnECPKeyThatWouldLeaveTheProgramReachesNoHost) {
    execute("UPDATE qsx_homstudy SET collectdata = 'Y', curstddatafile = 'c.dat', curstdpath = '/omp-data/cur'"
            " WHERE id = 917");
    for (const char* key : kHostileKeys) {
        SCOPED_TRACE(key);
        execute("UPDATE cvn_instance_context SET fullkey = " + literal(key) + " WHERE instance_id = 107");
        host->clearRecords();
        HOMDef& def = configured();
        EXPECT_NE(def.run(task.get(), proc.get()), 0);
        EXPECT_EQ(manager->frames(2),
                  (std::vector<std::string>{
                      std::string("17|1002|Task 17, ECP ") + key + ": Invalid value for fullkey: " + key,
                      "17|5|ERROR: Task 17 - there are no ECP's with a configured OMP host name in the scenario."}));
        EXPECT_TRUE(host->remoteCommands().empty());
        EXPECT_TRUE(host->calls("ssh").empty());
        EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
        struct stat st {};
        EXPECT_NE(::stat((host->root() + "/p").c_str(), &st), 0);
    }
}

// The host stops answering after the start: its stop fails at the connect time-out with
// the result at once (the program ended, no status line can come), and the host's stop
// command stays for the administrative study.
TEST_F(HOMStudy, AStopThatFailsKeepsTheHostsStopCommand) {
    tvtest::EnvVar connect("CV_QSX_CONNECT_TIMEOUT", "2");
    QSXConnection::readEnvironment();
    HOMDef& def = configured();
    ASSERT_EQ(def.run(task.get(), proc.get()), 0) << log.kept;
    host->stall();
    EXPECT_EQ(def.stop(task.get(), proc.get()), 0) << log.kept;
    host->resume();
    EXPECT_TRUE(holds(log.kept, "TASK 17, ECP 1-7 HOM stop/data collection command failed.\n")) << log.kept;
    EXPECT_TRUE(holds(log.kept, "TASK 17: Kept the stop commands of omp1 for the administrative study.\n")) << log.kept;
    EXPECT_FALSE(holds(log.kept, "Deleted stop commands.")) << log.kept;
    EXPECT_EQ(rows("SELECT concat_ws('|', instance_id, omp_hostname, command) FROM qsx_stopcommands WHERE task_id = 17"),
              (std::vector<std::string>{"107|omp1|/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o hm17.dat"}));
    EXPECT_TRUE(host->programCalls("PFhodisp").empty());
}

TEST_F(HOMStudy, ValuesThatWouldLeaveTheProgramStartNothing) {
    const struct {
        const char* set;
        std::string frame;
    } cases[] = {
        {"collectdata = 'Y', curstddatafile = 'c.dat', curstdpath = '/x'' ; touch p ; : '''",
         "17|5|Task 17: Invalid value for curstdpath: /x' ; touch p ; : '"},
        {"collectdata = 'Y', curstddatafile = 'a''b', curstdpath = '/x'",
         "17|5|Task 17: Invalid value for curstddatafile: a'b"},
        {"datafile = 'h;touch p'", "17|5|Task 17: Invalid value for datafile: h;touch p"},
    };
    for (const auto& c : cases) {
        execute(std::string("UPDATE qsx_homstudy SET ") + c.set + " WHERE id = 917");
        HOMDef& def = configured();
        EXPECT_EQ(def.run(task.get(), proc.get()), 1) << c.set;
        EXPECT_EQ(manager->frames(1), (std::vector<std::string>{c.frame})) << c.set;
        EXPECT_TRUE(host->remoteCommands().empty()) << c.set;
        struct stat st {};
        EXPECT_NE(::stat((host->root() + "/p").c_str(), &st), 0);
        EXPECT_NE(::stat("p", &st), 0);
        execute("UPDATE qsx_homstudy SET collectdata = 'N', datafile = 'hm$ID.dat' WHERE id = 917");
    }
    // Nothing uses the current-study values without collectdata.
    execute("UPDATE qsx_homstudy SET curstdpath = '/x'' ; touch p ; : ''' WHERE id = 917");
    EXPECT_EQ(configured().run(task.get(), proc.get()), 0) << log.kept;
}
