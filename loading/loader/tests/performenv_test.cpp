// The loader family's program environment: options, exit codes, the -l log, the control
// gateway's start-up checks, the error-action rules, suppressed codes and signals (through
// the probe program, run as a child process), and in this process the log, the rules by
// state, table data, the status handler, the banner, and runSQL on the test database.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "controlfixture.h"
#include "kit/db.h"
#include "loader/performenv.h"
#include "perftable/tableinfo.h"
#include "sysutil/args.h"
#include "sysutil/formfile.h"
#include "sysutil/status.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using ldtest::ControlFixture;
using ldtest::row;

tvtest::ProgramRun probe(std::vector<std::string> args) {
    args.insert(args.begin(), PERFORM_PROBE);
    return tvtest::runProgram(args);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string kNda = "loader: NDA: Error! No \"-def {gatewayDefFile}\" argument. Cannot load control gateway data.\n";
const std::string kCfg = "loader: CFG: Error! -configSet is not correctly specified.\n";

// --- The probe program ----------------------------------------------------------------------

TEST(PerformEnvProgram, OptionsAndStartUpGiveTheirMessagesAndExitCodes) {
    ControlFixture f;
    tvtest::ScratchDir scratch;
    const std::string binary = scratch.write("binary.def", std::string("TEMPLATE control.tpl\n\xe9\n"));
    const std::string missing = scratch.file("missing.def");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> err;     // lines of standard error, in order
        std::vector<std::string> out;     // parts of standard output
        std::vector<std::string> absent;  // in neither
    };
    const std::vector<Case> cases = {
        {{}, 3, {kNda}, {"VERBOSITY 2\n"}, {"CFG:", "STARTUP"}},
        {{"-def", f.def(), "-configSet", "1.5"}, 3, {kCfg}, {}, {"NDA:", "STARTUP"}},
        {{"-configSet", ""}, 3, {kNda, kCfg}, {}, {}},
        {{"-def", f.def(), "-x", "y"}, 2, {"loader: URA: Error. Unrecognised argument: -x y\n"}, {}, {"STARTUP"}},
        {{"-def", f.def(), "-v", "9"}, 0, {}, {"VERBOSITY 4\n", "STARTUP 1\n"}, {"Error"}},
        {{"-def", f.def(), "-v", "--1"}, 0, {}, {"VERBOSITY 0\n", "STARTUP 1\n"}, {}},
        {{"-def", f.def(), "-configSet", "1.4", "-v", "3"},
         0,
         {"Loading control gateway: " + f.def() + "...done\n"},
         {"VERBOSITY 3\n", "STARTUP 1\n"},
         {}},
        {{"-def", f.def(), "-l", scratch.file("no/such/folder/log")},
         6,
         {"loader: BLF: Error! Unable to open log file for writing: " + scratch.file("no/such/folder/log") + "\n"},
         {"STARTUP 0\n"},
         {}},
        {{"-def", missing}, 4, {"loader: FLG: Error! Failed to load gateway definition from: " + missing + "\n"}, {"STARTUP 0\n"}, {}},
        {{"-def", binary}, 4, {"loader: FLG: Error! Failed to load gateway definition from: " + binary + "\n"}, {}, {}},
        {{"-def", f.def(), "-def", "other.def"},
         0,
         {"Error! Duplicate -def option. Only single gateway supported. Ignoring other.def\n"},
         {"STARTUP 1\n"},
         {}},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += " " + a;
        SCOPED_TRACE(what);
        const tvtest::ProgramRun run = probe(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        size_t at = 0;
        for (const std::string& e : c.err) {
            const size_t found = run.err.find(e, at);
            EXPECT_NE(found, std::string::npos) << "no " << e << " in order in\n" << run.err;
            if (found != std::string::npos) at = found + e.size();
        }
        for (const std::string& o : c.out) EXPECT_TRUE(has(run.out, o)) << o << " not in\n" << run.out;
        for (const std::string& a : c.absent) EXPECT_FALSE(has(run.out + run.err, a)) << a;
    }
}

TEST(PerformEnvProgram, TheLogFileTakesTheLogAndTheStandardStreams) {
    ControlFixture f;
    tvtest::ScratchDir scratch;
    const std::string log = scratch.file("probe.log");
    tvtest::writeText(log, "old contents\n");
    const tvtest::ProgramRun run = probe({"-def", f.def(), "-l", log, "-say", "first line\n"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "VERBOSITY 2\n");  // the rest went to the log
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(tvtest::readText(log), "STARTUP 1\nfirst line\n");
}

TEST(PerformEnvProgram, StartUpChecksEveryControlPackage) {
    struct Case {
        const char* what;
        std::function<void(ControlFixture&)> change;
        std::vector<std::string> args;
        std::vector<std::string> expected;  // in standard error
        std::vector<std::string> absent;
        int started;
    };
    const std::string pnf = "loader: PNF: Error! Unable to find package <LoadAction> in gateway.\n";
    const std::string bpfControl = "loader: BPF: Error! Package definition for <LoaderControl> is not useable for this program.\n";
    const std::string bpfLoadAction = "loader: BPF: Error! Package definition for <LoadAction> is not useable for this program.\n";
    auto dbTableRef = [](ControlFixture& f) {
        f.edit("control.tpl", "  STRING tableActionId\n  STRING columnName", "  STRING dbTableRef\n  STRING columnName");
    };
    const std::vector<Case> cases = {
        {"the fixture", [](ControlFixture&) {}, {}, {}, {"Error"}, 1},
        {"without LoadAction",
         [](ControlFixture& f) {
             f.edit("control.tpl",
                    "PACKAGE LoadAction {\n  STRING Id\n  STRING userId\n  TIME transactionTime\n  STRING dbTableRef\n"
                    "  STRING executionMode\n  STRING executable\n  STRING arguments\n}\n",
                    "");
             f.edit("control.rep", "LoadAction ASCII LoadAction.dat\n", "");
         },
         {},
         {pnf},
         {"BPF"},
         0},
        {"without ActionOnError",
         [](ControlFixture& f) {
             f.edit("control.tpl", "PACKAGE ActionOnError {", "PACKAGE ErrorRules {");
             f.edit("control.rep", "ActionOnError ASCII", "ErrorRules ASCII");
         },
         {},
         {"loader: PNF: Error! Unable to find package <ActionOnError> in gateway.\n"},
         {"BPF"},
         0},
        {"LoaderControl of 1.3 under 1.4", dbTableRef, {}, {bpfControl}, {bpfLoadAction}, 0},
        // Under 1.3 LoaderControl passes; LoadAction is read with the 1.3 class and fails.
        {"LoaderControl of 1.3 under 1.3", dbTableRef, {"-configSet", "1.3"}, {bpfLoadAction}, {bpfControl}, 0},
        {"a bad code pattern",
         [](ControlFixture& f) {
             f.write("ActionOnError.dat", row({"ae01", "", "", "", "[", "stop"}) + row({"ae02", "", "", "", "x", "jump"}) +
                                              row({"ae03", "", "", "", "PKN:.*", "ignore"}));
         },
         {},
         {"Error. Bad code regex for ActionOnError: , [, stop\n",
          "Error. Bad action string for ActionOnError: , x, jump\n"},
         {"BPF", "PNF"},
         0},
        // Every package is checked even after an error.
        {"two packages missing",
         [](ControlFixture& f) {
             f.edit("control.tpl", "PACKAGE Sentry {", "PACKAGE Sentinel {");
             f.edit("control.rep", "Sentry ASCII", "Sentinel ASCII");
             f.edit("control.tpl", "  STRING argumentId\n  STRING type", "  STRING type");
         },
         {},
         {"loader: PNF: Error! Unable to find package <Sentry> in gateway.\n",
          "loader: BPF: Error! Package definition for <Argument> is not useable for this program.\n"},
         {"LoadAction"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlFixture f;
        c.change(f);
        std::vector<std::string> args{"-def", f.def()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tvtest::ProgramRun run = probe(args);
        EXPECT_EQ(run.status, 0) << run.err;  // start-up failures set no code of their own
        EXPECT_TRUE(has(run.out, "STARTUP " + std::to_string(c.started))) << run.out;
        for (const std::string& e : c.expected) EXPECT_TRUE(has(run.err, e)) << e << " not in\n" << run.err;
        for (const std::string& a : c.absent) EXPECT_FALSE(has(run.err, a)) << a << " in\n" << run.err;
    }
}

TEST(PerformEnvProgram, ErrorRulesDecideTheExitStatus) {
    struct Case {
        const char* what;
        std::string rules;
        int status;
        int signal = 0;
    };
    const std::vector<Case> cases = {
        {"no rule: the rejected argument's code", "", 2},
        {"stop: the current exit status, reported as 255", row({"ae01", "", "", "", "URA:.*", "stop"}), 255},
        {"continue: the same", row({"ae01", "", "", "", "URA:.*", "Continue"}), 255},
        {"ignore", row({"ae01", "", "", "", "URA:.*", "ignore"}), 2},
        {"a rule of another state", row({"ae01", "", "", "process", "URA:.*", "stop"}), 2},
        {"a pattern covering part of the message", row({"ae01", "", "", "", "URA:", "stop"}), 2},
        {"exit", row({"ae01", "", "", "", "URA:.*", "exit"}), 255},
        {"abort", row({"ae01", "", "", "", "URA:.*", "ABORT"}), -1, SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlFixture f;
        f.write("ActionOnError.dat", c.rules);
        // The second command line is parsed after start-up, once the rules are built.
        const tvtest::ProgramRun run = probe({"-def", f.def(), "-late", "--x", "y"});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_TRUE(has(run.err, "loader: URA: Error. Unrecognised argument: -x y\n")) << run.err;
    }
}

TEST(PerformEnvProgram, ProgramStatesAndEndedChildrenAreTracedWithTelvoraTrace) {
    ControlFixture f;
    {
        const tvtest::ProgramRun run = probe({"-def", f.def(), "-reap"});
        EXPECT_EQ(run.status, 0);
        EXPECT_FALSE(has(run.out, "NEW PROGRAM STATE") || has(run.out, "MonitorEnv")) << run.out;
    }
    tvtest::EnvVar trace("TELVORATRACE", "1");
    const tvtest::ProgramRun run = probe({"-def", f.def()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "NEW PROGRAM STATE:= init\nVERBOSITY 2\nNEW PROGRAM STATE:= startup\nSTARTUP 1\n");

    // The bus, the child's process id and its wait status (exit 3).
    const tvtest::ProgramRun reaped = probe({"-def", f.def(), "-reap"});
    EXPECT_EQ(reaped.status, 0);
    const size_t child = reaped.out.find("CHILD ");
    ASSERT_NE(child, std::string::npos) << reaped.out;
    const std::string pid = reaped.out.substr(child + 6, reaped.out.find('\n', child) - child - 6);
    const size_t traced = reaped.out.find("=> MonitorEnv::childHasDied(...) 0x");
    ASSERT_NE(traced, std::string::npos) << reaped.out;
    EXPECT_TRUE(has(reaped.out.substr(traced), " " + pid + " 768\n")) << reaped.out;
}

TEST(PerformEnvProgram, SuppressedCodesAreDroppedAlsoAfterTheLoaderPrefix) {
    ControlFixture f;
    const tvtest::ProgramRun run = probe({"-def", f.def(), "-suppress", "UTN", "-suppress", "PKN", "-say",
                                          "loader: UTN: x\n", "UTN: x\n", "ab", "UTN", "loader: UTN\n", "loader: U\n", "KEP: y\n",
                                          "loader: PKN: z\n"});
    EXPECT_EQ(run.status, 0);
    // Under 4 characters always; the code follows the prefix only in a message of more
    // than 11 characters.
    EXPECT_EQ(run.err, "abUTNloader: U\nKEP: y\n");
}

struct SignalCase {
    const char* what;
    int sig;
    std::optional<std::string> development;
    int status;      // when it exits
    int killedBy;    // when a signal ends it
    bool tidied;
};

TEST(PerformEnvProgram, SignalsTidyAndEndWithFiveOrDieByTheSignal) {
    ControlFixture f;
    // The sanitizer's own fault handlers would turn a default action into an exit.
    const std::string asan = tvtest::envText("ASAN_OPTIONS").str();
    tvtest::EnvVar sanitizer("ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "handle_segv=0:handle_sigbus=0");
    const std::vector<SignalCase> cases = {
        {"SIGTERM", SIGTERM, std::nullopt, 5, 0, true},
        {"SIGINT", SIGINT, std::nullopt, 5, 0, true},
        {"SIGQUIT", SIGQUIT, std::nullopt, 5, 0, true},
        {"SIGSEGV", SIGSEGV, std::nullopt, -1, SIGSEGV, true},
        {"SIGSEGV with CV_DEVELOPMENT=0", SIGSEGV, "0", -1, SIGSEGV, true},
        {"SIGSEGV with CV_DEVELOPMENT=1", SIGSEGV, "1", -1, SIGSEGV, false},
        {"SIGBUS with CV_DEVELOPMENT=1", SIGBUS, "1", -1, SIGBUS, false},
        {"SIGBUS", SIGBUS, std::nullopt, -1, SIGBUS, true},
        {"SIGILL", SIGILL, std::nullopt, -1, SIGILL, true},
        {"SIGFPE", SIGFPE, std::nullopt, -1, SIGFPE, true},
        {"SIGABRT", SIGABRT, std::nullopt, -1, SIGABRT, true},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.what);
        tvtest::EnvVar development("CV_DEVELOPMENT", c.development);
        tvtest::EnvVar trace("TELVORATRACE", "1");
        tvtest::Child child({PERFORM_PROBE, "-def", f.def(), "-wait"});
        ASSERT_TRUE(child.awaitText("READY\n", 20)) << child.rest();
        ::kill(child.pid(), c.sig);
        std::string output;
        const int status = child.finish(20, &output);
        EXPECT_EQ(status, c.status) << output;
        const int raw = child.waitStatus();
        if (c.killedBy) {
            EXPECT_TRUE(WIFSIGNALED(raw)) << raw;
            if (WIFSIGNALED(raw)) {
                EXPECT_EQ(WTERMSIG(raw), c.killedBy);
            }
        }
        EXPECT_EQ(has(output, "Tidying for exit.\n"), c.tidied) << output;
        EXPECT_EQ(has(output, "NEW PROGRAM STATE:= tidy\n"), c.tidied) << output;
        EXPECT_FALSE(has(output, "NO SIGNAL")) << output;
    }
}

// --- In this process --------------------------------------------------------------------------

// An environment started on a fixture gateway, with the error rules given.
struct Started {
    ControlFixture fixture;
    std::unique_ptr<PerformEnv> env;

    explicit Started(const std::string& rules, const char* name = "loader") {
        if (!rules.empty()) fixture.write("ActionOnError.dat", rules);
        env = std::make_unique<PerformEnv>(name);
        Arg def("-def");
        def.addValue(fixture.def().c_str());
        EXPECT_TRUE(env->parseArg(&def));
        EXPECT_TRUE(env->validateArgs());
        EXPECT_TRUE(env->startup());
    }
};

TEST(PerformEnv, LogWritesWithinTheVerbosityAndUnchanged) {
    PerformEnv env("loader");
    tvtest::CaptureStderr err;
    env.log("level two\n", 2);
    env.log("level three\n", 3);
    env.log(nullptr, 1);
    env.log("no line end", 1);
    EXPECT_EQ(err.take(), "level two\nno line end");
    struct Level {
        const char* value;
        int verbosity;
    };
    for (const Level& l : {Level{"9", 4}, Level{"-1", 0}, Level{"3", 3}, Level{"x", 0}, Level{"4", 4}}) {
        Arg v("-v");
        v.addValue(l.value);
        EXPECT_TRUE(env.parseArg(&v));
        EXPECT_EQ(env.verbosity(), l.verbosity) << l.value;
    }
    env.setVerbosity(0);
    env.log("x\n", 1);
    EXPECT_EQ(err.take(), "");
    env.banner("Starting");
    env.setVerbosity(2);
    env.banner("Starting");
    const std::string rule(80, '=');
    EXPECT_EQ(err.take(), rule + "\n\tStarting\n" + rule + "\n");
}

TEST(PerformEnv, OptionsAreReadByExactName) {
    PerformEnv env("sentry");
    struct Option {
        const char* name;
        const char* value;
        int accepted;
    };
    const Option options[] = {{"-def", "a.def", 1}, {"-suppress", "PKN", 1},    {"-configSet", "1.3", 1},
                              {"-l", "x.log", 1},   {"-nlsDateFormat", "YY", 1}, {"-cvpm", "pm1", 1},
                              {"-Def", "b", 0},     {"-verbose", "2", 0},        {"def", "c", 0}};
    for (const Option& o : options) {
        Arg a(o.name);
        a.addValue(o.value);
        EXPECT_EQ(env.parseArg(&a), o.accepted) << o.name;
    }
    EXPECT_EQ(env.gatewayDefFile(), "a.def");
    EXPECT_EQ(env.pknSuppressed(), 1);
    EXPECT_EQ(env.isSuppressed("PKN"), 1);
    EXPECT_EQ(env.configSet(), "1.3");
    EXPECT_EQ(env.logFileName(), "x.log");
    EXPECT_EQ(env.nlsDateFormat(), "YY");
    EXPECT_EQ(env.processManagerName(), "pm1");
    EXPECT_EQ(env.parseArg(nullptr), 0);
    EXPECT_EQ(env.programState(), "init");
    EXPECT_EQ(env.currentExitStatus(), -1);
    EXPECT_EQ(env.setProgramState("process", 7), "init");
    EXPECT_EQ(env.currentExitStatus(), 7);
    EXPECT_EQ(env.setProgramState(nullptr), "process");
    EXPECT_EQ(env.programState(), "");
    EXPECT_EQ(env.currentExitStatus(), 7);
    EXPECT_EQ(env.processArgument("a", "b"), 0);
    EXPECT_EQ(env.childHasDied(nullptr, 12, 0), 0);
}

TEST(PerformEnv, RulesMatchTheirStateExactlyOrAnyStateWhenEmpty) {
    Started s(row({"ae01", "", "", "sql", "SQL:.*", "continue"}) + row({"ae02", "", "", "s.l", "XQL:.*", "stop"}) +
              row({"ae03", "", "", "", "ANY:.*", "stop"}) + row({"ae04", "", "", "", "IGN:.*", "ignore"}));
    PerformEnv& env = *s.env;
    tvtest::CaptureStderr err;
    struct Case {
        const char* message;
        const char* state;
        int goOn;
        int error;
    };
    const Case cases[] = {
        {"SQL: failed\n", "sql", 1, 1},   {"SQL: failed\n", nullptr, 1, 0},  // the program state is "startup"
        {"SQL: failed\n", "sqlx", 1, 0},  {"XQL: failed\n", "sql", 1, 0},   // states compare exactly
        {"XQL: failed\n", "s.l", 0, 1},   {"ANY: x\n", "sql", 0, 1},
        {"ANY: x\n", nullptr, 0, 1},      {"IGN: x\n", nullptr, 1, 0},
        {"OTHER: x\n", "sql", 1, 0},      {"ANY: first\nsecond\n", "", 0, 1},  // line ends as blanks
    };
    for (const Case& c : cases) {
        const ErrorResponse r = env.logError(c.message, c.state);
        EXPECT_EQ(r.goOn(), c.goOn) << c.message << " in " << (c.state ? c.state : "(program state)");
        EXPECT_EQ(r.errorRecorded(), c.error) << c.message << " in " << (c.state ? c.state : "(program state)");
    }
    EXPECT_EQ(env.exitStatus(), -1);  // the first code recorded: the current exit status
    env.setErrorCode(4, 0);
    EXPECT_EQ(env.exitStatus(), -1);
    env.setErrorCode(4, 1);
    EXPECT_EQ(env.exitStatus(), 4);
    EXPECT_TRUE(has(err.take(), "loader: SQL: failed\nloader: SQL: failed\n"));
    EXPECT_EQ(env.actionForError("ANY: y"), stopAction);
    EXPECT_EQ(env.actionForError("SQL: y"), undefinedAction);
}

TEST(PerformEnv, TableDataFillsTheTableInfoAndKeepsPasswordsOutOfTheLog) {
    ControlFixture f;
    // The gateway refuses a second row of one id, so a table action finds one row.
    f.write("DatabaseTable.dat",
            row({"dt01", "", "", "first", "db1", "u1", "******", "", "I", "m1", "h1", "f1", "c1", "N"}) +
                row({"dt02", "", "", "clear", "db2", "u2", "pl41nS3cret", "CAL", "UI", "m2", "h2", "f2", "c2", ""}) +
                row({"dt03", "", "", "second", "db3", "u3", "******", "CAL", "U", "m3", "h3", "f3", "c3", "0"}));
    PerformEnv env("loader");
    Arg def("-def");
    def.addValue(f.def().c_str());
    ASSERT_TRUE(env.parseArg(&def));
    tvtest::CaptureStderr err;
    ASSERT_TRUE(env.startup());
    DatabaseTableInfo info;
    ASSERT_EQ(env.fetchTableData("dt01", info), 1);
    EXPECT_EQ(info.tableName(), "first");
    ASSERT_EQ(env.fetchTableData("dt03", info), 1);
    EXPECT_EQ(info.tableName(), "second");
    EXPECT_EQ(info.sid(), "db3");
    EXPECT_EQ(info.dbUsername(), "u3");
    EXPECT_EQ(info.calendarVariableName(), "CAL");
    EXPECT_EQ(info.mapTableName(), "m3");
    EXPECT_EQ(info.historyTableName(), "h3");
    EXPECT_EQ(info.factTableName(), "f3");
    EXPECT_EQ(info.calendarTableName(), "c3");
    EXPECT_EQ(info.insertMode(), UpdateOnly);
    EXPECT_EQ(info.requeue(), 0);
    EXPECT_EQ(err.take(), "");  // masked passwords: nothing to say

    DatabaseTableInfo unknown;
    EXPECT_EQ(env.fetchTableData("dt99", unknown), 0);
    EXPECT_EQ(env.fetchTableData(nullptr, unknown), 0);
    EXPECT_EQ(unknown.factTableName(), "");

    ASSERT_EQ(env.fetchTableData("dt02", info), 1);
    EXPECT_EQ(info.insertMode(), UpdateInsert);
    EXPECT_EQ(info.requeue(), 1);
    EXPECT_EQ(info.dbPassword(), "pl41nS3cret");
    ASSERT_EQ(env.fetchTableData("dt02", info), 1);
    EXPECT_EQ(err.take(),  // once per row
              "PIC: Warning! DatabaseTable <dt02> (table clear) holds a password in clear; store \"******\" there "
              "and let the password script supply it.\n");
}

TEST(PerformEnv, StatusErrorsGoThroughTheEnvironmentsLog) {
    tvtest::CaptureStderr err;
    {
        PerformEnv env("loader");
        Status status;
        status.error(Status::ERROR, "the text", "Place::operation()");
        const std::string rule(65, '-');
        EXPECT_EQ(err.take(), rule + "\nERROR: Place::operation()\n       the text\n" + rule);
        Status plain;
        plain.error(Status::WARNING, "only text", nullptr);
        EXPECT_EQ(err.take(), rule + "\nWARNING: only text\n" + rule);
        env.setVerbosity(1);
        plain.error(Status::WARNING, "quiet", nullptr);
        EXPECT_EQ(err.take(), "");

        std::unique_ptr<FormFileEntry> message(new FormFileEntry());
        message->readFromString("(MESSAGE \"Load\" \"of\" \"cells\")");
        EXPECT_EQ(env.writeMessage(*message), 1);
        EXPECT_EQ(err.take(), "\tLoad of cells\n");
    }
    // Gone with its environment.
    EXPECT_NE(Status::_errorHandler, &myErrorHandler);
    EXPECT_EQ(PerformEnv::processLogUser(), nullptr);
}

class PerformEnvDatabase : public tvtest::PgTest {};

TEST_F(PerformEnvDatabase, RunSqlRunsEachEntryUntilOneFailsAndShowsNoPassword) {
    const tvtest::TestDatabase& t = tvtest::TestDatabase::instance();
    const std::string user = tvtest::envText("DBUSER").str();
    const std::string realPassword = tvtest::envText("DBPASSWD").str();
    // A trusting cluster takes any password; one that checks gets the real one.
    const std::string password = realPassword.empty() ? "Sh0wN0t" : realPassword;
    const std::string database = "(DATABASE \"" + std::string(t.name().data()) + "\" \"" + user + "\" \"" + password + "\" \"\")";
    PerformEnv env("loader");
    struct Case {
        const char* what;
        std::string text;
        int result;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"two entries",
         "(RUN " + database + " (SQL \"CREATE TABLE ld_runsql (n integer)\") (SQL \"INSERT INTO ld_runsql\" \"VALUES (1)\"))",
         1,
         "Executing SQL: \"CREATE TABLE ld_runsql (n integer)\" ... OK.\n"
         "Executing SQL: \"INSERT INTO ld_runsql VALUES (1)\" ... OK.\n"},
        {"a failure stops",
         "(RUN " + database + " (SQL \"INSERT INTO nosuch VALUES (1)\") (SQL \"INSERT INTO ld_runsql VALUES (2)\"))",
         0,
         "Executing SQL: \"INSERT INTO nosuch VALUES (1)\" ... failed\n"},
        {"an empty entry", "(RUN " + database + " (SQL))", 0, "no strings in ffe.\n"},
        {"no database", "(RUN (SQL \"SELECT 1\"))", 0, "Bad format ffe.\n"},
        {"three strings", "(RUN (DATABASE \"a\" \"b\" \"c\") (SQL \"SELECT 1\"))", 0, "Bad format ffe.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FormFileEntry entry;
        ASSERT_TRUE(entry.readFromString(c.text.c_str()));
        tvtest::CaptureStderr err;
        EXPECT_EQ(env.runSQL(entry), c.result);
        const std::string out = err.take();
        EXPECT_EQ(out, c.output);
        EXPECT_FALSE(has(out, password));
    }
    RWDBDatabase db = t.open();
    RWDBConnection c = db.connection();
    RWDBResult counted = c.executeSql("SELECT count(*) FROM ld_runsql");
    RWDBReader r = counted.table().reader();
    ASSERT_TRUE(r());
    int rows = 0;
    r >> rows;
    EXPECT_EQ(rows, 1);

    // A database that cannot be opened: the kit's message, never the password.
    FormFileEntry bad;
    ASSERT_TRUE(bad.readFromString(("(RUN (DATABASE \"ld_nosuch_db\" \"" + user + "\" \"Sh0wN0t\" \"\") (SQL \"SELECT 1\"))").c_str()));
    tvtest::CaptureStderr err;
    EXPECT_EQ(env.runSQL(bad), 0);
    const std::string out = err.take();
    EXPECT_EQ(out.rfind("Error: Cannot open database.\n", 0), 0U) << out;
    EXPECT_TRUE(has(out, "\nCannot open database.\n")) << out;
    EXPECT_FALSE(has(out, "Sh0wN0t")) << out;
}

}  // namespace
