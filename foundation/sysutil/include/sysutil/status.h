// Status: the worst severity met so far by a task, with a heading and a text.
// Every report above OK goes to the process-wide error handler.
#pragma once

#include <iosfwd>

#include "kit/cstring.h"

class Status {
  public:
    enum ErrorCode : int { OK = 0, WARNING = 1, ERROR = 2, FATAL = 3 };
    using ErrorHandler = void (*)(const Status&);

    Status() = default;
    // Also makes `stream` the process-wide stream of the default handler.
    explicit Status(std::ostream* stream);

    // Raises the code to `code` when that is worse; non-null texts replace the stored
    // ones. Calls the handler whenever the resulting code is above OK.
    void error(ErrorCode code, const char* text, const char* heading);
    void clear();

    ErrorCode code() const { return _code; }
    const RWCString& heading() const { return _heading; }
    const RWCString& text() const { return _text; }
    // "OK", "WARNING", "ERROR", "FATAL"; empty for any other value.
    RWCString errorCodeAsString() const;

    // Writes a framed block to _errorStream (standard error when null); a FATAL status
    // then ends the process with exit status 3.
    static void defaultStatusErrorHandler(const Status& status);

    static std::ostream* _errorStream;
    static ErrorHandler _errorHandler;

  private:
    ErrorCode _code = OK;
    RWCString _heading;
    RWCString _text;
};
