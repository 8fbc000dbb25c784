// ActionOnError: the table of error-action rules a program consults when it meets an
// error, and the plain error functions Error and Warning.
#pragma once

#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "sysutil/errorresponse.h"
#include "sysutil/stateerror.h"

class LogUser;

class ActionOnError {
  public:
    // `logUser` may be null (messages then go to standard error); it is not owned.
    explicit ActionOnError(LogUser* logUser);
    virtual ~ActionOnError();
    ActionOnError(const ActionOnError&) = delete;
    ActionOnError& operator=(const ActionOnError&) = delete;

    // Adds a rule; 0, after logging why, when the pattern does not compile or the
    // action word is unknown.
    int addAction(const char* state, const char* pattern, const char* action);
    // The action of the first rule, in the order added, that matches; 0 when none does.
    ProgramAction actionForError(const char* state, const char* code) const;
    // Stores `code` unless one is stored already; `force` overwrites.
    void setErrorCode(int code, int force);
    int errorCode() const { return _errorCode; }
    void logError(const char* text) const;
    void clear();
    size_t rules() const { return _rules.entries(); }

    // The code of an action word, ignoring case; 0 for any other word (and for null).
    static ProgramAction actionFromString(const char* word);
    // The word of an action code; "undefined" for any other number.
    static RWEString stringFromAction(int action);

  private:
    RWOrdered _rules;
    LogUser* _logUser;
    int _errorCode = 0;
};

// Hands the joined texts (the second when not null) to configenverrorhandler, then
// aborts the process.
[[noreturn]] void Error(const char* text, const char* more);
// The same without aborting.
void Warning(const char* text, const char* more);
