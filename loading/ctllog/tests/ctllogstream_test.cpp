// The control-log stream over real day logs written by the legacy writer under a scratch
// $CVC (source MSC1 in zone GMT, read locally): the message blocks with their framing
// bytes, loaders run as child processes that checkpoint after each section load and pick
// up where the last run stopped, the lock between two loaders, refused and missing logs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ctllog/ctllogstream.h"
#include "kit/vstream.h"
#include "legacy/daylog.h"
#include "legacy/timezone.h"
#include "loader/datagateway.h"
#include "loader/parserscript.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "sysutil/erroraction.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

// Read once by the stream: on for this whole program.
const bool traceOn = [] { return ::setenv("CVCLOGFILETRACE", "1", 1) == 0; }();

// A log user that appends every message to a file (for loaders run as children).
struct FileLog : LogUser {
    explicit FileLog(std::string path) : _path(std::move(path)) {}
    ActionOnError rules{this};
    void log(const char* text, VerbosityLevel level) override {
        if (level > 1) return;
        std::ofstream(_path, std::ios::app) << (text ? text : "");
    }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(1, 1);
    }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
    std::string _path;
};

// Writes one line per dispatched section: the texts of its messages, blank-separated.
struct SectionFile : LoaderDataManager {
    SectionFile(DataGateway& dg, std::string path) : LoaderDataManager(nullptr), _dg(dg), _path(std::move(path)) {}
    int queueTable(PerformTableHandle) override { return 1; }
    int dispatchTables() override {
        std::string line;
        ModelFactory* msg = _dg.findModelFactory("Msg");
        msg->endOfDictionaryBuild();
        for (AttributeDictionary* o : msg->objects()) {
            const Attribute* a = o->const_fetch(msg->findAttributeDef(RWEString("f0")));
            if (!line.empty()) line += ' ';
            line += a ? a->valueAsString().data() : "?";
        }
        std::ofstream(_path, std::ios::app) << line << "\n";
        return 1;
    }
    void dropAllConnections() override {}
    DataGateway& _dg;
    std::string _path;
};

struct ControlLogs : ::testing::Test {
    tvtest::ScratchDir root;
    tvtest::EnvVar cvc{"CVC", root.str()};
    tvtest::EnvVar qmv{"QMV", std::nullopt};
    tvtest::EnvVar wait{"CV_CTLLOG_LOCK_WAIT", "1"};

    void SetUp() override {
        for (const char* d : {"systems", "systems/MSC1", "systems/MSC2"}) ::mkdir(root.file(d).c_str(), 0755);
        root.write("Timezones", "MSC1 GMT\nMSC2 GMT\nCVC GMT\n");
        bt_drop_list();
        root.write("dg.txt", "(package Log 0 (package Msg 3 STRING))\n");
    }
    void TearDown() override {
        lf_close();
        bt_drop_list();
    }

    void append(const char* text, const char* log = "MSC1") {
        ASSERT_EQ(lf_select(log, "tester", 1), 0);
        ASSERT_EQ(lf_msg(text), 0);
        lf_close();
    }

