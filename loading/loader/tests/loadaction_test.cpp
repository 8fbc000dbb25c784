// Load actions: modes, the 1.3 list, placeholder expansion from a real perform table and
// named arguments, and shell actions run through /bin/sh as real child processes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "loader/loadaction.h"
#include "loader/loaderparser.h"
#include "perftable/performtable.h"
#include "perftable/tableinfo.h"
#include "sysutil/erroraction.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

struct Manager : LoaderDataManager {
    Manager() : LoaderDataManager(nullptr) {}
    int queueTable(PerformTableHandle) override { return 1; }
    int dispatchTables() override { return 1; }
    void dropAllConnections() override {}
};

struct Parser : LoaderParser {
    Parser(DataGatewayControl& g, Manager& m) : LoaderParser(g, "loader1"), manager(m) {}
    Manager& manager;
    RWEString getFilename() override { return RWEString("in.txt"); }
    int inputWaitTimeout() override { return 0; }
    TableLoadData* tableLoadData() override { return nullptr; }
    int logsAreAlarms() override { return 0; }
    int repeatLogMsg() override { return 0; }
    RWEString cvcDateFormat() override { return RWEString(); }
    int seekTo() override { return 0; }
    std::time_t seekTime() override { return 0; }
    void release() override {}
    int lineNumber() override { return 42; }
    int currentColumn() override { return 3; }
    int parseFile(const char*) override { return 1; }
    LoaderDataManager* loaderDataManager() override { return &manager; }
};

struct Fixture {
    tvtest::SinkCapture log;
    ActionOnError rules{&log};
    std::ostringstream out;
    DataGateway dg{log, rules, out};
    Manager manager;
    Parser parser{dg, manager};
    DatabaseTableInfo info;
    PerformTableHandle table;
    tvtest::ScratchDir dir;

    explicit Fixture(const char* password = "tiger")
        : info("orcl", "scott", password, "cell_15", "", "", "", "cvd_cell_15", "", InsertUpdate, 1),
          table(new PerformTable(RWEString("CELL15"), 1)) {
        table->tableInfo(&info);
    }
    void arg(const char* name, const std::string& value) {
        parser.addNamedArg(RWEString(name), RWEString(value.c_str()));
    }
    std::string expand(const char* text, LoadActionExecutor::Quoting q = LoadActionExecutor::RAW) {
        LoadActionExecutor x(table, &parser, &log, nullptr);
        return x.expand(RWEString(text), q).data();
    }
};

}  // namespace

TEST(LoadActions, ModesAndTheOneThreeList) {
    struct Case {
        const char* text;
        TableLoadAction::ExecutionMode mode;
    } cases[] = {{"unix", TableLoadAction::UNIX},     {"stored", TableLoadAction::STORED},
                 {"cvpm", TableLoadAction::CVPM},     {"Unix", TableLoadAction::INVALID},
                 {"", TableLoadAction::INVALID},      {nullptr, TableLoadAction::INVALID}};
    for (const auto& c : cases) EXPECT_EQ(TableLoadAction::modeFromText(c.text), c.mode) << (c.text ? c.text : "null");

    TableLoadAction13 list("load1", "CELL15");
    list.addLoadAction(3, "PRE", "unix", "first", "");
    list.addLoadAction(1, "POST", "unix", "one", "");
    list.addLoadAction(3, "POST", "unix", "second", "");
    ASSERT_EQ(list.actionEntries(), 2);
    EXPECT_EQ(list.action(0)->sequence(), 1);
    EXPECT_EQ(std::string(list.action(1)->executable().data()), "second");
    EXPECT_EQ(list.action(1)->post(), 1);
    EXPECT_EQ(LoadAction13(1, "post", "", "", "").post(), 0);

    Manager m;
    ASSERT_NE(m.addLoadAction("a1", "T", "unix", "first", ""), nullptr);
    EXPECT_EQ(m.addLoadAction("a1", "T", "unix", "second", ""), nullptr);
    EXPECT_EQ(std::string(m.fetchLoadActions("a1")->executable().data()), "first");
    EXPECT_EQ(m.fetchLoadActions("a2"), nullptr);
}

