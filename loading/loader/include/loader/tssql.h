// The batched fact-table writer: the rows of one perform table go into its time-series fact
// table through array inserts and updates of up to 1000 rows, steered by TableStateMachine.
// TSFill is the ordinary writer; the back-fill writer derives from TSSql as well.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/collectable.h"
#include "kit/esql.h"
#include "loader/sqlstatus.h"
#include "perftable/handles.h"
#include "perftable/tableinfo.h"

class PerformColumn;
class PerformTableRow;

// One bind position's values: `count` fields of `width` bytes, each a terminated text.
// A value longer than the fields widens the block (values are bound whole, never cut).
class FieldBlock : public RWCollectable {
  public:
    FieldBlock(int width, int count);
    ~FieldBlock() override;
    FieldBlock(const FieldBlock&) = delete;
    FieldBlock& operator=(const FieldBlock&) = delete;

    char* fieldData(int i) { return _block.data() + static_cast<size_t>(i) * _width; }
    void setField(int i, const char* text, size_t length);
    void setField(int i, const char* text);
    int fieldWidth(int i) const;
    int fieldSize() const { return static_cast<int>(_width); }
    operator char*() { return _block.data(); }  // NOLINT: the block, as the descriptors use it

  private:
    size_t _width;
    size_t _count;
    std::vector<char> _block;
};

enum TableState { NoTableState = 0, InsertState = 1, UpdateState = 2 };

class TableStateMachine {
  public:
    TableStateMachine() : TableStateMachine(InsertUpdate) {}
    explicit TableStateMachine(TableInsertMode mode);

    // Decides the flush loop's next action from a batch's outcome.
    void registerError(int code, int processed, int expected);
    int getAction() const { return _action; }
    TableState getState() const { return _state; }
    bool inInsertState() const { return _state == InsertState; }
    bool inUpdateState() const { return _state == UpdateState; }
    // The failure a flip answers: a duplicate row when inserting, not found when updating.
    bool isExpected(int code) const;
    static TableState flip(TableState state) { return state == InsertState ? UpdateState : InsertState; }
    void setInitialState(TableInsertMode mode);
    bool justFlipped() const { return _flipped; }

    // PITCHONEROW: a failing row is dropped alone rather than the rest of the batch. Read
    // from the environment at start; settable for the process.
    static bool pitchOneRow();
    static void pitchOneRow(bool on);

  private:
    void singleRule(int code);
    void fallBackRule(int code, int processed, int expected);

    TableInsertMode _mode;
    TableState _state = InsertState;
    int _action = 1;
    bool _flipped = false;
};

class TSSql : public SqlStatus {
  public:
    static constexpr int kBatchRows = esql::kMaxArrayRows;

    TSSql(PerformTableHandle table, DatabaseTableInfo& info, LogUser& logger);
    ~TSSql() override;

    ErrorResponse handleDeadLock(char* message) override;
    virtual ErrorResponse addRow(PerformTableRow* row) = 0;
    virtual ErrorResponse flushRows() = 0;

    // Once: the fact table, both statements, the array heads.
    ErrorResponse initialize(PerformTableRow* row);
    ErrorResponse insertRowSQLDA(PerformTableRow* row);
    ErrorResponse firstAdd(TableInsertMode mode);
    ErrorResponse performCommit();
    ErrorResponse pushdown(int n);
    ErrorResponse pushdownAllRows();
    void resetArrayHeads();
    void setArrayHeads();
    ErrorResponse sendToDB(TableState state);
    ErrorResponse determineFactTable(PerformTableRow* row);
    ErrorResponse prepareSQLDAs();

    const RWEString& getFactTableName() const { return _factTableName; }
    int getColumnCount() const;
    int placeholderColumnCount() const;
    RWEString getColumnName(int i) const;
    RWEString getSqlStatement(int i) const;
    PerformColumn* performColumn(int i) const;
    bool realColumnFlag(int i) const;
    bool isUniqueFlag(int i) const;
    bool isPrimaryKey(int i) const;
    bool isLiteral(int i) const;
    int placeholderCount(int i) const;
    int getMaxMemberLength(int i) const;

    int batchCount() const { return _batchCount; }
    // The first row the database refused, named by its input line and key values, with the
    // database's message ("" when none was refused).
    const std::string& refusedRow() const { return _refused; }
    const RWEString& insertStatement() const { return _insertSql; }
    const RWEString& updateStatement() const { return _updateSql; }
    PerformTableHandle performTable() const { return _table; }

