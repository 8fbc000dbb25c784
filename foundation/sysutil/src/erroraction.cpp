#include "sysutil/erroraction.h"

#include <cstdlib>
#include <iostream>

#include "sysutil/configerror.h"
#include "sysutil/loguser.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment actionTrace("ACTIONTRACE");

const char* orEmpty(const char* s) {
    return s ? s : "";
}

// A message cut to at most `limit` characters.
RWEString capped(RWEString text, size_t limit) {
    if (text.length() > limit) text.remove(limit);
    return text;
}

}  // namespace

StateErrorPattern::StateErrorPattern(const char* state, const RWCRegexp& pattern,
                                     ProgramAction action)
    : _state(orEmpty(state)), _pattern(pattern), _action(action) {}

StateErrorPattern::~StateErrorPattern() = default;

int StateErrorPattern::matches(const char* state, const char* code) const {
    if (!_state.isNull() && _state != orEmpty(state)) return 0;
    const RWEString text = RWEString(orEmpty(code)).transpose('\n', ' ');
    return _pattern.matchesWhole(text) ? 1 : 0;
}

ActionOnError::ActionOnError(LogUser* logUser) : _logUser(logUser) {}

ActionOnError::~ActionOnError() {
    clear();
}

int ActionOnError::addAction(const char* state, const char* pattern, const char* action) {
    const RWCRegexp re(orEmpty(pattern));
    bool ok = true;
    if (re.status() != RWCRegexp::OK) {
        logError(capped(RWEString::format("Error. Bad code regex for ActionOnError: %s, %s, %s\n",
                                          orEmpty(state), orEmpty(pattern), orEmpty(action)),
                        255));
        ok = false;
    }
    const ProgramAction code = actionFromString(action);
    if (code == undefinedAction) {
        logError(
            capped(RWEString::format("Error. Bad action string for ActionOnError: %s, %s, %s\n",
                                     orEmpty(state), orEmpty(pattern), orEmpty(action)),
                   255));
        ok = false;
    }
    if (!ok) return 0;
    _rules.insert(new StateErrorPattern(state, re, code));
    return 1;
}

ProgramAction ActionOnError::actionForError(const char* state, const char* code) const {
    ProgramAction result = undefinedAction;
    for (RWCollectable* r : _rules) {
        const auto* rule = static_cast<const StateErrorPattern*>(r);
        if (rule->matches(state, code)) {
            result = rule->action();
            break;
        }
    }
    if (actionTrace) {
        const RWEString line =
            capped(RWEString::format("ActionForError(%s, %s) => %s.\n", orEmpty(state),
                                     orEmpty(code), stringFromAction(result).data()),
                   255);
        cvWriteText(std::cerr, line.str());
    }
    return result;
}

void ActionOnError::setErrorCode(int code, int force) {
    if (_errorCode == 0 || force) _errorCode = code;
}

void ActionOnError::logError(const char* text) const {
    if (_logUser) {
        _logUser->log(text, 1);
        return;
    }
    cvWriteText(std::cerr, orEmpty(text));
}

void ActionOnError::clear() {
    _rules.clearAndDestroy();
}

ProgramAction ActionOnError::actionFromString(const char* word) {
    const RWCString w = toLower(RWCString(orEmpty(word)));
    if (w == "ignore") return ignoreAction;
    if (w == "abort") return abortAction;
    if (w == "exit") return exitAction;
    if (w == "continue") return continueAction;
    if (w == "stop") return stopAction;
    return undefinedAction;
}

RWEString ActionOnError::stringFromAction(int action) {
    switch (action) {
        case ignoreAction:
            return "ignore";
        case continueAction:
            return "continue";
        case stopAction:
            return "stop";
        case exitAction:
            return "exit";
        case abortAction:
            return "abort";
        default:
            return "undefined";
    }
}

namespace {

RWEString joined(const char* text, const char* more) {
    RWEString message(orEmpty(text));
    if (more) message += more;
    return capped(message, 1023);
}

}  // namespace

void Error(const char* text, const char* more) {
    configenverrorhandler(joined(text, more).data());
    std::abort();
}

void Warning(const char* text, const char* more) {
    configenverrorhandler(joined(text, more).data());
}
