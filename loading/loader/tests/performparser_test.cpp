// The scripted parser over real input files: the script read from ParserState rows of the
// control gateway, the parse with its sections, the error reports and their contiguous-error
// rule, the call stack, the compiled rows and the trace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "controlfixture.h"
#include "parseractions.h"
#include "parserfixture.h"

using ldtest::ParserRig;

namespace {

// The trace switch is read once: on for this whole program (trace lines are logged at
// level 2, apart from the errors the tests look at).
const bool traceOn = [] { return ::setenv("LOADERTRACE", "1", 1) == 0; }();

const char* k9dg = "(package File 0 (package Cell 4 STRING))\n";

const char* k9strip =
    "Vell|k9strip|2.1|5|1|3|03/05/04|10:00 to 10:15|\n"
    "CELL|101|250|12|\n"
    "CELL|102|310|0|\n";

// The fixture script as ParserState rows of the control gateway (loader k9), in id order
// although the file holds them in another.
std::string k9Rows(bool withStart) {
    using ldtest::row;
    std::string rows = "# Id, userId, transactionTime, loaderId, state, matchToken, newState, action, tokenSource\n";
    rows += row({"ps06", "admin", "", "k9", "body", "<default>", "body", "<null>", "<next>"});
    rows += row({"ps02", "admin", "", "k9", "hdr", "\"Vell\"", "date", "skip 5", "<next>"});
    rows += row({"ps03", "admin", "", "k9", "date", "[0-9][0-9]/[0-9][0-9]/[0-9][0-9]", "time", "setArg D $$", "<5>"});
    rows += row({"ps04", "admin", "", "k9", "time", "[0-9][0-9]:[0-9][0-9]", "body", "setArg T $$;skipLine",
                  "<current>"});
    rows += row({"ps05", "admin", "", "k9", "body", "\"CELL\"", "body", "push Cell;setAttribute $D $T;skip;collect 3;pop",
                  "<next>"});
    if (withStart) rows += row({"ps01", "admin", "", "k9", "start", "<default>", "hdr", "delimiters |;push File", "<next>"});
    rows += row({"zz01", "admin", "", "other", "start", "<default>", "hdr", "pop", "<next>"});
    return rows;
}

// The ParserState rows of the fixture gateway added to the rig's script.
int addRows(ParserRig& rig, const std::string& rows) {
    ldtest::ControlFixture control;
    control.write("ParserState.dat", rows);
    std::ostringstream messages;
    ModelGateWay gw(control.def().c_str(), messages);
    EXPECT_TRUE(gw.readStatus());
    gw.startup();
    gw.loadAttributeDictionarys();
    auto* package = dynamic_cast<ModelFactory*>(gw.findByName(RWEString("ParserState")));
    EXPECT_NE(package, nullptr);
    return package ? rig.script->addRows(*package) : 0;
}

}  // namespace

ParserStream* makeParserStream(ParserStreamClient& client) { return new ldtest::TokenFileStream(client); }

TEST(PerformParser, TheFixtureScriptMakesTwoCellsUnderTheFile) {
    ParserRig rig(k9dg);
    ASSERT_EQ(addRows(rig, k9Rows(true)), 6);
    EXPECT_EQ(rig.scriptErrors.str(), "");
    rig.manager.watched = {"Cell", "File"};
    PerformParser& p = rig.make();
    EXPECT_EQ(p.parseFile(rig.input(k9strip).c_str()), 1);
    EXPECT_EQ(rig.log.errors(), std::vector<std::string>{}) << rig.log.all();

    ASSERT_EQ(rig.manager.sections.size(), 1u);
    auto& section = rig.manager.sections[0];
    ASSERT_EQ(section["File"].size(), 1u);
    ASSERT_EQ(section["Cell"].size(), 2u);
    const std::string file = section["Cell"][0]["File"];
    EXPECT_FALSE(file.empty());
    const std::vector<std::vector<std::string>> expected = {{"03/05/04", "10:00", "101", "250", "12"},
                                                            {"03/05/04", "10:00", "102", "310", "0"}};
    for (size_t i = 0; i < 2; ++i) {
        ldtest::ObjectValues& cell = section["Cell"][i];
        for (size_t k = 0; k < 5; ++k) EXPECT_EQ(cell["f" + std::to_string(k)], expected[i][k]) << i << " f" << k;
        EXPECT_EQ(cell["File"], file);
    }
    // One section, loaded and checkpointed; the gateway is empty again.
    EXPECT_EQ(rig.stream().loads.size(), 1u);
    EXPECT_EQ(rig.dg.findModelFactory("Cell")->heldObjects(), 0);
    EXPECT_EQ(p.currentState()->name(), "body");
}

