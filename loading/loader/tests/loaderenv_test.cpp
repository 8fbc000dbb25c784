// The loader's configuration from the control packages, in process over the sample's
// control gateway: the 1.3 action list of a table, the output configuration's columns and
// the 1.4 load actions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/controlaccess.h"
#include "loader/loaderenv.h"
#include "loader/outputfiles.h"
#include "loader/tableaction.h"
#include "oldgateway/modeldictionary.h"
#include "perftable/performtable.h"
#include "sysutil/args.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

namespace fs = std::filesystem;

// The configuration's trace lines are read from standard output below.
const bool traceOn = [] { return ::setenv("LOADERTRACE", "1", 1) == 0; }();

// The sample's control gateway in a scratch folder, changed to configuration set 1.3: the
// LoadAction package in its 1.3 form with one pre and one post action of CELL15, and the
// LoaderControl rows naming their table by dbTableRef.
struct Control13 {
    // The working folder too: the -wtf file action opens its file (the table name) there.
    tvtest::ScratchDir dir{tvtest::ScratchDir::Enter};
    Control13() {
        fs::copy(std::string(SAMPLE_DIR) + "/control", dir.path() / "control");
        std::string tpl = tvtest::readText(file("control.tpl"));
        const size_t at = tpl.find("PACKAGE LoadAction {");
        const size_t end = tpl.find("}\n", at) + 2;
        tpl.replace(at, end - at,
                    "PACKAGE LoadAction {\n  STRING Id\n  STRING userId\n  TIME transactionTime\n  STRING tableLoadId\n"
                    "  STRING tableName\n  INT sequenceNumber\n  STRING prePost\n  STRING executionMode\n"
                    "  STRING executable\n  STRING arguments\n}\n");
        tpl.replace(tpl.find("  STRING tableActionId\n  STRING columnName"), 22, "  STRING dbTableRef\n");
        tvtest::writeText(file("control.tpl"), tpl);
        tvtest::writeText(file("LoadAction.dat"),
                          "la01\tadmin\t\tk9\tCELL15\t1\tPRE\tunix\techo\tpre\n"
                          "la02\tadmin\t\tk9\tCELL15\t2\tPOST\tunix\techo\tpost\n");
        dir.write("k9.dg", "(package File 0 (package Cell 4 STRING))\n");
    }
    std::string file(const std::string& name) const { return dir.file("control/" + name); }
};

std::unique_ptr<LoaderEnv> startedEnv(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    Args args(static_cast<int>(argv.size()), argv.data());
    auto env = std::make_unique<LoaderEnv>(false);
    EXPECT_TRUE(env->parseArgs(args));
    EXPECT_TRUE(env->startup());
    return env;
}

// "typeName:sequence" of every action of the list.
std::string actions(LoaderEnv& env, const char* id) {
    std::string out;
    TableActionList* list = env.tableActionManager().getTableActionList(id);
    for (int i = 0; list && i < list->entries(); ++i)
        out += list->at(i)->typeName().str() + ":" + std::to_string(list->at(i)->sequence()) + " ";
    return out;
}

