// Commands files, shell actions, the command repository and the re-run of packages.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gatewaytest.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/attribute.h"
#include "oldgateway/commandaction.h"
#include "oldgateway/commandrepository.h"
#include "oldgateway/gwcommands.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "testing/capture.h"
#include "testing/scratch.h"

using namespace gwtest;

namespace {

// A current parameter set for the test's scope.
class CurrentSet {
  public:
    CurrentSet() : _saved(GlobalCurrentConfig) { GlobalCurrentConfig = &_set; }
    ~CurrentSet() { GlobalCurrentConfig = _saved; }
    void set(const char* name, const char* value) { _set.setParameterFromString(name, value, 0, 1); }
    CVConfiguration& operator*() { return _set; }

  private:
    CVConfiguration _set{RWEString("test")};
    CVConfiguration* _saved;
};

bool readText(GWCommands& set, const std::string& text) {
    std::istringstream in(text);
    return set.read(in);
}

const char* const twoCommands =
    "(DATACOMMANDS\n"
    "  (COMMAND load all (DESCRIPTION fills p)\n"
    R"(    (ACTIONS (SYSTEM (COMMAND "printf 'a\\\\t%s\\\\n' $Run.Tag") (RECEIVE_PACKAGE p)))))" "\n"
    "  (COMMAND both (ACTIONS (SYSTEM (COMMAND true) (RECEIVE_PACKAGE p))\n"
    "                         (SERVER (CONNECT $Not.Yet.Defined) (SEND hi) (RECEIVE_PACKAGE p))))\n"
    "  (COMMAND quiet (ACTIONS (SYSTEM (COMMAND true)))))\n";

class Commands : public ::testing::Test {
  protected:
    void TearDown() override { CommandAction::commandTimeout(1200); }
    CurrentSet params;
    tvtest::ScratchDir dir;
};

TEST_F(Commands, FileIsCheckedThenReadWhole) {
    GWCommands set;
    ASSERT_TRUE(readText(set, twoCommands));
    ASSERT_EQ(set.commandCount(), 3);
    GWCommand* load = set.command("load all");
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->description(), RWEString("fills p"));
    EXPECT_EQ(set.commandIndex(load), 0);
    // Every command is read valid, also the one whose address names no parameter yet.
    for (int i = 0; i < set.commandCount(); ++i) EXPECT_TRUE(set.command(i)->valid()) << i;
    EXPECT_EQ(load->factoryFilled(), RWEString("p"));
    // Two actions naming a package fill none; a command without a package fills none.
    EXPECT_EQ(set.command("both")->factoryFilled(), RWEString());
    EXPECT_EQ(set.command("quiet")->factoryFilled(), RWEString());
    EXPECT_EQ(set.commandsFor("p"), (std::vector<GWCommand*>{load}));

    // A refused file leaves the set as it was.
    tvtest::CaptureStderr err;
    EXPECT_FALSE(readText(set, "(DATACOMMANDS (COMMAND x (AVAILABLE_FROM 1) (ACTIONS (SYSTEM)))))"));
    EXPECT_FALSE(readText(set, "(DATACOMMANDS (COMMAND x))"));
    EXPECT_FALSE(readText(set, "(COMMANDS (COMMAND x (ACTIONS)))"));
    EXPECT_FALSE(readText(set, "(DATACOMMANDS (COMMAND x (ACTIONS (SERVER a b (SEND x)))))"));
    EXPECT_FALSE(readText(set, "(DATACOMMANDS (COMMAND x (ACTIONS (SYSTEM (COMMAND"));
    const std::string text = err.take();
    EXPECT_NE(text.find("ERROR: incorrect syntax in Command file: DATACOMMANDS.COMMAND.AVAILABLE_FROM entry "
                        "named AVAILABLE_FROM is not valid in its parent entry.\n        (AVAILABLE_FROM 1)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("COMMAND entry must have at least 1 subEntries matching \"ACTIONS\""), std::string::npos);
    EXPECT_EQ(set.commandCount(), 3);

    set.prune("p");
    ASSERT_EQ(set.commandCount(), 1);
    EXPECT_EQ(set.command(0), load);
    EXPECT_FALSE(set.execute("nope"));
    EXPECT_EQ(err.take(), "ERROR: comand <nope> does not exist\n");
}