TEST(LoadActions, PlaceholderTable) {
    Fixture f;
    f.arg("A", "alpha");
    f.arg("B", "beta");
    f.arg("NEST", "<${A}>");
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"%user:%pw@%sid", "scott:tiger@orcl"},
        {"%%rc", "%%rc"},
        {"%rcX", "0X"},
        {"%pX", "PREX"},
        {"%lt", "0.000000"},
        {"%r", "preLoad"},
        {"$A$B", "alphabeta"},
        {"x ${B}y", "x betay"},
        {"${}", "${}"},
        {"$ a", "$ a"},
        {"%$A", "%$A"},
        {"end $A", "end alpha"},
        {"$LINE ${COL}", "42 3"},
        {"$LINE/x", ""},
        {"$NEST", "<alpha>"},
        {"$missing.", ""},
        {"last%", "last%"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.expand(c.text), c.expected) << c.text;

    f.log.messages.clear();
    EXPECT_EQ(f.expand("%q and %x"), "%q and %x");
    ASSERT_EQ(f.log.messages.size(), 2u);
    EXPECT_EQ(f.log.messages[0], "Warning. Invalid placeholder defined, character 1 in %q and %x\n");
    EXPECT_EQ(f.log.messages[1], "Warning. Invalid placeholder defined, character 8 in %q and %x\n");

    // After a load.
    f.table->loadResult = 1;
    f.table->loadTime = 1.5;
    EXPECT_EQ(f.expand("%p %r %lt"), "POST loadOK 1.500000");
    f.table->loadResult = 0;
    EXPECT_EQ(f.expand("%r"), "loadFailed");
}

TEST(LoadActions, SelfReproducingValuesStop) {
    Fixture f("p%pwq");
    EXPECT_EQ(f.expand("%pw"), "p%pwq");  // the password is not scanned again
    f.arg("LOOP", "x$LOOP");
    f.log.messages.clear();
    const std::string out = f.expand("$LOOP");
    EXPECT_EQ(out, std::string(LoadActionExecutor::maxRescans, 'x') + "$LOOP");
    EXPECT_EQ(f.log.messages.size(), 1u);
    // Doubling values stop at the byte limit, the rest unexpanded.
    f.arg("TWICE", "${TWICE}${TWICE}yz");
    f.log.messages.clear();
    const std::string twice = f.expand("${TWICE} tail $A");
    EXPECT_LT(twice.size(), LoadActionExecutor::maxExpansion + 1024u);
    EXPECT_NE(twice.find("${TWICE}"), std::string::npos);
    EXPECT_EQ(twice.substr(twice.size() - 8), " tail $A");
    EXPECT_EQ(f.log.messages.size(), 1u);
}

