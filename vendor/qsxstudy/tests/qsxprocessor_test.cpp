// The study program's processor set up inside the test: its link on one end of a socket
// pair (the test plays the task manager on the other), its direct connection on the test
// database and its data server on the stand-in; the tasks, their definitions (a recording
// definition registered under every category), the option table, the preamble and the
// terminate requests.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <climits>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dbext/localxmlquery.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "qsxstudy/qsxdef.h"
#include "qsxstudy/qsxprocessor.h"
#include "qsxstudy/qsxtask.h"
#include "sysutil/args.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testsupport/standintest.h"

namespace {

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Command lines as Args read them (the first word is the program's).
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

// What one task's definition does, and what was asked of it.
struct Behaviour {
    int runResult = 0;
    int duration = 0;
    int retrieveDelay = 0;
    int stopCommand = 0;
    bool stopRaises = false;
    int stops = 0;
    int deletes = 0;
    int userStops = 0;
    int retrieves = 0;
    int updatedTo = -1;
};
std::map<int, Behaviour>& behaviours() {
    static std::map<int, Behaviour> table;
    return table;
}

class RecordingDef : public BaseQSXDef {
  public:
    RecordingDef(const RWEString& id, LogUser& log) : BaseQSXDef(id, log), _b(behaviours()[taskIdNumber()]) {
        _duration = _b.duration;
        _retrieveDelay = _b.retrieveDelay;
    }
    int run(QSXTask* task, QSXProcessor*) override {
        task->startProcessClock();
        return _b.runResult;
    }
    int stop(QSXTask*, QSXProcessor*) override {
        ++_b.stops;
        if (_b.stopRaises) throw CvException(("stop of " + Id() + " failed").data());
        return 1;
    }
    int retrieve(QSXTask*, QSXProcessor*) override {
        ++_b.retrieves;
        return 1;
    }
    int deleteStopCommands(int, QSXProcessor*) override {
        ++_b.deletes;
        return 1;
    }
    int userStop(QSXTask*, QSXProcessor*) override {
        ++_b.userStops;
        return 1;
    }
    void updateDuration(int seconds) override { _b.updatedTo = seconds; }
    int isStopCommand(QSXProcessor&) override { return _b.stopCommand; }
    RWEString type() const override { return "recording"; }

  private:
    Behaviour& _b;
};

void registerRecordingDefs() {
    for (const char* category : QSXTask::kCategories)
        QSXTask::registerQSXDef(category,
                                [](const RWEString& id, LogUser& log) { return new RecordingDef(id, log); });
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

// --- without a database ------------------------------------------------------------------

TEST(QsxOptions, TheOptionTable) {
    const struct Case {
        std::vector<std::string> words;
        int accepted;
        int jobId, scheduleId, fxPort, cvpmPort, dsTimeout;
    } cases[] = {
        {{}, 1, -1, -1, -1, -1, 60000},
        {{"-jobId", "42", "-scheduleId", "3", "-fxPort", "7001", "-cvpmPort", "7002", "-dsTimeout", "30"},
         1, 42, 3, 7001, 7002, 30000},
        {{"-dsTimeout", "0"}, 1, -1, -1, -1, -1, 1000},
        // A negative number after an option that takes a value is that value.
        {{"-dsTimeout", "-5"}, 1, -1, -1, -1, -1, 1000},
        {{"-dsTimeout", "-5", "-jobId", "-7"}, 1, -7, -1, -1, -1, 1000},
        // Two dashes stay the command line's form of a leading dash.
        {{"-dsTimeout", "--5"}, 1, -1, -1, -1, -1, 1000},
        {{"-dsTimeout", "1"}, 1, -1, -1, -1, -1, 1000},
        // Seconds whose milliseconds pass int stay at the largest time-out.
        {{"-dsTimeout", "3000000"}, 1, -1, -1, -1, -1, INT_MAX},
        {{"-jobId", "5", "-jobId", "6"}, 1, 6, -1, -1, -1, 60000},
        {{"-cvpmPort", "0"}, 1, -1, -1, -1, 0, 60000},
        // atoi's reading: leading digits, or 0 without any.
        {{"-jobId", "12abc", "-fxPort", "port"}, 1, 12, -1, 0, -1, 60000},
        {{"-jobId", "--2147483648"}, 1, INT_MIN, -1, -1, -1, 60000},
        {{"-jobId", "-2147483648"}, 1, INT_MIN, -1, -1, -1, 60000},
        // Only a number: another option after one that takes a value stays an option.
        {{"-jobId", "-fxport"}, 0, -1, -1, -1, -1, 60000},
        // Beyond int: refused, as an unrecognised value.
        {{"-jobId", "2147483648"}, 0, -1, -1, -1, -1, 60000},
        {{"-dsTimeout", "99999999999"}, 0, -1, -1, -1, -1, 60000},
        // Exact names only.
        {{"-fxport", "1"}, 0, -1, -1, -1, -1, 60000},
        {{"-JobId", "1"}, 0, -1, -1, -1, -1, 60000},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        QSXProcessor proc(nullptr);
        CommandLine command(c.words);
        QSXProcessor::joinNegativeValues(command.args());
        EXPECT_EQ(proc.parseArgs(command.args()), c.accepted);
        EXPECT_EQ(proc.currentExitStatus(), c.accepted ? 0 : -1);
        if (!c.accepted) continue;
        EXPECT_EQ(proc.jobId(), c.jobId);
        EXPECT_EQ(proc.scheduleId(), c.scheduleId);
        EXPECT_EQ(proc.fxPort(), c.fxPort);
        EXPECT_EQ(proc.cvpmPort(), c.cvpmPort);
        EXPECT_EQ(proc.dsTimeout(), c.dsTimeout);
    }
}

TEST(QsxOptions, ThePreambleGrowsWithTheJobId) {
    const struct Case {
        int job;
        const char* field;
    } cases[] = {{42, "qsx: [job    42] "}, {-1, "qsx: [job    -1] "}, {99999, "qsx: [job 99999] "},
                 {1234567, "qsx: [job 1234567] "}};
    const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: ");
    for (const Case& c : cases) {
        QSXProcessor proc(nullptr);
        proc.setJobId(c.job);
        const std::string text = proc.preamble().data();
        EXPECT_EQ(text.substr(0, std::strlen(c.field)), c.field);
        EXPECT_TRUE(std::regex_match(text.substr(std::strlen(c.field)), stamp)) << text;
    }
}

TEST(QsxRequests, SplitAtBarsAndLineEnds) {
    const struct Case {
        const char* message;
        int taskId, code;
        const char* text;
    } cases[] = {
        {"12|3|Stop please", 12, 3, "Stop please"},
        {"12|3|cut|here", 12, 3, "cut"},
        {"12|3|first line\nsecond", 12, 3, "first line"},
        {"12\n3\nx", 12, 3, "x"},
        {"12|3", 12, 3, ""},
        {"12|3|", 12, 3, ""},
        {"12", 12, 0, ""},
        {"", 0, 0, ""},
        {"|3|no id", 0, 3, "no id"},
        {"abc|3|x", 0, 3, "x"},
        {" 7|3|blank", 7, 3, "blank"},
        {"99999999999|3|x", INT_MAX, 3, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QSXRequest r = QSXRequest::parse(c.message);
        EXPECT_EQ(r.taskId, c.taskId);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(std::string(r.text.data()), c.text);
    }
}

TEST(QsxTasks, ProcessDurationRoundsHalfAwayFromZero) {
    const struct Case {
        double seconds;
        int rounded;
    } cases[] = {{0, 0},          {89.5, 90},  {89.49, 89},          {0.5, 1},       {-0.5, -1},
                 {-0.49, 0},      {-2.5, -3},  {3e12, INT_MAX},      {-3e12, INT_MIN}};
    for (const Case& c : cases) EXPECT_EQ(QSXTask::roundSeconds(c.seconds), c.rounded) << c.seconds;
    const tvtest::ScratchDir dir;
    QSXTask idle(1, "PLM Study", 0, dir.str(), dir.str(), 80, 82800);
    EXPECT_EQ(idle.processDuration(), 0);
}

TEST(QsxTasks, FileNames) {
    const tvtest::ScratchDir dir;
    QSXTask a(7, "PLM Study", 907, "", dir.str(), 80, 82800);
    QSXTask b(8, "PLM Study", 908, dir.file("logs"), dir.str(), 80, 82800);
    // The log directory is followed directly by "/qsx-"; an empty one leaves the root.
    EXPECT_EQ(std::string(a.logFile().data()), "/qsx-7.log");
    EXPECT_EQ(std::string(b.logFile().data()), dir.file("logs") + "/qsx-8.log");
    EXPECT_NE(a.steeringFile(), b.steeringFile());
    for (const QSXTask* t : {&a, &b}) {
        const std::string name = t->steeringFile().data();
        EXPECT_EQ(name.rfind(dir.str() + "/QSX", 0), 0u) << name;
        // Created at once, readable by the program alone until a definition writes it.
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // No spool directory: no steering file and no log file.
    QSXTask lost(9, "PLM Study", 0, dir.file("logs"), dir.file("missing"), 80, 82800);
    EXPECT_TRUE(lost.steeringFile().isNull());
    EXPECT_TRUE(lost.logFile().isNull());
}

TEST(QsxTasks, CategoriesAreComparedExactly) {
    registerRecordingDefs();
    const tvtest::ScratchDir dir;
    for (const char* category : QSXTask::kCategories) {
        QSXTask t(3, category, 0, dir.str(), dir.str(), 80, 82800);
        KeptLog log;
        EXPECT_EQ(t.configureQSXDef(nullptr, 3, log), 0) << category;
        ASSERT_NE(t.qsxDef(), nullptr) << category;
        EXPECT_EQ(std::string(t.qsxDef()->Id().data()), "3");
        EXPECT_EQ(log.kept, "");
    }
    for (const char* category : {"hom study", "PLM Study ", "ADMIN\n", "", "Bogus"}) {
        SCOPED_TRACE(category);
        QSXTask t(9, category, 0, dir.str(), dir.str(), 80, 82800);
        KeptLog log;
        try {
            t.getQSXDef("9", log);
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), "Invalid category name requested for QSX task id: 9");
        }
        EXPECT_EQ(log.kept, std::string("Invalid category name requested for QSX task id: 9\n") + category + "\n");
        EXPECT_EQ(t.qsxDef(), nullptr);
    }
    // A category whose definition this build lacks is refused with its own text.
    QSXTask::registerQSXDef("VCSA Study", nullptr);
    QSXTask vcsa(4, "VCSA Study", 0, dir.str(), dir.str(), 80, 82800);
    KeptLog log;
    EXPECT_THROW(vcsa.getQSXDef("4", log), CvException);
    EXPECT_TRUE(holds(log.kept, "No study definition available for QSX task id: 4\nVCSA Study\n")) << log.kept;
    EXPECT_FALSE(QSXTask::registerQSXDef("Bogus", nullptr));
    registerRecordingDefs();
}

// A definition that keeps every base behaviour.
class PlainDef : public BaseQSXDef {
  public:
    using BaseQSXDef::BaseQSXDef;
    RWEString type() const override { return "plain"; }
    void delay(int minutes) { _retrieveDelay = minutes; }
};

TEST(QsxDefinitions, TheBaseBehaviours) {
    KeptLog log;
    PlainDef def("17", log);
    EXPECT_EQ(std::string(def.Id().data()), "17");
    EXPECT_EQ(def.taskIdNumber(), 17);
    EXPECT_EQ(std::string(def.scenarioId().data()), "-1");
    EXPECT_EQ(std::string(def.startScriptName().data()), "startQSX-17");
    EXPECT_EQ(std::string(def.stopScriptName().data()), "stopQSX-17");
    EXPECT_EQ(def.duration(), 0);
    EXPECT_EQ(def.retrieveDelay(), 0);
    EXPECT_EQ(def.retrieveDelayInSeconds(), 0);
    EXPECT_EQ(def.lastStatus(), 1);
    def.delay(5);
    EXPECT_EQ(def.retrieveDelayInSeconds(), 300);
    QSXProcessor* none = nullptr;
    const struct {
        const char* slot;
        int result, expected;
    } slots[] = {{"configure", def.configure(nullptr, 17, log), 1},
                 {"generateScript", def.generateScript(nullptr, none), 0},
                 {"monitor", def.monitor(nullptr, none), 0},
                 {"terminate", def.terminate(nullptr, none, "x", 3), 0},
                 {"run", def.run(nullptr, none), 0},
                 {"stop", def.stop(nullptr, none), 1},
                 {"userStop", def.userStop(nullptr, none), 0}};
    // retrieve and deleteStopCommands work on a processor: qsxdef_test.
    for (const auto& s : slots) EXPECT_EQ(s.result, s.expected) << s.slot;
    EXPECT_EQ(log.kept, "");
}

// --- in-process, on the test database ----------------------------------------------------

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
    // The texts of the frames that arrived, waiting up to 10 s for `count` of them.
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

class QsxInProcess : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        registerRecordingDefs();
        ::mkdir(dir.file("spool").c_str(), 0700);
        ::mkdir(dir.file("logs").c_str(), 0700);
        reset();
    }
    void TearDown() override {
        selector.reset();
        proc.reset();
        StandInTest::TearDown();
    }
    // A new job: no processor, no rows, no behaviours.
    void reset() {
        selector.reset();
        proc.reset();
        behaviours().clear();
        for (const char* sql : {"DELETE FROM active_task", "DELETE FROM qsx_tasklist", "DELETE FROM task_filename"})
            execute(sql);
    }
    bool hasTask(int id) {
        for (RWCollectable* item : proc->tasks())
            if (static_cast<QSXTask*>(item)->taskId() == id) return true;
        return false;
    }
    void task(int id, const std::string& category, const Behaviour& b = {}, int job = 42) {
        behaviours()[id] = b;
        const std::string t = std::to_string(id);
        execute("INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (" + t + ", " + std::to_string(job) +
                ", " + std::to_string(900 + id) + ")");
        execute("INSERT INTO qsx_tasklist (id, studytype) VALUES (" + t + ", '" + category + "')");
    }
    std::vector<std::string> rows(const std::string& sql) { return tvtest::firstColumn(admin, sql); }
    std::string log() { return tvtest::readText(logFile); }

    // The processor of job 42 with its link, its connections and its job read.
    void start() {
        proc = std::make_unique<QSXProcessor>(nullptr);
        selector = std::make_unique<QSXSelector>(*proc);
        proc->setSelector(selector.get());
        pair = std::make_unique<tvtest::Pair>();
        manager = std::make_unique<ManagerEnd>(pair->far);
        manager->send("cvtm.greetings");
        logFile = dir.file("qsx" + std::to_string(++jobs) + ".log");
        CommandLine command({"-socket", std::to_string(pair->near), "-l", logFile, "-jobId", "42", "-taskType", "40"});
        pair->releaseNear();
        ASSERT_EQ(proc->startLink(command.args()), 1) << log();
        proc->setDirectories(dir.file("spool").c_str(), dir.file("logs").c_str());
        proc->adoptLocalQuery(std::make_unique<LocalXMLQueryConnection>(def, "qsx"));
        proc->adoptDataServer(std::make_unique<DSConnection>(server->address().c_str(), 30000, *proc, 1));
        proc->fetchQSXTasks();
        proc->configureQSXDefs();
        proc->createRunQueue();
    }
    // Passes of the loop, each followed by the wait in which requests are delivered.
    void passes(int n) {
        for (int i = 0; i < n && proc->ok() && !proc->completed(); ++i) {
            proc->workOnActionList();
            selector->dispatch(50);
        }
    }
    // Sends a request and waits until the processor has taken it.
    void request(const std::string& text) {
        manager->send(text);
        selector->dispatch(2000);
    }

    tvtest::ScratchDir dir;
    std::string logFile;
    int jobs = 0;
    std::unique_ptr<tvtest::Pair> pair;
    std::unique_ptr<ManagerEnd> manager;
    std::unique_ptr<QSXProcessor> proc;
    std::unique_ptr<QSXSelector> selector;
};

TEST_F(QsxInProcess, StartUpReadsTheJobsTasksInIdOrderAndRegistersTheirSteeringFiles) {
    task(7, "PLM Study");
    task(3, "HOM Study");
    task(5, "ADMIN");
    task(4, "PLM Study", {}, 43);  // another job
    execute("INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (6, 42, 906)");  // no study row
    start();
    EXPECT_EQ(manager->frames(3), (std::vector<std::string>{"3|1000|Loading study definition",
                                                            "5|1000|Loading study definition",
                                                            "7|1000|Loading study definition"}));
    std::vector<int> ids;
    for (RWCollectable* item : proc->tasks()) ids.push_back(static_cast<QSXTask*>(item)->taskId());
    EXPECT_EQ(ids, (std::vector<int>{3, 5, 7}));
    EXPECT_EQ(proc->started(), 0);
    // Each task's steering file is its one spool file, with the task's job.
    std::vector<std::string> expected;
    for (RWCollectable* item : proc->tasks()) {
        const auto* t = static_cast<QSXTask*>(item);
        expected.push_back(std::to_string(t->taskId()) + " 42 " + t->steeringFile().data());
    }
    const std::string listing = "SELECT taskid || ' ' || jobid || ' ' || filename FROM task_filename ORDER BY taskid";
    EXPECT_EQ(rows(listing), expected);
    // Registering a steering file again keeps one row; a produced file adds one per call.
    auto* first = static_cast<QSXTask*>(proc->tasks().first());
    proc->registerSteeringFile(*first);
    EXPECT_EQ(rows(listing), expected);
    const std::string produced = dir.file("spool/data.txt");
    proc->registerFile(*first, produced.c_str());
    proc->registerFile(*first, produced.c_str());
    EXPECT_EQ(rows("SELECT count(*) FROM task_filename WHERE taskid = 3 AND jobid = 42 AND filename = '" + produced + "'"),
              (std::vector<std::string>{"2"}));
    EXPECT_TRUE(holds(log(), "Adding task: 5 (ADMIN)\n")) << log();
}

TEST_F(QsxInProcess, ARegistrationFailureIsLoggedAndPassedOn) {
    task(3, "PLM Study");
    start();
    auto* t = static_cast<QSXTask*>(proc->tasks().first());
    t->steeringFile("");
    EXPECT_THROW(proc->registerSteeringFile(*t), CvException);
    EXPECT_THROW(proc->registerFile(*t, ""), CvException);
    const std::string text = log();
    EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n)Exception caught while registering steering file:  for task: 3 "
                                                   "\\(.*needs a task and a file name.* \\)\n")))
        << text;
    EXPECT_TRUE(holds(text, "Exception caught while registering file:  for task: 3 (")) << text;
}

