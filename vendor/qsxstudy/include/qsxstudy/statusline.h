// The status line that ends every program a study runs on an operations host ("TASK " +
// task id + phrase + ECP key + ": " + 0 or 1), and the check of the values that go into such
// a program. The builders check the task id and the key themselves: a value that could
// leave the single-quoted program throws before any text exists.
#pragma once

#include "kitext/rwestring.h"
#include "qsxstudy/valuecheck.h"

namespace qsxstatus {

// The value unchanged; a CvException "Invalid value for " + column + ": " + value when it
// is not of the kind (see valuecheck.h).
const RWEString& checked(const RWEString& value, const char* column, int kind = QSX_NAME);

// The head of a dated echo: echo "`date \"+%Y/%m/%d %H:%M:%S:\"` TASK , after "\n" with
// lineBreak.
RWEString stampedEcho(bool lineBreak);

// The status echo: the dated head, id, phrase, key, ": \c"; then the status on the same
// line: echo $status; and a newline.
RWEString statusEcho(const RWEString& id, const char* phrase, const RWEString& ecpKey, bool lineBreak);

// One command run as the condition of an if, its outcome in $status (0 or 1), then the
// status echo: head + command + "then status=0;\nelse status=1;\nfi; \n" + echo + tail.
RWEString wrappedCommand(const RWEString& head, const RWEString& command, const RWEString& id, const char* phrase,
                         const RWEString& ecpKey, bool lineBreak, const RWEString& tail);

}  // namespace qsxstatus