  protected:
    // The writer may put the rows after its first batch into one COPY; the rows offered
    // must then stay while the step lives, so that a failed COPY can send them again.
    void allowStream() { _streamable = true; }
    // Ends the COPY; when it failed, its rows go again in batches, which name a refused row
    // and answer a duplicate by an update as they always did.
    ErrorResponse endStream();
    // Whether a row was ever given (the statements are made with the first).
    bool initialised() const { return _initialised; }

    int _rowsInserted = 0;
    int _rowsUpdated = 0;

  private:
    struct Position;
    struct StatementParts;
    // The steps of prepareSQLDAs, in order.
    bool findCatalogNames(std::vector<RWEString>& names, ErrorResponse& response);
    std::vector<int> rowPositions() const;
    bool collectBindPositions(const std::vector<RWEString>& names, StatementParts& parts,
                              ErrorResponse& response);
    void reportMissingColumn(int column, ErrorResponse& response);
    std::string bindValue(int column, const RWEString& sql, int count, int& bind,
                          const char* prefix, std::vector<int>* binds);
    void composeStatements(const StatementParts& parts);
    bool checkUpdateKey(bool hasKey, ErrorResponse& response);
    void allocateValueBlocks();
    void prepareStatements(bool hasKey, ErrorResponse& response);
    std::vector<esql::HostColumn> window(const std::vector<int>& positions) const;
    void reportRefusedRow();
    bool prepareStage();
    bool stagedUpdate(const std::vector<esql::HostColumn>& columns);
    void openStream(const ErrorResponse& sofar);
    bool streamRow(PerformTableRow* row);
    bool applyStagedStream(bool copied, long rows);

    PerformTableHandle _table;
    RWEString _factTableName;
    bool _initialised = false;
    bool _configFailed = false;
    int _batchCount = 0;
    int _window = 0;  // rows the batch window was moved down by
    std::vector<Position> _positions;      // insert bind positions
    std::vector<int> _updateOrder;         // update bind positions, as insert positions
    std::vector<std::unique_ptr<FieldBlock>> _blocks;
    std::vector<std::vector<short>> _indicators;  // per position; empty for key columns
    std::vector<int> _batchLines;                 // the input line of each batch row
    std::string _refused;
    esql::Statement _insert;
    esql::Statement _update;
    bool _insertReady = false;
    bool _updateReady = false;
    RWEString _insertSql;
    RWEString _updateSql;
    // The set-based update of a batch: the batch COPY-filled into a temporary table (one
    // column per update bind, unique on the key binds), one UPDATE ... FROM it, emptied.
    std::string _stagedSet;
    std::string _stagedWhere;
    std::vector<int> _stagedBinds;  // the N of each update bind :PN, in the update's order
    int _stagedKeys = 0;            // the last of them are the key's
    bool _stageTried = false;
    bool _stageReady = false;
    std::string _stageName;
    std::string _joinsOff;   // the join methods for the update, and the session's own
    std::string _joinsBack;
    esql::Statement _stageInsert;
    esql::Statement _stageUpdate;
    // The COPY of the rows after the first batch, when that batch went in whole as inserts
    // (into the fact table) or as updates (into the staging table); declared after the
    // statements it streams for.
    bool _streamable = false;
    bool _streamTried = false;
    bool _streamUpdates = false;
    int _offered = 0;  // rows offered to the batches
    esql::CopyStream _stream;
    std::vector<int> _streamOrder;  // the insert positions the COPY's columns take
    std::vector<PerformTableRow*> _streamed;
    std::vector<const char*> _streamValues;
};

class TSFill : public TSSql {
  public:
    TSFill(PerformTableHandle table, DatabaseTableInfo& info, LogUser& logger);
    ~TSFill() override;

    ErrorResponse addRow(PerformTableRow* row) override { return insertRowSQLDA(row); }
    ErrorResponse flushRows() override;
    // The rows after a first batch that went in whole as inserts, or as updates, go as one
    // COPY until the flush (the table load's fill); the rows offered must stay unchanged
    // until then.
    void streamAfterFirstBatch() { allowStream(); }
    int getRowsInserted() const { return _rowsInserted; }
    int getRowsUpdated() const { return _rowsUpdated; }

  private:
    TableInsertMode _mode;
};