TEST_F(Commands, RunIdAndRerunRule) {
    params.set("Run.Tag", "b");
    GWCommands set;
    ASSERT_TRUE(readText(set, twoCommands));
    GWCommand* load = set.command("load all");
    EXPECT_EQ(load->runId(), RWEString("load allb"));

    auto p = makePackage("p { STRING Id STRING v }", std::cerr);
    p->loadDetails("load allb");
    EXPECT_FALSE(load->needsUpdate(p.get()));
    for (const char* details : {"load allb SERVER_COMPLETED:1", "load all", ""}) {
        p->loadDetails(details);
        EXPECT_TRUE(load->needsUpdate(p.get())) << details;
    }

    // A generated server command's run id ends with its filter parameter, which it makes.
    GWCommand* server = set.generateServerCommand("p", "svc@host");
    EXPECT_EQ(server->name(), RWEString("GatewayServer:svc@host"));
    EXPECT_TRUE(server->isUpdateCommand() && server->expectHeader() && server->valid());
    EXPECT_EQ(server->runId(), RWEString("GatewayServer:svc@host"));
    ASSERT_NE((*params).parameter("System.p.LoadFilter", 0, 0), nullptr);
    params.set("System.p.LoadFilter", "k");
    EXPECT_EQ(server->runId(), RWEString("GatewayServer:svc@hostk"));
    p->loadDetails("GatewayServer:svc@hostk SERVER_COMPLETED:12/01/01 10:00:00");
    EXPECT_TRUE(server->needsUpdate(p.get()));  // never loaded
    p->setLoadTime(nullptr);
    EXPECT_FALSE(server->needsUpdate(p.get()));
    for (const char* details : {"GatewayServer:svc@host", "x GatewayServer:svc@hostk", ""}) {
        p->loadDetails(details);
        EXPECT_TRUE(server->needsUpdate(p.get())) << details;
    }
}

TEST_F(Commands, ShellActionsFillTheirPackageOrReport) {
    params.set("Run.Tag", "b");
    GWCommands set;
    ASSERT_TRUE(readText(set,
                         "(DATACOMMANDS\n"
                         "  (COMMAND warn (ACTIONS (SYSTEM (COMMAND \"echo oops >&2\") (RECEIVE_PACKAGE p))))\n"
                         "  (COMMAND slow (ACTIONS (SYSTEM (COMMAND \"echo $$ > " +
                             dir.file("pid") +
                             "; exec sleep 30\") (RECEIVE_PACKAGE p))))\n"
                             "  (COMMAND none (ACTIONS (SYSTEM (RECEIVE_PACKAGE p)))))\n"));
    std::ostringstream log, errors;
    for (int i = 0; i < set.commandCount(); ++i) {
        set.command(i)->logStream(log);
        set.command(i)->errorStream(errors);
    }
    GWCommand* warn = set.command("warn");
    warn->result("stale");
    EXPECT_TRUE(warn->execute());
    EXPECT_EQ(warn->result(), RWEString());
    EXPECT_EQ(errors.str(), "Command Action produced no stdout, but this to stderr:\noops\n\n");

    // Without a shell command the action fails silently.
    errors.str("");
    EXPECT_FALSE(set.command("none")->execute());
    EXPECT_EQ(errors.str(), "");

    CommandAction::commandTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    GWCommand* slow = set.command("slow");
    EXPECT_FALSE(slow->execute());
    EXPECT_FALSE(slow->lastExecutionValid());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(errors.str(), "Command Action timed out (no response for 1 seconds\n");
    const int pid = std::stoi(tvtest::readText(dir.file("pid")));
    EXPECT_NE(::kill(pid, 0), 0);  // stopped and reaped
}

// Whether the process is gone (or only a zombie waiting for its reaper), waiting a little.
bool processEnded(int pid) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        const size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A command that leaves a process running in the background (with its output open) ends
// when its own process ends; on a time-out the process group it leaves goes with it.
TEST_F(Commands, BackgroundProcessesNeitherHoldTheActionNorOutliveATimeOut) {
    dir.write("spawn", "sleep 60 &\necho $! > " + dir.file("bg") + "\nprintf 'a\\tb\\n'\n");
    dir.write("hang", "sleep 60 &\necho $! > " + dir.file("bg2") + "\nexec sleep 60\n");
    GWCommands set;
    ASSERT_TRUE(readText(set, "(DATACOMMANDS\n"
                              "  (COMMAND spawn (ACTIONS (SYSTEM (COMMAND \"ksh " + dir.file("spawn") +
                                  "\") (RECEIVE_PACKAGE p))))\n"
                              "  (COMMAND hang (ACTIONS (SYSTEM (COMMAND \"ksh " + dir.file("hang") +
                                  "\") (RECEIVE_PACKAGE p)))))\n"));
    std::ostringstream log, errors;
    for (int i = 0; i < set.commandCount(); ++i) {
        set.command(i)->logStream(log);
        set.command(i)->errorStream(errors);
    }
    CommandAction::commandTimeout(20);
    GWCommand* spawn = set.command("spawn");
    EXPECT_TRUE(spawn->execute()) << errors.str();
    EXPECT_EQ(spawn->result(), RWEString("a\tb\n"));
    EXPECT_EQ(errors.str(), "");
    const int bg = std::stoi(tvtest::readText(dir.file("bg")));
    ::kill(bg, SIGKILL);

    CommandAction::commandTimeout(1);
    EXPECT_FALSE(set.command("hang")->execute());
    EXPECT_EQ(errors.str(), "Command Action timed out (no response for 1 seconds\n");
    const int bg2 = std::stoi(tvtest::readText(dir.file("bg2")));
    EXPECT_TRUE(processEnded(bg2));
    ::kill(bg2, SIGKILL);
}

