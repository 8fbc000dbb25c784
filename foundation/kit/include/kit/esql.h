// Embedded SQL over PostgreSQL: the run time the loader's database code is written against.
//
// Connections are opened under a name and addressed by it. The first statement after a
// commit opens a transaction; commit ends it, commit-release ends it and closes the
// connection. Every statement runs in a savepoint of its own, so a failing statement is
// undone alone and the transaction goes on.
//
// Statements are prepared from texts with ":name" placeholders (numbered by position) and
// executed once, or for host arrays of up to 1000 rows given column-wise with null
// indicators. Array semantics: an INSERT stops at its first failing row k, keeps the rows
// before it and reports that row's code with processed = k; an UPDATE (or DELETE) runs every
// element, processed = the rows changed in all, and the code is 1403 only when none was.
//
// Every value travels as text. Dates travel in the session's date format (an Oracle format,
// 'MM/DD/RR HH24:MI' unless "ALTER SESSION SET NLS_DATE_FORMAT" set another): binds whose
// server type is a date or timestamp are converted from it on the client, and such results
// into it. An empty text binds as null.
//
// The outcome of each call goes into a communication area: code 0, 1403 not found, or a
// negative Oracle error number (-1 duplicate row, -60 deadlock, -4021 lock time-out ...),
// with its message, the full error text, the failing statement's text and the processed
// row count. Connection names, passwords and connect data never reach a trace.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "kit/cstring.h"

namespace esql {

inline constexpr int kNotFound = 1403;
inline constexpr int kMaxArrayRows = 1000;
inline constexpr const char* kDefaultDateFormat = "MM/DD/RR HH24:MI";

struct CommArea {
    int sqlcode = 0;          // 0, 1403, or a negative Oracle error number
    long rowsProcessed = 0;   // rows the last statement processed
    long failedRow = -1;      // the host-array row (from 0) an array execution failed at
    RWCString message;        // the short message ("ORA-00001: duplicate key ...")
    RWCString fullText;       // the full error text: message, detail and hint
    RWCString statement;      // the text of the failing statement
    void clear();
    bool ok() const { return sqlcode == 0; }
};

// One bind position of a host array: row i's value is the null-terminated text at
// data + i * width; indicators (may be null) mark a null row with a negative entry.
struct HostColumn {
    const char* data = nullptr;
    size_t width = 0;
    const short* indicators = nullptr;
};

// Opens a connection under `name`; a name already open is closed first (without commit).
bool connect(const RWCString& name, const RWCString& user, const RWCString& password,
             const RWCString& database, CommArea& ca);
// Begins that connection's log-in on a thread of its own, so that it goes on while the
// program does other work: a later connect of the same name and log-in data takes it (or
// its failure, reported as connect reports it). Another connect of the name drops it.
void openAhead(const RWCString& name, const RWCString& user, const RWCString& password,
               const RWCString& database);
// Drops every log-in begun ahead and not taken: each session is closed once its thread is
// done with it.
void dropAhead();
bool isConnected(const RWCString& name);
// The number of open connections of this process.
size_t connections();
// The server process serving the connection (0 when not open).
int backendPid(const RWCString& name);
void commit(const RWCString& name, CommArea& ca);
void rollback(const RWCString& name, CommArea& ca);
// Commits and closes the connection.
void commitRelease(const RWCString& name, CommArea& ca);

// A savepoint of the program's own around several statements (each still in its own
// savepoint within it): rolling back to it undoes them all, and the transaction goes on.
// `label` is a plain lower-case name; false with the error in `ca`.
bool savepoint(const RWCString& name, const char* label, CommArea& ca);
bool rollbackToSavepoint(const RWCString& name, const char* label, CommArea& ca);
bool releaseSavepoint(const RWCString& name, const char* label, CommArea& ca);

// Runs a statement text without binds. "ALTER SESSION SET NLS_DATE_FORMAT = '<format>'"
// sets the session's date format on the client (a format it cannot read is refused);
// "ALTER SESSION SET SQL_TRACE = TRUE|FALSE" and the event-10046 form switch the client's
// statement trace (level 8 adds bind values). A PL/SQL-style block ("BEGIN ... END;" or
// "DECLARE ... END;") runs as an anonymous PL/pgSQL block.
void executeImmediate(const RWCString& name, const RWCString& sql, CommArea& ca);

// The session's date format (Oracle notation).
RWCString dateFormat(const RWCString& name);
// Where trace lines go (default: standard error).
using TraceSink = void (*)(const char* line);
void setTraceSink(TraceSink sink);

class Statement {
  public:
    Statement();
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares the text at the named connection; false with the error in `ca`.
    bool prepare(const RWCString& connection, const RWCString& text, CommArea& ca);
    bool prepared() const;
    const RWCString& text() const;
    // The bind positions found, and the server's type name for each (as format_type
    // gives it: "integer", "timestamp without time zone" ...).
    int bindCount() const;
    RWCString bindType(int position) const;

    // Executes once with one text per bind position (nullptr: null).
    bool execute(const std::vector<const char*>& values, CommArea& ca);
    // Executes for `rows` rows (1 to 1000) of host arrays, one per bind position
    // (`columnCount` must equal bindCount()).
    bool executeArray(const HostColumn* columns, int columnCount, int rows, CommArea& ca);
    // A query giving at most one row: its columns' texts into `out` (null: empty text and
    // a true entry in `nulls`). No row: 1403.
    bool selectInto(const std::vector<const char*>& values, std::vector<RWCString>& out,
                    std::vector<bool>* nulls, CommArea& ca);

    // A cursor over the prepared query: open, fetch arrays of rows, close.
    bool open(const std::vector<const char*>& values, CommArea& ca);
    // Up to `maxRows` rows into `rows` (row-major texts, null as empty with `nulls` set);
    // answers the rows fetched. At the end, 1403 with the rows of the last call processed.
    int fetch(int maxRows, std::vector<std::vector<RWCString>>& rows,
              std::vector<std::vector<bool>>* nulls, CommArea& ca);
    void close(CommArea& ca);

    struct Body;

  private:
    friend class CopyStream;
    std::unique_ptr<Body> _body;
};

// One COPY for any number of rows of a prepared "INSERT INTO t (c, ...) VALUES (:a, ...)"
// whose every value is one placeholder in order: rows are written as they come and sent
// while the server takes them, so the rows still to come are made while it writes. The
// stream is one statement in a savepoint of its own: when it fails, none of its rows stay
// and the transaction goes on. Nothing else may run on the connection while it is open.
class CopyStream {
  public:
    CopyStream();
    ~CopyStream();  // an open stream is given up (its rows undone)
    CopyStream(const CopyStream&) = delete;
    CopyStream& operator=(const CopyStream&) = delete;

    // Whether the statement has the form a stream takes.
    static bool usable(const Statement& insert);
    // Starts the COPY; false (nothing started) when the statement has not that form or the
    // server refused, with the error in `ca`.
    bool open(Statement& insert, CommArea& ca);
    bool isOpen() const;
    // One row: one text per bind position (nullptr or empty: null). False once the stream
    // failed (a date that does not fit the format, a lost session, the server's refusal):
    // finish then reports it.
    bool add(const char* const* values);
    // Ends the COPY: true with the rows written in `ca.rowsProcessed`, or false with the
    // error and the stream's rows undone.
    bool finish(CommArea& ca);
    long rows() const;

    struct State;

  private:
    std::unique_ptr<State> _state;
};

}  // namespace esql
