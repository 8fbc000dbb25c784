#include "sysutil/erroraction.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "tracelog/trace.h"

using tvtest::SinkCapture;

TEST(ActionOnError, ActionWords) {
    for (const char* w : {"Stop", "STOP", "stop"})
        EXPECT_EQ(ActionOnError::actionFromString(w), 3) << w;
    for (const char* w : {"", "halt", "stopped"})
        EXPECT_EQ(ActionOnError::actionFromString(w), 0) << w;
    EXPECT_EQ(ActionOnError::actionFromString(nullptr), 0);
    EXPECT_EQ(ActionOnError::actionFromString("Ignore"), 1);
    EXPECT_EQ(ActionOnError::actionFromString("abort"), 5);
    EXPECT_EQ(ActionOnError::actionFromString("exit"), 4);
    EXPECT_EQ(ActionOnError::actionFromString("continue"), 2);
    for (int code : {0, 6, -1}) EXPECT_EQ(ActionOnError::stringFromAction(code), "undefined");
    EXPECT_EQ(ActionOnError::stringFromAction(2), "continue");
    EXPECT_EQ(ActionOnError::stringFromAction(5), "abort");
}

TEST(ActionOnError, FirstMatchingRuleChoosesStopOrContinue) {
    ActionOnError table(nullptr);
    ASSERT_EQ(table.addAction("LOAD", "ORA-0.*", "stop"), 1);
    ASSERT_EQ(table.addAction("LOAD", ".*", "continue"), 1);
    ASSERT_EQ(table.addAction("S", "12", "exit"), 1);
    EXPECT_EQ(table.actionForError("LOAD", "ORA-01555"), stopAction);
    EXPECT_EQ(table.actionForError("LOAD", "X1"), continueAction);
    EXPECT_EQ(table.actionForError("PARSE", "ORA-01555"), undefinedAction);
    EXPECT_EQ(table.actionForError("load", "X1"), undefinedAction);
    EXPECT_EQ(table.actionForError("S", "12"), exitAction);
    EXPECT_EQ(table.actionForError("S", "123"), undefinedAction);  // whole code only
    EXPECT_EQ(table.actionForError(nullptr, nullptr), undefinedAction);
    table.clear();
    EXPECT_EQ(table.actionForError("LOAD", "X1"), undefinedAction);
}

TEST(ActionOnError, BadRulesAreLoggedAndNotAdded) {
    SinkCapture user;
    ActionOnError table(&user);
    ASSERT_EQ(table.addAction("S", "a", "ignore"), 1);
    EXPECT_EQ(table.addAction("S", "[", "nonsense"), 0);
    EXPECT_EQ(user.messages, (std::vector<std::string>{
                                 "Error. Bad code regex for ActionOnError: S, [, nonsense\n",
                                 "Error. Bad action string for ActionOnError: S, [, nonsense\n"}));
    EXPECT_EQ(user.levels, (std::vector<VerbosityLevel>{1, 1}));
    EXPECT_EQ(table.rules(), 1u);
    EXPECT_EQ(table.actionForError("S", "a"), ignoreAction);

    // Long texts are cut to 255 characters rather than overrun.
    user.messages.clear();
    EXPECT_EQ(table.addAction(std::string(400, 'S').c_str(), "[", "stop"), 0);
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0].size(), 255u);

    ActionOnError quiet(nullptr);
    tvtest::captureStderr();
    quiet.addAction("S", "x", "halt");
    quiet.logError("plain\n");
    EXPECT_EQ(tvtest::capturedStderr(),
              "Error. Bad action string for ActionOnError: S, x, halt\nplain\n");
}

TEST(ActionOnError, TraceSwitch) {
    CvEnvironment sw("ACTIONTRACE");
    sw.putEnv("1");
    ActionOnError table(nullptr);
    table.addAction("LOAD", "E.*", "stop");
    tvtest::captureStderr();
    table.actionForError("LOAD", "E7");
    table.actionForError("LOAD", "X");
    EXPECT_EQ(tvtest::capturedStderr(),
              "ActionForError(LOAD, E7) => stop.\nActionForError(LOAD, X) => undefined.\n");
    sw.putEnv(nullptr);
}

TEST(ActionOnError, ErrorCodeIsKeptUnlessForced) {
    ActionOnError table(nullptr);
    EXPECT_EQ(table.errorCode(), 0);
    table.setErrorCode(5, 0);
    table.setErrorCode(7, 0);
    EXPECT_EQ(table.errorCode(), 5);
    table.setErrorCode(7, 1);
    EXPECT_EQ(table.errorCode(), 7);
}

TEST(StateErrorPattern, MatchesStateAndWholeCode) {
    const StateErrorPattern any(nullptr, RWCRegexp("bad line [0-9]+ here"), stopAction);
    EXPECT_EQ(any.matches("LOAD", "bad line 12 here"), 1);
    EXPECT_EQ(any.matches(nullptr, "bad line\n12 here"), 1);
    EXPECT_EQ(any.matches("X", "bad line 12 here now"), 0);
    const StateErrorPattern twoLines("PARSE", RWCRegexp("first second"), continueAction);
    EXPECT_EQ(twoLines.matches("PARSE", "first\nsecond"), 1);
    EXPECT_EQ(twoLines.matches("parse", "first second"), 0);
    EXPECT_EQ(twoLines.matches(nullptr, "first second"), 0);
    EXPECT_EQ(twoLines.action(), continueAction);
}

TEST(ErrorResponse, CombinesGoOnByAndAndErrorsByOr) {
    ErrorResponse r(1, 0);
    r += ErrorResponse(0, 1);
    EXPECT_EQ(r.goOn(), 0);
    EXPECT_EQ(r.errorRecorded(), 1);
    ErrorResponse s(1, 0);
    s += 7;
    EXPECT_EQ(s.goOn(), 1);
    s += 0;
    EXPECT_EQ(s.goOn(), 0);
    EXPECT_EQ(s.errorRecorded(), 0);
    ErrorResponse c(ErrorResponse(5, 0), 3, 9);
    EXPECT_EQ(c.goOn(), 1);
    EXPECT_EQ(c.errorRecorded(), 1);
    c.setFlag(0, 0);
    EXPECT_EQ(c.goOn(), 0);
    EXPECT_EQ(c.errorRecorded(), 1);
}

TEST(ErrorFunctions, WarningGoesToTheSinkAndErrorAborts) {
    SinkCapture sink;
    Warning("careful: ", "disk full");
    Warning("only", nullptr);
    EXPECT_EQ(sink.messages, (std::vector<std::string>{"careful: disk full", "only"}));
    setConfigErrorLogUser(nullptr);
    EXPECT_DEATH(Error("fatal: ", "gone"), "fatal: gone");
}
