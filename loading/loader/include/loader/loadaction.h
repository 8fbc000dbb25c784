// Load actions: TableLoadAction (one configured action: table, execution mode, executable,
// argument text), the 1.3 form (TableLoadAction13 with LoadAction13 per sequence number)
// and LoadActionExecutor, which expands the placeholders of an action's arguments from a
// perform table and the parser's named arguments and runs the action.
//
// Inserted values: "%user", "%sid" and "%pw" are never scanned again; other inserted text
// is expanded again (at most 64 times and 64 KiB per run; then a warning, and that
// placeholder and the rest of the text stay unexpanded). A shell action quotes every inserted value for the shell and runs /bin/sh -c
// by fork and exec; "%pw" becomes a quoted reference to a variable of the child's
// environment, so the password never shows on a command line. A stored-procedure action
// runs as a PL/pgSQL block with every inserted value bound (StoredProcedureEnv).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "loader/sqlstatus.h"
#include "perftable/handles.h"
#include "pmlink/pmlink.h"
#include "sysutil/errorresponse.h"

class LoaderParser;
class LogUser;

// The loader's link to the process manager: process "loader", type "transient".
class LoaderPMLink : public PMLink {
  public:
    explicit LoaderPMLink(RWEString manager);
    ~LoaderPMLink() override;
    // Sends <COMMAND Type="File" Name="..."/> for the file being loaded.
    void sendFileName(RWEString fileName);
};

class TableLoadAction : public RWCollectableString {
  public:
    enum ExecutionMode : int { UNIX = 0, STORED = 1, CVPM = 2, INVALID = 3 };

    TableLoadAction(const char* loadActionId, const char* dbTableRef, const char* executionMode,
                    const char* executable, const char* arguments);
    static ExecutionMode modeFromText(const char* text);

    RWEString loadActionId() const { return RWEString(static_cast<const RWCString&>(*this)); }
    const RWEString& dbTableRef() const { return _dbTableRef; }
    ExecutionMode executionMode() const { return _mode; }
    const RWEString& executable() const { return _executable; }
    const RWEString& arguments() const { return _arguments; }

  private:
    RWEString _dbTableRef;
    ExecutionMode _mode;
    RWEString _executable;
    RWEString _arguments;
};

class LoadAction13 : public RWCollectableInt {
  public:
    explicit LoadAction13(int sequence);
    LoadAction13(int sequence, const char* prePost, const char* executionMode, const char* executable,
                 const char* arguments);
    int sequence() const { return value(); }
    int post() const { return _post; }
    const RWEString& executionMode() const { return _mode; }
    const RWEString& executable() const { return _executable; }
    const RWEString& arguments() const { return _arguments; }

  private:
    int _post = 0;
    RWEString _mode;
    RWEString _executable;
    RWEString _arguments;
};

class TableLoadAction13 : public RWCollectable {
  public:
    TableLoadAction13(const char* tableLoadId, const char* tableName);
    ~TableLoadAction13() override;
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override { return compareTo(other) == 0; }
    const RWEString& tableLoadId() const { return _tableLoadId; }
    const RWEString& tableName() const { return _tableName; }
    // The last action given for a sequence number wins.
    void addLoadAction(int sequence, const char* prePost, const char* executionMode, const char* executable,
                       const char* arguments);
    int actionEntries() const { return static_cast<int>(_actions.size()); }
    LoadAction13* action(int i) const { return _actions[static_cast<size_t>(i)].get(); }

  private:
    RWEString _tableLoadId;
    RWEString _tableName;
    std::vector<std::unique_ptr<LoadAction13>> _actions;  // by sequence number
};

// Runs a stored-procedure action's text as a PL/pgSQL block on the connection of the
// table's database description, as a transaction of its own: committed when the block has
// run (a failed block is undone by its statement's savepoint first). Inserted values
// never enter the text: they are bound first as transaction-local settings, which the
// block reads with current_setting(valueSetting(n)).
class StoredProcedureEnv : public SqlStatus {
  public:
    explicit StoredProcedureEnv(PerformTableHandle table);
    ErrorResponse run(const RWEString& procedureText, const std::vector<std::string>& values = {});
    // The name of the setting that holds bound value n (1-based).
    static std::string valueSetting(size_t n);
    // "p(...); rest" becomes "PERFORM p(...); rest": a call of a function as a statement.
    static std::string performCall(const std::string& text);

  private:
    PerformTableHandle _table;
};

class LoadActionExecutor {
  public:
    // RAW: values pasted as they are; SHELL: quoted for the shell; SQL: references to
    // bound values (see StoredProcedureEnv), given back through `values`.
    enum Quoting { RAW, SHELL, SQL };
    // The environment variable through which a shell action sees the password.
    static const char* const passwordVariable;
    static constexpr int maxRescans = 64;
    static constexpr size_t maxExpansion = 64 * 1024;

    LoadActionExecutor(PerformTableHandle table, LoaderParser* parser, LogUser* log, PMLink* link);

    // LOADERTRACE and TELVORA_SQL_TIMING, read at the first run; again when called.
    static void readSwitches();
    ErrorResponse run(TableLoadAction* action);
    // The argument text with its placeholders replaced; with SHELL every inserted value is
    // quoted for the shell and "%pw" is the quoted variable reference. `shown` (may be
    // null) gets the same text with asterisks for the password.
    RWEString expand(const RWEString& text, Quoting quoting, RWEString* shown = nullptr,
                     std::vector<std::string>* values = nullptr);
    ErrorResponse runStoredProcedure(const RWEString& command, const std::vector<std::string>& values);
    ErrorResponse sendToCVPM();
    static RWEString substitute(RWEString text, int position, int length, const RWEString& value);
    static std::string shellQuote(const std::string& value);
    void log(const char* text);

  private:
    struct Budget {
        int rescans = 0;
        size_t bytes = 0;
        bool warned = false;
    };
    // A piece of the expanded text: configured text, an inserted value, or the password.
    struct Piece {
        enum Kind { CONFIG, VALUE, PASSWORD } kind;
        std::string text;
    };
    void expandPieces(const std::string& text, std::vector<Piece>& out, Budget& budget, bool inserted);
    // Runs the command with /bin/sh -c, the password in the child's environment only.
    int runShell(const std::string& command);
    ErrorResponse logError(const char* text);

    PerformTableHandle _table;
    LoaderParser* _parser;
    LogUser* _log;
    PMLink* _link;
};