// A gateway whose package p is filled by the commands file `cmds`.
class CommandGateway : public Commands {
  protected:
    std::unique_ptr<AppGateWay> gateway(const std::string& commands, const std::string& repo = "p COMMAND cmds\n") {
        dir.write("p.tpl", "PACKAGE p {\n  STRING Id\n  STRING v\n}\n");
        dir.write("q.tpl", "PACKAGE q {\n  STRING Id\n  STRING v\n}\n");
        dir.write("repo", repo);
        dir.write("cmds", commands);
        dir.write("g.def", "TEMPLATE p.tpl TEMPLATE q.tpl\nREPOSITORYFILE repo\n");
        auto g = std::make_unique<AppGateWay>(dir.file("g.def").c_str(), std::cerr, 0);
        g->startup();
        return g;
    }
};

TEST_F(CommandGateway, LoadsThroughTheDefaultCommand) {
    params.set("Run.Tag", "b");
    auto g = gateway(twoCommands);
    AttributeFactory* p = g->findByName("p");
    ASSERT_EQ(p->commands().commandCount(), 1);  // pruned to the commands that fill p
    EXPECT_EQ(p->commands().gateway(), g.get());
    EXPECT_EQ(g->findByName("q")->commands().commandCount(), 0);
    g->loadAttributeDictionary(RWEString("p"));
    ASSERT_EQ(ids(*p), (std::vector<std::string>{"a"}));
    EXPECT_STREQ(p->findById("a")->attribute("v")->getString(), "b");
    EXPECT_EQ(p->loadMethod(), RWEString("command: load all"));
    EXPECT_EQ(p->loadDetails(), RWEString("load allb"));
    EXPECT_EQ(p->loadDetails(), p->defaultCommand()->runId());

    // Choosing a default command records it and selects the command definition.
    p->defaultCommand(p->defaultCommand());
    EXPECT_EQ(p->defaultCommandName(), RWEString("load all"));
    p->defaultCommand(nullptr);
    EXPECT_EQ(p->defaultCommandName(), RWEString("None"));
    EXPECT_EQ(p->defaultCommand(), nullptr);
    tvtest::CaptureStderr err;
    g->loadAttributeDictionary(RWEString("p"));
    EXPECT_EQ(p->loadMethod(), RWEString("command: None"));
    params.set("System.p.DefaultCommand", "gone");
    g->loadAttributeDictionary(RWEString("p"));
    EXPECT_EQ(err.take(), "No suitable commands defined in file \"cmds\" to read package \"p\".\n");
}

TEST_F(CommandGateway, FailedCommandsAndUnreadableFiles) {
    CommandAction::commandTimeout(1);
    RecordedStatus recorded;
    auto g = gateway("(DATACOMMANDS (COMMAND hang (ACTIONS (SYSTEM (COMMAND \"sleep 20\") (RECEIVE_PACKAGE p)))))",
                     "p COMMAND cmds\np COMMAND missing\nq COMMAND q.cmds\n");
    dir.write("q.cmds", "(DATACOMMANDS (COMMAND x (ACTIONS (NOPE))))");
    AttributeFactory* q = g->findByName("q");
    q->generateCommands(RWEString(dir.str().c_str()));
    AttributeFactory* p = g->findByName("p");
    EXPECT_EQ(p->status().code(), Status::ERROR);
    bool missing = false, inError = false;
    for (const auto& r : RecordedStatus::seen) {
        missing |= r.text == "Command File not readable: " + dir.file("missing");
        inError |= r.text == "Command File in error: " + dir.file("q.cmds");
    }
    EXPECT_TRUE(missing && inError);

    tvtest::CaptureStderr err;
    std::vector<AttributeFactory*> failed;
    EXPECT_EQ(g->rerunRequiredCommands(failed), 0);  // never loaded: p runs, and fails
    EXPECT_EQ(failed, (std::vector<AttributeFactory*>{p}));
    EXPECT_EQ(p->loadMethod(), RWEString("FAILED command: hang"));
    EXPECT_NE(err.take().find("command \"hang\" failed to fill package \"p\".\n"), std::string::npos);
}