TEST(LoaderConfiguration, SetThirteenNumbersTheActionsOfATable) {
    const Control13 control;
    const std::string out = control.dir.file("out.xml");
    const std::string config = control.dir.write(
        "config.xml", "<config><output><filter><table Name=\"OTHER\"><column Name=\"CALLS\"/></table>"
                      "<table Name=\"CVD_CELL_15\"><column Name=\"CALLS\"/><column Name=\"CELL_ID\"/></table>"
                      "</filter></output></config>");
    struct Case {
        std::vector<std::string> more;
        std::string actions;
        std::string columns;  // of the xmlfile action, each followed by a blank
        std::string trace;    // standard output of the configuration
    };
    const std::vector<Case> cases = {
        {{"-wtf", "-outFile", out},
         "ExecutionTableAction:1 FileTableAction:2 XMLFileTableAction:3 DatabaseTableAction:4 "
         "ExecutionTableAction:5 ",
         "",
         ""},
        // A configuration listing the fact table (named in other letter case): its columns;
        // one without it: no xmlfile action.
        {{"-outFile", out, "-outFileConfig", config, "-nodb"},
         "ExecutionTableAction:1 XMLFileTableAction:2 ExecutionTableAction:3 ",
         "CALLS CELL_ID ",
         "Table Name: CVD_CELL_15\n\tCALLS\n\tCELL_ID\n"},
        {{"-outFile", out, "-outFileConfig",
          control.dir.write("none.xml", "<config><output><filter/></output></config>")},
         "ExecutionTableAction:1 DatabaseTableAction:2 ExecutionTableAction:3 ",
         "",
         ""},
    };
    ASSERT_TRUE(traceOn);
    for (const Case& c : cases) {
        std::vector<std::string> words{"loader", "-def", control.file("control.def"), "-configSet", "1.3",
                                       "-loaderId", "k9", "-tableLoadId", "k9", "-argumentId", "A1",
                                       "-dg", control.dir.file("k9.dg")};
        words.insert(words.end(), c.more.begin(), c.more.end());
        tvtest::CaptureStderr quiet;
        auto env = startedEnv(words);
        ASSERT_TRUE(env->configureParser());
        ASSERT_TRUE(env->createLoadActionTable());
        tvtest::CaptureStdout trace;
        ASSERT_TRUE(env->createActionControl());
        EXPECT_EQ(actions(*env, "CELL15"), c.actions) << c.more.back();
        EXPECT_EQ(trace.text(), c.trace) << c.more.back();
        TableActionList* listed = env->tableActionManager().getTableActionList("CELL15");
        for (int i = 0; listed && i < listed->entries(); ++i) {
            auto* xml = dynamic_cast<XMLFileTableAction*>(listed->at(i));
            if (!xml) continue;
            EXPECT_EQ(xml->key(), RWEString("cvd_cell_15"));
            std::string columns;
            for (int k = 0; k < xml->columns().entries(); ++k) columns += xml->columns().getString(k).str() + " ";
            EXPECT_EQ(columns, c.columns) << c.more.back();
        }
        ASSERT_TRUE(env->configureDataTables("k9").goOn());
        EXPECT_TRUE(env->configureLoadActions13());
        // The pre and post actions got their load actions (CELL151, CELL15 + last number).
        TableActionList* list = env->tableActionManager().getTableActionList("CELL15");
        ASSERT_NE(list, nullptr);
        auto* first = dynamic_cast<ExecutionTableAction*>(list->at(0));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(first->loadAction(), nullptr);
        EXPECT_EQ(first->loadAction()->arguments(), "pre");
    }
}

TEST(LoaderConfiguration, SetFourteenKeepsTheFirstOfARepeatedLoadActionId) {
    tvtest::ScratchDir dir;
    fs::copy(std::string(SAMPLE_DIR) + "/control", dir.path() / "control");
    tvtest::CaptureStderr log;
    auto env = startedEnv({"loader", "-def", dir.file("control/control.def"), "-loaderId", "k9", "-tableLoadId",
                           "k9", "-argumentId", "A1", "-dg", std::string(SAMPLE_DIR) + "/k9.dg"});
    ASSERT_TRUE(env->configureParser());
    ASSERT_TRUE(env->configureTableActions());
    ASSERT_TRUE(env->configureDataTables("k9").goOn());
    ASSERT_TRUE(env->configureLoadActions());
    TableLoadAction* first = env->dataManager()->fetchLoadActions("POST1");
    ASSERT_NE(first, nullptr);
    // The rows read again: each id is held already.
    EXPECT_TRUE(env->configureLoadActions());
    EXPECT_EQ(env->dataManager()->fetchLoadActions("POST1"), first);
    EXPECT_NE(log.text().find("loader: Warning: Duplicate loadActionId (POST1) in LoadAction, discarding duplicate\n"),
              std::string::npos)
        << log.text();
    auto* act = dynamic_cast<ExecutionTableAction*>(env->tableActionManager().getTableActionList("CELL15")->at(1));
    ASSERT_NE(act, nullptr);
    EXPECT_EQ(act->loadAction(), first);
}

TEST(LoaderConfiguration, RepeatedControlFieldIsWarnedAboutAndDropped) {
    tvtest::ScratchDir dir;
    fs::copy(std::string(SAMPLE_DIR) + "/control", dir.path() / "control");
    const std::string rows = dir.file("control/LoaderControl.dat");
    tvtest::writeText(rows, tvtest::readText(rows) + "lc05\tadmin\t\tk9\t1\tCELL15\tCALLS\tEXPR\tf4\tCell\t\n");
    tvtest::CaptureStderr log;
    auto env = startedEnv({"loader", "-def", dir.file("control/control.def"), "-loaderId", "k9", "-tableLoadId",
                           "k9", "-argumentId", "A1", "-dg", std::string(SAMPLE_DIR) + "/k9.dg"});
    ASSERT_EQ(env->loaderActionEntries(), 1);
    // The four columns of the first rows; the repeated CALLS row is dropped.
    EXPECT_EQ(env->loaderAction(0)->entries(), 4);
    EXPECT_EQ(env->loaderAction(0)->field(2)->sourceExpression(), RWEString("f3"));
    const std::string warning = "Warning. Duplicate LoaderControlField for loader <k9, 1>: <CALLS, CELL15>\n";
    size_t n = 0;
    for (size_t at = log.text().find(warning); at != std::string::npos; at = log.text().find(warning, at + 1)) ++n;
    EXPECT_EQ(n, 1u) << log.text();
}

