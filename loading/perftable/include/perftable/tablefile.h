// The tab-separated table file: a header line of the column texts (each column's SQL
// text, or its name when it has none), the first preceded by "#", then one line per row
// in the table's row order. Nothing is escaped: tabs and line ends inside values are
// written as they are.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "kitext/rwestring.h"
#include "perftable/handles.h"
#include "sysutil/errorresponse.h"

class LogUser;
class PerformTableRow;

// The text of every column of the row as the file writes it: a literal column's literal,
// every other column the row's next value cell (the empty text past the row's cells).
// `out` is refilled with pointers into the table and the row.
void rowFieldTexts(const PerformTableRow& row, std::vector<const RWEString*>& out);

// The announcement of a table written to a file, on the standard output under the output
// lock: two empty lines, 59 "=", "TABLEREF: <file> has <rows> rows.".
void announceTableFile(const RWEString& fileName, int rows);

// A file opened for writing (created or truncated, permissions 0666 less the umask,
// close-on-exec) as an output stream; the stream starts bad when the file did not open.
class TableOutputFile {
  public:
    explicit TableOutputFile(const RWEString& name);
    ~TableOutputFile();
    TableOutputFile(const TableOutputFile&) = delete;
    TableOutputFile& operator=(const TableOutputFile&) = delete;
    bool isOpen() const;
    std::ostream& stream();
    // Flushes and closes; the stream is bad afterwards.
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// Writes the header and every row, then flushes once; a failing stream just stops taking
// text (the caller looks at the stream). An invalid handle writes nothing.
void writePerformTable(PerformTableHandle table, std::ostream& out);

// Announces the table on the standard output ("TABLEREF: <file> has <n> rows."), writes
// it to the file (created or truncated) and reports a failed open ("Failed to open output
// table file: ") and a failed write ("FWE: File write error (disk full?): ") through
// `log`, whose answers make up the result.
ErrorResponse performFileTableLoad(PerformTableHandle table, RWEString fileName, LogUser& log);