// A producer that fails (not found, a non-zero exit, a signal) delivered no package,
// whatever it printed: the update fails, the package keeps its objects and shows the
// failed command; a good run afterwards updates it.
TEST_F(CommandGateway, AFailedProducerFailsTheUpdateAndKeepsThePackage) {
    auto g = gateway("(DATACOMMANDS (COMMAND fill (ACTIONS (SYSTEM (COMMAND \"ksh " + dir.file("produce") +
                     "\") (RECEIVE_PACKAGE p)))))");
    AttributeFactory* p = g->findByName("p");
    dir.write("produce", "printf 'a\\tone\\nb\\ttwo\\n'\n");
    EXPECT_EQ(g->updateAttributeDictionary(RWEString("p"), 1), 1);
    ASSERT_EQ(ids(*p), (std::vector<std::string>{"a", "b"}));
    struct Case {
        const char* script;
        const char* message;
    } const cases[] = {
        {"no_such_producer_here\n", "Command Action failed (exit status 127), error output:\n"},
        {"printf 'c\\tthree\\n'; exit 3\n", "Command Action failed (exit status 3)\n"},
        {"printf 'c\\tthree\\n'; kill -9 $$\n", "Command Action failed (ended by signal 9)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        dir.write("produce", c.script);
        tvtest::CaptureStderr err;
        EXPECT_EQ(g->updateAttributeDictionary(RWEString("p"), 1), 0);
        EXPECT_EQ(ids(*p), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(p->loadMethod(), RWEString("FAILED command: fill"));
        const std::string text = err.take();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    dir.write("produce", "printf 'c\\tthree\\n'\n");
    EXPECT_EQ(g->updateAttributeDictionary(RWEString("p"), 1), 1);
    EXPECT_EQ(ids(*p), (std::vector<std::string>{"c"}));
    EXPECT_EQ(p->loadMethod(), RWEString("command: fill"));
}

TEST_F(CommandGateway, RerunReloadsExactlyThePackagesThatNeedIt) {
    params.set("Run.Tag", "b");
    const std::string counted = "echo >> " + dir.file("%s.runs") + R"(; printf 'x\\\\t%%s\\\\n' $(wc -l < )" +
                                dir.file("%s.runs") + ")";
    char pCommand[512], qCommand[512];
    std::snprintf(pCommand, sizeof pCommand, counted.c_str(), "p", "p");
    std::snprintf(qCommand, sizeof qCommand, counted.c_str(), "q", "q");
    auto g = gateway(std::string("(DATACOMMANDS\n") + " (COMMAND fill p (ACTIONS (SYSTEM (COMMAND \"" +
                         pCommand + "; : $Run.Tag\") (RECEIVE_PACKAGE p))))\n" + " (COMMAND fill q (ACTIONS (SYSTEM (COMMAND \"" +
                         qCommand + "\") (RECEIVE_PACKAGE q)))))\n",
                     "p COMMAND cmds\nq COMMAND cmds\n");
    AttributeFactory* p = g->findByName("p");
    AttributeFactory* q = g->findByName("q");
    auto runs = [](AttributeFactory* package) {
        AttributeDictionary* x = package->findById("x");
        return x ? std::string(x->attribute("v")->getString()) : std::string("-");
    };
    std::vector<AttributeFactory*> failed;
    EXPECT_EQ(g->rerunRequiredCommands(failed), 1);
    EXPECT_EQ(runs(p) + runs(q), "11");
    EXPECT_EQ(q->loadDetails(), RWEString("fill q"));

    // Nothing changed: nothing runs.
    EXPECT_FALSE(p->commandRerunRequired());
    EXPECT_EQ(g->rerunRequiredCommands(failed), 1);
    EXPECT_EQ(runs(p) + runs(q), "11");

    // A parameter of p's run id changed; q is forced.
    params.set("Run.Tag", "c");
    params.set("System.q.ForceReload", "1");
    EXPECT_EQ(g->rerunRequiredCommands(failed), 1);
    EXPECT_EQ(runs(p) + runs(q), "22");
    EXPECT_TRUE(failed.empty());
    params.set("System.q.ForceReload", "0");
    EXPECT_EQ(g->rerunRequiredCommands(failed), 1);
    EXPECT_EQ(runs(p) + runs(q), "22");
}

}  // namespace