TEST(PerformParser, WithoutTheStartRowTheEmptyFirstTokenIsReportedOnce) {
    LoaderDataManager::Settings s;
    s.maxErrors = 100;
    ParserRig rig(k9dg, s);
    ASSERT_EQ(addRows(rig, k9Rows(false)), 5);
    PerformParser& p = rig.make();
    EXPECT_EQ(p.parseFile(rig.input(k9strip).c_str()), 1);
    const std::vector<std::string> errors = rig.log.errors();
    ASSERT_GE(errors.size(), 3u);
    EXPECT_EQ(errors[0], "UTN: Error(0001) (line     1): Unrecognised token <>.\n");
    // Then fields are read on: the whole first line is one field with blanks as delimiters.
    EXPECT_EQ(errors[1], "UTN: Error(0002) (line     1): Unrecognised token <Vell|k9strip|2.1|5|1|3|03/05/04|10:00>.\n");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), errors[0]), 1);
}

TEST(PerformParser, AFieldPastTheCrackersCapEndsTheParseWithCode11) {
    ParserRig rig(k9dg);
    rig.script->addTransition("start", "s1", "<default>", "<next>", "", 0);
    rig.script->addTransition("s1", "s1", "<default>", "<next>", "", 0);
    PerformParser& p = rig.make();
    const std::string path = rig.input("short\n" + std::string(2 << 20, 'x') + "\nafter\n");
    EXPECT_EQ(p.parseFile(path.c_str()), 0);
    EXPECT_EQ(rig.log.errors(), std::vector<std::string>{"BDS: Error. Field longer than 1048576 bytes at line 2 of " +
                                                         path + ".\n"});
    EXPECT_EQ(rig.log.rules.errorCode(), 11);
    EXPECT_TRUE(rig.manager.sections.empty());
}

TEST(PerformParser, AMissingInputIsABadDataStream) {
    ParserRig rig(k9dg);
    PerformParser& p = rig.make();
    EXPECT_EQ(p.parseFile("/nonexistent/in.txt"), 0);
    EXPECT_EQ(rig.log.errors(),
              std::vector<std::string>{"BDS: Error. Unable to open data stream for parsing: /nonexistent/in.txt.\n"});
    EXPECT_EQ(rig.log.rules.errorCode(), 11);
}

TEST(PerformParser, WithMaxErrorsZeroTheFirstErrorLogsTmeAndLaterOnesStaySilent) {
    ParserRig rig(k9dg);  // -eMax 0
    rig.script->addTransition("start", "s1", "<default>", "<next>", "", 0);
    rig.script->addTransition("s1", "s1", "\"ok\"", "<next>", "", 0);
    PerformParser& p = rig.make();
    EXPECT_EQ(p.parseFile(rig.input("a b ok c d\n").c_str()), 1);
    EXPECT_EQ(rig.log.errors(), (std::vector<std::string>{"TME: Too many contiguous errors. Suppressing.\n",
                                                          "TME: Too many contiguous errors. Suppressing.\n"}));
    EXPECT_EQ(p.errorNumber(), 4);
}

TEST(PerformParser, CallsReturnsAndStatesNamedByVariables) {
    LoaderDataManager::Settings s;
    s.maxErrors = 10;
    ParserRig rig(k9dg, s);
    PerformParserData& d = *rig.script;
    d.addTransition("start", "s1", "<default>", "<next>", "setArg where sub", 0);
    d.addTransition("s1", "<sub>", "\"call\"", "<next>", "say in $?\\n", 0);
    d.addTransition("sub", "return", "\"back\"", "<next>", "", 0);
    d.addTransition("s1", "return", "\"r\"", "<next>", "", 0);
    d.addTransition("s1", "<$where>", "\"go\"", "<next>", "", 0);
    d.addTransition("s1", "$v", "\"v\"", "<next>", "setArg v nowhere", 0);
    d.addTransition("s1", "<>", "\"x\"", "<next>", "", 0);  // adds nothing
    d.addTransition("s1", "s1", "<default>", "<next>", "say at $?\\n", 0);
    PerformParser& p = rig.make();
    EXPECT_EQ(p.parseFile(rig.input("call back r v go back x\n").c_str()), 1);
    EXPECT_EQ(rig.log.errors(),
              (std::vector<std::string>{
                  "PSA: in s1\n",
                  "ECS: Error(0001) (line 1). Empty call stack. Cannot return from state: s1.",
                  "ITS: Error(0002) (line 1. Invalid target state. Not found: nowhere (from evaluating $v).\n",
                  "PSA: at s1\n"}));
    EXPECT_EQ(p.currentState()->name(), "s1");
}

