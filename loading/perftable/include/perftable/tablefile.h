// The tab-separated table file: a header line of the column texts (each column's SQL
// text, or its name when it has none), the first preceded by "#", then one line per row
// in the table's row order. Nothing is escaped: tabs and line ends inside values are
// written as they are.
#pragma once

#include <iosfwd>

#include "kitext/rwestring.h"
#include "perftable/handles.h"
#include "sysutil/errorresponse.h"

class LogUser;

// Writes the header and every row, then flushes once; a failing stream just stops taking
// text (the caller looks at the stream). An invalid handle writes nothing.
void writePerformTable(PerformTableHandle table, std::ostream& out);

// Announces the table on the standard output ("TABLEREF: <file> has <n> rows."), writes
// it to the file (created or truncated) and reports a failed open ("Failed to open output
// table file: ") and a failed write ("FWE: File write error (disk full?): ") through
// `log`, whose answers make up the result.
ErrorResponse performFileTableLoad(PerformTableHandle table, RWEString fileName, LogUser& log);