// Terminate requests by the state of the task and its category: what is stopped and whose
// stop commands are deleted, the lines and the job's exit status. Task 11 starts first.
TEST_F(QsxInProcess, TerminateRequestsByTaskState) {
    const struct Case {
        const char* what;
        const char* category;
        Behaviour b;
        int passes;  // 0: task 12 is queued; 2: running; 3: stopped (duration 0)
        int stops, deletes;
        const char* logged;
    } cases[] = {
        {"a queued task", "PLM Study", {}, 0, 0, 0, ""},
        {"a running PLM task", "PLM Study", {.duration = 5}, 2, 1, 1, ""},
        {"a running HOM task", "HOM Study", {.duration = 5}, 2, 1, 0, ""},
        {"a running PLM task whose stop fails", "PLM Study", {.duration = 5, .stopRaises = true}, 2, 1, 0,
         ": stop of 12 failed"},
        {"a stopped PLM task", "PLM Study", {.retrieveDelay = 5}, 3, 1, 1, ""},
        {"a running RF call trace task without a stop command", "RF Call Trace Study", {.duration = 5}, 2, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        task(11, "PLM Study", {.duration = 5});
        task(12, c.category, c.b);
        start();
        EXPECT_EQ(manager->frames(2).size(), 2u);
        passes(c.passes);
        const size_t starts = c.passes < 2 ? c.passes : 2;
        EXPECT_EQ(manager->frames(starts).size(), starts);
        request("12|3|Stop please");
        EXPECT_EQ(manager->frames(1), (std::vector<std::string>{"12|5|Stop please"}));
        const Behaviour& b = behaviours()[12];
        EXPECT_EQ(b.stops, c.stops);
        EXPECT_EQ(b.deletes, c.deletes);
        EXPECT_EQ(b.retrieves, 0);
        EXPECT_EQ(proc->currentExitStatus(), -1);
        EXPECT_FALSE(hasTask(12));
        EXPECT_TRUE(hasTask(11));
        EXPECT_TRUE(holds(log(), "Info. Terminated task 12: Stop please\n\n")) << log();
        EXPECT_TRUE(holds(log(), c.logged)) << log();
        // The job goes on with task 11 alone.
        passes(2);
        EXPECT_EQ(proc->started(), 1);
        EXPECT_EQ(proc->running(), 1);
        EXPECT_EQ(proc->stopped(), 0);
    }
}

// An RF call trace task whose definition reports a stop command: a user stop in every state.
TEST_F(QsxInProcess, UserStopsOfAnRFCallTraceTask) {
    task(12, "RF Call Trace Study", {.duration = 5, .retrieveDelay = 5, .stopCommand = 1});
    start();
    EXPECT_EQ(manager->frames(1).size(), 1u);
    passes(1);
    EXPECT_EQ(manager->frames(1), (std::vector<std::string>{"12|1000|QSX generation started "}));
    // Running: stopped by the user, waiting for the retrieval.
    request("12|3|Stop please");
    EXPECT_EQ(manager->frames(1), (std::vector<std::string>{"12|1000|Stopping in progress."}));
    const Behaviour& b = behaviours()[12];
    EXPECT_EQ(b.userStops, 1);
    EXPECT_EQ(b.stops, 0);
    EXPECT_GE(b.updatedTo, 0);
    EXPECT_LT(b.updatedTo, 60);
    EXPECT_EQ(proc->running(), 0);
    EXPECT_EQ(proc->stopped(), 1);
    EXPECT_TRUE(holds(log(), ": QSX task: 12 stopped by user.\n")) << log();
    // Stopped: only a line.
    request("12|3|Stop again");
    EXPECT_TRUE(holds(log(), ": QSX task: 12 stopped as requested by user. But task is already stopped and is "
                             "waiting on retrieve delay.\n"))
        << log();
    EXPECT_EQ(proc->stopped(), 1);
    EXPECT_EQ(b.userStops, 1);
    EXPECT_EQ(manager->frames(0), std::vector<std::string>{});
    // Other codes, and other jobs' tasks, change nothing.
    request("12|1|Ignore me");
    request("99|3|Not ours");
    EXPECT_TRUE(holds(log(), ": Info. Task for termination not a member of this group:- 99\n")) << log();
    EXPECT_EQ(proc->stopped(), 1);
    EXPECT_EQ(proc->currentExitStatus(), 0);
    EXPECT_EQ(manager->frames(0), std::vector<std::string>{});
}

}  // namespace