TEST(PerformParser, AnErrorRuleThatStopsEndsTheParseWithAoe) {
    ParserRig rig(k9dg);
    rig.log.rules.addAction("", "UTN.*", "stop");
    rig.script->addTransition("start", "s1", "<default>", "<next>", "", 0);
    rig.script->addTransition("s1", "s1", "\"ok\"", "<next>", "", 0);
    LoaderDataManager::Settings s;
    s.maxErrors = 5;
    rig.manager.setArgs(s);
    PerformParser& p = rig.make();
    EXPECT_EQ(p.parseFile(rig.input("ok bad ok\n").c_str()), 0);
    EXPECT_EQ(rig.log.errors(), (std::vector<std::string>{"UTN: Error(0001) (line     1): Unrecognised token <bad>.\n",
                                                          "AOE: Parser stopped by ActionOnError.\n"}));
    EXPECT_TRUE(rig.manager.sections.empty());
}

TEST(PerformParser, RowsCompileTheirMatchTokensSourcesAndActions) {
    std::ostringstream errors;
    PerformParserData d("k9", errors);
    struct Source {
        const char* text;
        int kind;
        const char* kept;
        bool reported;
    };
    for (const Source& c : {Source{"1", NextField, "", false}, Source{"<>", NextField, "", false},
                            Source{"<next>", NextField, "", false}, Source{"0", CurrentToken, "", false},
                            Source{"<current>", CurrentToken, "", false}, Source{"<12>", FieldByCount, "12", false},
                            Source{"<0>", NextField, "", true}, Source{"<-3>", NextField, "", true},
                            Source{"<line>", RestOfLine, "", false}, Source{"<released>", ReleasedFlag, "", false},
                            Source{"<delimiter>", LastDelimiter, "", false}, Source{"$name", VariableValue, "name", false},
                            Source{"\"lit\"", LiteralText, "lit", false}, Source{"[0-9]+", FieldByExpression, "[0-9]+", false},
                            Source{"[0-9", NextField, "", true}, Source{"", NextField, "", true}}) {
        errors.str("");
        ParserStateTransition t(nullptr, "x", "<default>", c.text, "", 0, errors);
        EXPECT_EQ(t.tokenSource(), c.kind) << c.text;
        EXPECT_EQ(std::string(t.tokenSourceText().data()), c.kept) << c.text;
        EXPECT_EQ(errors.str(), c.reported ? std::string("Error in nextTokenSource data. Not a valid regular expression: ") +
                                                 c.text + "\n"
                                           : "")
            << c.text;
    }

    struct Actions {
        const char* text;
        size_t count;
        const char* message;
    };
    for (const Actions& c : {Actions{"push X;;next\ncollect", 3, ""}, Actions{"pushX", 0, "Error! Action undefined: pushX\n"},
                             Actions{"  pop  ", 1, ""}, Actions{";<null>;", 0, ""}, Actions{"12;  ;", 0, ""},
                             Actions{"say a;bogus  x ;release", 2, "Error! Action undefined: bogus  x\n"}}) {
        errors.str("");
        ParserStateTransition t(nullptr, "x", "<default>", "1", c.text, 0, errors);
        EXPECT_EQ(t.actionCount(), c.count) << c.text;
        EXPECT_EQ(errors.str(), c.message) << c.text;
    }

    // Match tokens: a literal, a regular expression spanning the token, the default.
    errors.str("");
    ParserState* s = d.findState("s", 1);
    d.addTransition("s", "a", "\"abc\"", "1", "", 0);
    d.addTransition("s", "b", "[0-9]+", "1", "", 0);
    d.addTransition("s", "c", "<default>", "1", "", 0);
    d.addTransition("s", "d", "<default>", "1", "", 0);  // replaces the earlier default
    EXPECT_EQ(s->transitionCount(), 2u);
    EXPECT_EQ(s->stateTransition(RWEString("abc"))->targetState()->name(), "a");
    EXPECT_EQ(s->stateTransition(RWEString("123"))->targetState()->name(), "b");
    EXPECT_EQ(s->stateTransition(RWEString("12a"))->targetState()->name(), "d");
    EXPECT_EQ(s->stateTransition(RWEString("abcd"))->pattern(), "<default>");
    // A by-name row with <default> matches every token at its place in the list.
    d.addTransition("s", "$v", "<default>", "1", "", 0);
    d.addTransition("s", "e", "\"zz\"", "1", "", 0);
    EXPECT_EQ(s->stateTransition(RWEString("zz"))->targetName(), "v");
    EXPECT_EQ(s->stateTransition(RWEString("abc"))->targetState()->name(), "a");
    // "<return>" behaves as "return"; "start" is the start state.
    d.addTransition("s", "<return>", "\"r\"", "1", "", 0);
    EXPECT_EQ(d.findState("start", 0), d.startState());
    EXPECT_EQ(d.findState("nothing", 0), nullptr);
    EXPECT_EQ(errors.str(), "");
}