TEST(LoaderConfiguration, ControlRowsOfTheLoaderAndItsCommanderAction) {
    tvtest::ScratchDir dir;
    fs::copy(std::string(SAMPLE_DIR) + "/control", dir.path() / "control");
    const std::string rows = dir.file("control/CommanderAction.dat");
    tvtest::writeText(rows, tvtest::readText(rows) + "ca01\tadmin\t\tC1\tk9\t\tk9\n"
                                                     "ca02\tadmin\t\tC2\tk9\t\tk9\n"
                                                     "ca03\tadmin\t\tC3\tk8\t\tk9\n");
    tvtest::CaptureStderr quiet;
    auto env = startedEnv({"loader", "-def", dir.file("control/control.def"), "-loaderId", "k9", "-tableLoadId",
                           "k9", "-argumentId", "A1", "-dg", std::string(SAMPLE_DIR) + "/k9.dg"});
    ModelDictionary* loader = env->fetchLoaderDictionary("k9");
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->idValueText(), RWEString("k9"));
    EXPECT_EQ(env->fetchLoaderDictionary("k7"), nullptr);
    // The last row of the table load id k9.
    ModelDictionary* action = env->commanderActionDictionary();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->idValueText(), RWEString("ca02"));

    PerformTable table("T", 1);
    table.loadTime = -1;
    EXPECT_EQ(env->tryDataLoad(&table), 1);
    EXPECT_GE(table.loadTime, 0.0);
    EXPECT_EQ(env->programState(), RWEString("process"));
}

TEST(LoaderOptions, ValuesTheRunSettingsTake) {
    struct Case {
        bool controlLog;
        std::vector<std::string> words;
        int holdTime, seekMode;
        std::time_t seekTime;  // -1: not looked at
        std::string inputName;
    };
    std::tm when{};
    when.tm_year = 99, when.tm_mon = 1, when.tm_mday = 4, when.tm_hour = 11, when.tm_min = 23, when.tm_isdst = -1;
    const std::time_t feb4 = std::mktime(&when);
    const std::vector<Case> cases = {
        {false, {"-connectionHoldTime", "--5"}, 0, 0, -1, "stdin"},
        {false, {"-filename", "-", "-pipeFile", "p1"}, 0, 0, -1, "p1"},
        {false, {"-filename", "in.txt", "-pipeFile", "p1"}, 0, 0, -1, "in.txt"},
        {true, {"-connectionHoldTime", "7", "-seekTo", "2/4/1999-11:23"}, 7, 1, feb4, "stdin"},
        {true, {"-seekTo", "earliest"}, 30, -1, -1, "stdin"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"loader"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        LoaderEnv env(c.controlLog);
        for (size_t i = 0; i < args.entries(); ++i) EXPECT_EQ(env.parseArg(args.argAt(i)), 1) << words[1];
        EXPECT_EQ(env.settings().connectionHoldTime, c.holdTime) << words[1];
        EXPECT_EQ(env.settings().seekMode, c.seekMode) << words[1];
        if (c.seekTime != -1) {
            EXPECT_EQ(env.settings().seekTime, c.seekTime) << words[1];
        }
        EXPECT_EQ(env.inputName().str(), c.inputName) << words[1];
    }
}

TEST(LoaderOptions, NegativeNumbersAreTheValuesOfNumericOptions) {
    struct Case {
        std::vector<std::string> words;
        int holdTime, waitTime, maxErrors;
        std::string inputName;
    } cases[] = {
        {{"-connectionHoldTime", "-5"}, 0, 0, 10, "stdin"},
        {{"-waitTime", "-2", "-filename", "in.txt"}, 30, -2, 10, "in.txt"},
        {{"-eMax", "-1", "-connectionHoldTime", "4"}, 4, 0, -1, "stdin"},
        {{"-v", "-1", "-connectionHoldTime", "-7", "-filename", "-"}, 0, 0, 10, "stdin"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"loader", "-def", "d", "-tableLoadId", "t", "-loaderId", "l", "-argumentId", "a"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        LoaderEnv env(true);
        EXPECT_EQ(env.parseArgs(args), 1) << c.words[0];
        EXPECT_EQ(env.exitStatus(), 0) << c.words[0];
        EXPECT_EQ(env.settings().connectionHoldTime, c.holdTime) << c.words[0];
        EXPECT_EQ(env.settings().waitTime, c.waitTime) << c.words[0];
        EXPECT_EQ(env.settings().maxErrors, c.maxErrors) << c.words[0];
        EXPECT_EQ(env.inputName().str(), c.inputName) << c.words[0];
    }
}

}  // namespace
