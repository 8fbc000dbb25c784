// StateErrorPattern: one error-action rule. In a given processing state, an error code
// that a regular expression covers whole calls for a program action.
#pragma once

#include "kit/collectable.h"
#include "kit/regexp.h"
#include "kitext/rwestring.h"

// What a program does about an error; the words are those of ActionOnError.
enum ProgramAction : int {
    undefinedAction = 0,  // "undefined": no rule matched, or an unknown word
    ignoreAction = 1,     // "ignore"
    continueAction = 2,   // "continue": record the error and go on
    stopAction = 3,       // "stop": record the error and stop the current work
    exitAction = 4,       // "exit": end the program with its current exit status
    abortAction = 5       // "abort"
};

class StateErrorPattern : public RWCollectable {
  public:
    // A null state is the empty state, which matches in every state.
    StateErrorPattern(const char* state, const RWCRegexp& pattern, ProgramAction action);
    ~StateErrorPattern() override;

    // Non-zero when the state fits (the rule's state is empty or equals `state`
    // exactly) and the first match of the pattern in the code, with each newline
    // turned into a blank, is the whole code. Null texts count as empty.
    int matches(const char* state, const char* code) const;

    const RWEString& state() const { return _state; }
    const RWCRegexp& pattern() const { return _pattern; }
    ProgramAction action() const { return _action; }

  private:
    RWEString _state;
    RWCRegexp _pattern;
    ProgramAction _action;
};