    // The offset the reader gives for record n (from 1): just after its marker byte.
    unsigned offsetOf(int n, const char* source = "MSC1") {
        const std::string dir = root.file(std::string("systems/") + source);
        std::string log;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".log") log = tvtest::readText(e.path().string());
        size_t at = std::string::npos;
        for (int i = 0; i < n; ++i) at = log.find('\xbe', at == std::string::npos ? 0 : at + 1);
        return static_cast<unsigned>(at + 1);
    }

    std::string checkpointPath(const char* log = "MSC1") const {
        return root.file(".ctlLogLoader/") + log + ".k9.t1";
    }

    // The mark in the checkpoint file, or an empty mark.
    ParseMark checkpoint() const {
        RWFile f(checkpointPath().c_str(), "rb");
        ParseMark m;
        if (f.isValid()) m.restoreGuts(f);
        return m;
    }

    // A loader process: parses the log and writes its sections and errors to files.
    pid_t startLoader(const std::string& tag, const char* logName = "MSC1") {
        const std::string sections = root.file(tag + ".sections");
        const std::string errors = root.file(tag + ".errors");
        const std::string dgFile = root.file("dg.txt");
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        std::freopen("/dev/null", "w", stdout);
        FileLog log(errors);
        std::ostringstream out;
        DataGateway dg(log, log.rules, out);
        if (!dg.buildGatewayStructure(dgFile.c_str())) ::_exit(3);
        SectionFile manager(dg, sections);
        LoaderDataManager::Settings s;
        s.waitTime = 1;
        s.maxErrors = 100;
        s.dateFormat = RWEString("%s");
        manager.setArgs(s);
        auto* script = new PerformParserData("k9");
        script->addTransition("start", "s1", "<default>", "<next>", "push Log", 0);
        script->addTransition("s1", "s1", "\"\xbe\"", "<next>", "push Msg;skip 7;collect 1;pop", 0);
        script->addTransition("s1", "s1", "\"\xbf\"", "<next>", "release", 0);
        script->addTransition("s1", "s1", "<default>", "<next>", "<null>", 0);
        manager.addParserData(script);
        manager.addTableLoadData(new TableLoadData("t1"));
        LoaderParser* parser = makeLoaderParser(dg, "k9", "t1", manager);
        const int result = parser->parseFile(logName);
        delete parser;
        ::_exit(result ? 0 : 1);
    }

    std::vector<std::string> lines(const std::string& tag) {
        std::vector<std::string> out;
        std::ifstream in(root.file(tag + ".sections"));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::string errorsOf(const std::string& tag) {
        std::ifstream in(root.file(tag + ".errors"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void stop(pid_t pid) {
        ::kill(pid, SIGKILL);
        tvtest::reapChild(pid);
    }
};

}  // namespace

TEST_F(ControlLogs, EachMessageIsABlockFramedByTheMarkerBytes) {
    // Another source than the loaders' below: the reader of this process keeps its log
    // open, and a forked loader would inherit it.
    ASSERT_TRUE(traceOn);
    append("alpha one\n", "MSC2");
    append("beta\n", "MSC2");
    for (int repeat : {0, 1}) {
        SCOPED_TRACE(repeat);
        ControlLogManager m(RWEString("MSC2"));
        ParseMark start;
        ASSERT_GE(m.attach(start, 0), 0);
        EXPECT_EQ(m.isValid(), 1);
        m.repeatMessage(repeat);
        m.cvcDateFormat(RWEString("%Y"));
        m.startProcessing(start);
        tvtest::CaptureStdout out;
        std::vector<std::string> blocks;
        while (const char* b = m.nextMsg()) blocks.emplace_back(b, m.lastLength());
        ASSERT_EQ(blocks.size(), 2u);
        const std::string year = std::to_string(1900 + [] {
            std::time_t t = std::time(nullptr);
            return std::gmtime(&t)->tm_year;
        }());
        const std::string pid = std::to_string(::getpid());
        std::string node(9, '\0');
        ::gethostname(node.data(), node.size());
        node = node.substr(0, std::min<size_t>(8, node.find('\0')));
        const std::string head1 = "\xbe " + year + " " + std::to_string(offsetOf(1, "MSC2")) + " MSC2 tester " + node + " " + pid + " ";
        const std::string body1 = repeat ? "alpha one\n\n\xbd\nalpha one\n" : "alpha one\n";
        EXPECT_EQ(blocks[0], head1 + body1 + "\n\xbf\n");
        EXPECT_EQ(m.getCurrentMark().second(), offsetOf(2, "MSC2"));
        EXPECT_EQ(m.endMark().second(), offsetOf(2, "MSC2"));
        const std::string trace = out.text();
        EXPECT_NE(trace.find("Control Log offset: " + std::to_string(offsetOf(1, "MSC2")) + " time: "), std::string::npos);
        EXPECT_NE(trace.find("<start>" + blocks[0] + "<end>\n"), std::string::npos) << trace;
        EXPECT_NE(trace.find("<start>" + blocks[1] + "<end>\n"), std::string::npos);
    }
}

TEST_F(ControlLogs, ACheckpointAfterEachSectionAndANewRunPicksUpAfterIt) {
    append("first\n");
    append("second\n");
    const pid_t one = startLoader("one");
    ASSERT_TRUE(tvtest::eventually([&] { return !lines("one").empty(); })) << errorsOf("one");
    stop(one);
    EXPECT_EQ(lines("one"), std::vector<std::string>{"first second"});
    const ParseMark saved = checkpoint();
    EXPECT_EQ(saved.second(), offsetOf(2));
    EXPECT_GT(saved.first(), 0);

    const pid_t two = startLoader("two");
    tvtest::sleepMillis(1500);
    append("third\n");
    ASSERT_TRUE(tvtest::eventually([&] { return !lines("two").empty(); })) << errorsOf("two");
    // The section's line comes out before its checkpoint is committed: wait for that too.
    tvtest::eventually([&] { return checkpoint().second() == offsetOf(3); });
    stop(two);
    EXPECT_EQ(lines("two"), std::vector<std::string>{"third"});
    EXPECT_EQ(checkpoint().second(), offsetOf(3));
    EXPECT_EQ(errorsOf("one") + errorsOf("two"), "");
}

TEST_F(ControlLogs, ASecondLoaderOnTheSameLogIsRefusedTheLock) {
    append("first\n");
    const pid_t holder = startLoader("holder");
    ASSERT_TRUE(tvtest::eventually([&] { return !lines("holder").empty(); }));
    const pid_t second = startLoader("second");
    const int status = tvtest::reapChild(second);
    // The wait for a held lock gives up at its deadline and leaves no alarm armed and no
    // alarm handler behind.
    {
        ControlLogSegmentManager waiting("MSC1", "k9", "t1");
        EXPECT_EQ(waiting.lock(1), 0);
        EXPECT_EQ(waiting.name(), RWEString(checkpointPath().c_str()));
        EXPECT_EQ(::alarm(0), 0u);
        struct sigaction current {};
        ASSERT_EQ(::sigaction(SIGALRM, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, SIG_DFL);
    }
    stop(holder);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(errorsOf("second"), "PSA: Unable to lock " + checkpointPath() +
                                      ".\nBDS: Error. Unable to open data stream for parsing: MSC1.\n");
    EXPECT_TRUE(lines("second").empty());
}

TEST_F(ControlLogs, LogNamesThatLeaveTheFolderAndMissingLogs) {
    struct Case {
        const char* name;
        const char* expected;
    };
    for (const Case& c : {Case{"../x", "PSA: Unable to lock .\n"}, Case{"..", "PSA: Unable to lock .\n"},
                          Case{"a/b", "PSA: Unable to lock .\n"},
                          Case{"NOSUCH", "PSA: Unable to attach to NOSUCH logfiles.\n"}}) {
        SCOPED_TRACE(c.name);
        const pid_t pid = startLoader("bad", c.name);
        const int status = tvtest::reapChild(pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(errorsOf("bad"),
                  std::string(c.expected) + "BDS: Error. Unable to open data stream for parsing: " + c.name + ".\n");
        std::remove(root.file("bad.errors").c_str());
    }
    EXPECT_FALSE(std::filesystem::exists(root.file("x.k9.t1")));
    EXPECT_EQ(isCtlLogLoader(), 1);
}