TEST(LoadActions, ShellActionsQuoteValuesAndHideThePassword) {
    Fixture f("se'cr et");
    const std::string marker = f.dir.file("pwned");
    const std::string outFile = f.dir.file("out.txt");
    f.arg("EVIL", "x'; touch " + marker + "; '");
    // Shown quoted: the command the shell reads.
    EXPECT_EQ(f.expand("%user $EVIL", LoadActionExecutor::SHELL),
              "'scott' 'x'\\''; touch " + marker + "; '\\'''");
    EXPECT_EQ(f.expand("%pw", LoadActionExecutor::SHELL), "\"$TELVORA_LOAD_PW\"");

    // The program gets the values as single words; the injected command never runs.
    const std::string script = f.dir.write("act.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$OUT\"\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("OUT", outFile.c_str(), 1);
    TableLoadAction action("a1", "CELL15", "unix", script.c_str(), "%user:%pw@%sid $EVIL");
    LoadActionExecutor x(f.table, &f.parser, &f.log, nullptr);
    EXPECT_EQ(x.run(&action).errorRecorded(), 0) << f.log.all();
    EXPECT_FALSE(::access(marker.c_str(), F_OK) == 0);
    {
        std::ifstream in(outFile);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, "scott:se'cr et@orcl|x'; touch " + marker + "; '|");
    }

    // The running shell's command line holds the variable's name, not the password.
    const std::string cmdline = f.dir.file("cmdline.txt");
    const std::string reader = "tr '\\0' ' ' < /proc/$$/cmdline > " + cmdline + "; : ";
    TableLoadAction shows("a2", "CELL15", "unix", reader.c_str(), "%pw");
    EXPECT_EQ(x.run(&shows).errorRecorded(), 0) << f.log.all();
    std::ifstream in(cmdline);
    const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(seen.find("TELVORA_LOAD_PW"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("cr et"), std::string::npos) << seen;
}

TEST(LoadActions, AShellActionSeesTheTablesPasswordOnceAndTheRestOfTheEnvironment) {
    Fixture f("se'cr et");
    // A password variable of the loader's own environment is replaced, not doubled.
    tvtest::EnvVar stale("TELVORA_LOAD_PW", "stale");
    tvtest::EnvVar other("TELVORA_ACTION_SEES", "kept");
    const std::string outFile = f.dir.file("env.txt");
    const std::string reader = "{ env | grep -c '^TELVORA_LOAD_PW='; printf '%s|%s' \"$TELVORA_LOAD_PW\" \"$TELVORA_ACTION_SEES\"; } > " + outFile + "; : ";
    TableLoadAction action("a1", "CELL15", "unix", reader.c_str(), "");
    LoadActionExecutor x(f.table, &f.parser, &f.log, nullptr);
    EXPECT_EQ(x.run(&action).errorRecorded(), 0) << f.log.all();
    std::ifstream in(outFile);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "1\nse'cr et|kept");
}

TEST(LoadActions, FailuresAndInvalidModes) {
    Fixture f;
    LoadActionExecutor x(f.table, &f.parser, &f.log, nullptr);
    TableLoadAction fails("a1", "CELL15", "unix", "exit", "3");
    EXPECT_EQ(x.run(&fails).errorRecorded(), 1);
    EXPECT_EQ(f.log.all().rfind("SCF: system() command failed whilst executing \"exit 3\": ", 0), 0u) << f.log.all();

    struct Case {
        const char* mode;
        const char* message;
    } cases[] = {
        {"Unix", "ILA: Invalid LoadAction.\n"},
        {"cvpm", "No connection to Corvane Process Manager.\nCan not execute cvpm action\n"},
    };
    for (const auto& c : cases) {
        f.log.messages.clear();
        TableLoadAction a("a2", "CELL15", c.mode, "prog", "");
        EXPECT_EQ(x.run(&a).errorRecorded(), 1) << c.mode;
        EXPECT_EQ(f.log.all(), c.message) << c.mode;
    }
}

TEST(LoadActions, TraceMasksThePasswordAndTimingNamesMissingParts) {
    ::setenv("LOADERTRACE", "1", 1);
    ::setenv("TELVORA_SQL_TIMING", "1", 1);
    LoadActionExecutor::readSwitches();
    Fixture f("hidden");
    LoadActionExecutor x(f.table, &f.parser, &f.log, nullptr);
    TableLoadAction traced("a1", "CELL15", "unix", "true", "%user %pw");
    EXPECT_EQ(x.run(&traced).errorRecorded(), 0);
    TableLoadAction bare("a2", "", "unix", "", "");
    EXPECT_EQ(x.run(&bare).errorRecorded(), 0);
    const std::string all = f.log.all();
    EXPECT_EQ(f.log.count("Executing command string: true 'scott' ********\n"), 1u) << all;
    EXPECT_EQ(all.find("hidden"), std::string::npos) << all;
    ASSERT_EQ(f.log.messages.size(), 4u) << all;
    EXPECT_EQ(f.log.messages[1].rfind("CELL15                    OK   true                        TIME=", 0), 0u) << all;
    EXPECT_EQ(f.log.messages[3].rfind("Table not available       OK   Action not available        TIME=", 0), 0u)
        << all;
    ::unsetenv("LOADERTRACE");
    ::unsetenv("TELVORA_SQL_TIMING");
    LoadActionExecutor::readSwitches();
}
