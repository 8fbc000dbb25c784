// QSXLogStudy: the study log writer. Every entry is stamped with the local date and time
// and written with exactly one log call at verbosity level 2, so that an entry is never
// split by other output.
#pragma once

#include "kitext/rwestring.h"

class LogUser;
class QSXConnection;

class QSXLogStudy {
  public:
    QSXLogStudy() = default;
    virtual ~QSXLogStudy();

    // "%Y-%m-%d %H:%M:%S: " of the current local time (CvTraceStatic::getCurrentTimestamp).
    RWEString preamble();
    // preamble() + text; no line end is added.
    void writeLog(LogUser& log, const RWEString& text);
    // preamble() + heading + "<type> <host> <command>" + "\n"; with a null connection
    // preamble() + heading + command + "\n".
    void writeLog(LogUser& log, QSXConnection* connection, const RWEString& heading,
                  const RWEString& command);
};