TEST(PerformParser, ALongTokenIsTracedAsTooBig) {
    ASSERT_TRUE(traceOn);
    ParserRig rig(k9dg);
    rig.script->addTransition("start", "s1", "<default>", "<next>", "", 0);
    rig.script->addTransition("s1", "s1", "<default>", "<next>", "", 0);
    PerformParser& p = rig.make();
    EXPECT_EQ(p.parseFile(rig.input("short " + std::string(300, 'y') + "\n").c_str()), 1);
    const std::string all = rig.log.all();
    EXPECT_NE(all.find(" Line            TOS         State           Token        Pattern       Next State\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("    1[  0]: (<stack empty>)           s1 + <       short> [   <default>] ==>           s1\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("    1[  6]: (<stack empty>)           s1 + < # too big #> [   <default>] ==>           s1\n"), std::string::npos);
    EXPECT_EQ(all.find("yyyyy"), std::string::npos);
}

TEST(PerformParser, AfterASectionLoadReleasedIsYesOnce) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    LoaderDataManager::Settings s;
    s.maxParseTime = 1;
    ParserRig rig(k9dg, s);
    PerformParserData& d = *rig.script;
    d.addTransition("start", "s1", "<default>", "<next>", "", 0);
    d.addTransition("s1", "s1", "\"a\"", "<next>", "", 0);
    d.addTransition("s1", "s2", "\"END\"", "<released>", "release", 0);
    d.addTransition("s2", "s2", "\"yes\"", "<released>", "say yes\\n", 0);
    d.addTransition("s2", "s3", "\"no\"", "<next>", "say no\\n", 0);
    d.addTransition("s3", "s3", "<default>", "<next>", "", 0);
    ldtest::defaultDescriptor() = fds[0];
    PerformParser& p = rig.make();
    // The section is released once more than the maximum parse time has passed.
    std::thread writer([w = fds[1]] {
        EXPECT_EQ(::write(w, "a ", 2), 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        EXPECT_EQ(::write(w, "END x\n", 6), 6);
        ::close(w);
    });
    EXPECT_EQ(p.parseFile(""), 1);
    writer.join();
    ldtest::defaultDescriptor() = -1;
    EXPECT_EQ(rig.log.errors(), (std::vector<std::string>{"PSA: yes\n", "PSA: no\n"}));
    EXPECT_EQ(rig.manager.sections.size(), 2u);
    EXPECT_EQ(rig.stream().loads.size(), 2u);
}

// The parse of `input` in a child process that is killed after `seconds`: the parse's answer
// and the errors it logged, or nothing when the parse did not end in time.
struct BoundedParse {
    int result = -1;
    std::vector<std::string> errors;
};
std::optional<BoundedParse> boundedParse(ParserRig& rig, const std::string& input, int seconds) {
    rig.log.limit = 10000;
    const std::string path = rig.input(input);
    PerformParser& p = rig.make();
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(static_cast<unsigned>(seconds));
        std::string out = std::to_string(p.parseFile(path.c_str()));
        for (const std::string& e : rig.log.errors()) out += std::string(1, '\0') + e;
        for (size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || all.empty()) return std::nullopt;
    BoundedParse parsed;
    size_t at = all.find('\0');
    parsed.result = std::atoi(all.substr(0, at).c_str());
    while (at != std::string::npos) {
        const size_t next = all.find('\0', at + 1);
        parsed.errors.push_back(all.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    return parsed;
}

TEST(PerformParser, ARowThatKeepsItsTokenWithoutReadingEndsAsAnUnrecognisedToken) {
    struct Row {
        const char *state, *target, *match, *source, *action;
    };
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::vector<std::string> errors;
    } cases[] = {
        {"the same state",
         {{"s1", "s1", "<default>", "<current>", ""}},
         {"UTN: Error(0001) (line     1): Unrecognised token <x>.\n",
          "UTN: Error(0002) (line     2): Unrecognised token <y>.\n"}},
        {"a cycle of two states",
         {{"s1", "s2", "<default>", "<current>", ""}, {"s2", "s1", "<default>", "<current>", ""}},
         {"UTN: Error(0001) (line     1): Unrecognised token <x>.\n",
          "UTN: Error(0002) (line     2): Unrecognised token <y>.\n"}},
        {"a call that returns",
         {{"s1", "<sub>", "<default>", "<current>", ""}, {"sub", "return", "<default>", "<current>", ""}},
         {"UTN: Error(0001) (line     1): Unrecognised token <x>.\n",
          "UTN: Error(0002) (line     2): Unrecognised token <y>.\n"}},
        {"a literal token",
         {{"s1", "s1", "<default>", "\"lit\"", ""}},
         {"UTN: Error(0001) (line     1): Unrecognised token <lit>.\n",
          "UTN: Error(0002) (line     2): Unrecognised token <lit>.\n"}},
    };
    for (const Case& c : cases) {
        LoaderDataManager::Settings s;
        s.maxErrors = 10;
        ParserRig rig(k9dg, s);
        rig.script->addTransition("start", "s1", "<default>", "<next>", "", 0);
        rig.script->addTransition("s1", "s1", "\"CELL\"", "<next>", "", 0);
        for (const Row& r : c.rows) rig.script->addTransition(r.state, r.target, r.match, r.source, r.action, 0);
        const std::optional<BoundedParse> parsed = boundedParse(rig, "CELL x\nCELL y\n", 20);
        ASSERT_TRUE(parsed) << c.what << ": the parse did not end";
        EXPECT_EQ(parsed->result, 1) << c.what;
        EXPECT_EQ(parsed->errors, c.errors) << c.what;
    }
}

TEST(PerformParser, TokensThatChangeWithoutInputAreEndedByTheMaximumParseTime) {
    LoaderDataManager::Settings s;
    s.maxErrors = 10;
    s.maxParseTime = 1;
    ParserRig rig(k9dg, s);
    rig.script->addTransition("start", "s1", "<default>", "<next>", "", 0);
    rig.script->addTransition("s1", "s1", "<default>", "$n", "incVariable n", 0);
    const std::optional<BoundedParse> parsed = boundedParse(rig, "a b\n", 30);
    ASSERT_TRUE(parsed) << "the parse did not end";
    EXPECT_EQ(parsed->result, 0);
    ASSERT_FALSE(parsed->errors.empty());
    EXPECT_EQ(parsed->errors.back().rfind("DPF: Error. No input read for more than 1 seconds (-maxParseTime) at line 1 of ", 0),
              0u)
        << parsed->errors.back();
}

TEST(PerformParser, AnExpressionSourceThatMatchesNothingReadsTheNextField) {
    LoaderDataManager::Settings s;
    s.maxErrors = 10;
    ParserRig rig(k9dg, s);
    rig.script->addTransition("start", "s1", "<default>", "[a-z]+", "", 0);
    rig.script->addTransition("s1", "s1", "<default>", "[a-z]+", "say $$\\n", 0);
    PerformParser& p = rig.make();
    EXPECT_EQ(p.parseFile(rig.input("123 456\n").c_str()), 1);
    EXPECT_EQ(rig.log.errors(), (std::vector<std::string>{"PSA: 123\n", "PSA: 456\n"}));
}
