#include "loader/tssql.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "catalog.h"
#include "kit/collections.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "sysutil/loguser.h"
#include "sysutil/stacktracer.h"

namespace {

// The first width of a value block; it grows with the values.
constexpr int kInitialFieldWidth = 32;

bool showSql() {
    static const bool on = std::getenv("SHOW_SQL") != nullptr;
    return on;
}

std::string asciiLower(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

}  // namespace

// One bind position of the insert statement: the table column it takes its values from,
// that column's value position in the rows, and whether it belongs to an update key.
struct TSSql::Position {
    int column;
    int rowPosition;
    bool key;
};

// ---------------------------------------------------------------------------- FieldBlock

FieldBlock::FieldBlock(int width, int count)
    : _width(static_cast<size_t>(std::max(width, 1))),
      _count(static_cast<size_t>(std::max(count, 0))),
      _block(_width * _count, '\0') {}

FieldBlock::~FieldBlock() = default;

void FieldBlock::setField(int i, const char* text) {
    setField(i, text, text ? std::strlen(text) : 0);
}

void FieldBlock::setField(int i, const char* text, size_t length) {
    if (length + 1 > _width) {
        // Re-lay the fields at the new width: every value is bound whole.
        const size_t width = length + 1;
        std::vector<char> wider(width * _count, '\0');
        for (size_t k = 0; k < _count; ++k)
            std::memcpy(wider.data() + k * width, _block.data() + k * _width, _width);
        _block.swap(wider);
        _width = width;
    }
    char* field = fieldData(i);
    if (length) std::memcpy(field, text, length);
    field[length] = '\0';
}

int FieldBlock::fieldWidth(int i) const {
    const char* field = _block.data() + static_cast<size_t>(i) * _width;
    return static_cast<int>(strnlen(field, _width));
}

// --------------------------------------------------------------------- TableStateMachine

namespace {
bool& pitchSwitch() {
    static bool on = std::getenv("PITCHONEROW") != nullptr;
    return on;
}
}  // namespace

bool TableStateMachine::pitchOneRow() {
    return pitchSwitch();
}

void TableStateMachine::pitchOneRow(bool on) {
    pitchSwitch() = on;
}

TableStateMachine::TableStateMachine(TableInsertMode mode) : _mode(mode) {
    setInitialState(mode);
}

void TableStateMachine::setInitialState(TableInsertMode mode) {
    _mode = mode;
    _action = 1;
    _flipped = false;
    switch (mode) {
        case InsertUpdate:
        case InsertOnly: _state = InsertState; break;
        case UpdateInsert:
        case UpdateOnly: _state = UpdateState; break;
        default: _state = NoTableState; break;
    }
}

bool TableStateMachine::isExpected(int code) const {
    return (inInsertState() && code == -1) || (inUpdateState() && code == 1403);
}

void TableStateMachine::registerError(int code, int processed, int expected) {
    if (code == 0 && !(inUpdateState() && processed < expected)) {
        if (processed == expected) _action = 1;
        return;
    }
    if (_mode == InsertUpdate || _mode == UpdateInsert)
        fallBackRule(code, processed, expected);
    else if (_mode == InsertOnly || _mode == UpdateOnly)
        singleRule(code);
}

void TableStateMachine::singleRule(int code) {
    _action = pitchOneRow() || (inInsertState() && code == -1) ? 2 : 3;
}

void TableStateMachine::fallBackRule(int code, int processed, int expected) {
    if (inUpdateState() && (code == 0 || code == 1403) && processed < expected) {
        _action = 4;
        _state = InsertState;
        _flipped = true;
        return;
    }
    if (isExpected(code)) {
        if (!_flipped || processed != 0) {
            _action = 1;
            _state = flip(_state);
            _flipped = true;
        } else {
            // Just flipped, and the very first row failed again: drop it.
            _action = 2;
            _flipped = false;
        }
        return;
    }
    _action = pitchOneRow() ? 2 : 3;
}

// ------------------------------------------------------------------------------- TSSql

TSSql::TSSql(PerformTableHandle table, DatabaseTableInfo& info, LogUser& logger)
    : SqlStatus(logger, info), _table(table), _factTableName(table->factTableName()) {
    StackTrack track("TSSql::TSSql()");
}

TSSql::~TSSql() {
    StackTrack track("TSSql::~TSSql()");
    resetArrayHeads();
}

int TSSql::getColumnCount() const {
    return _table->columnCount();
}

int TSSql::placeholderColumnCount() const {
    return _table->placeholderColumnCount();
}

RWEString TSSql::getColumnName(int i) const {
    return _table->columnName(i);
}

RWEString TSSql::getSqlStatement(int i) const {
    return _table->sqlStatement(i);
}

PerformColumn* TSSql::performColumn(int i) const {
    return _table->performColumn(i);
}

bool TSSql::realColumnFlag(int i) const {
    return performColumn(i)->defined() != 0;
}

bool TSSql::isUniqueFlag(int i) const {
    return performColumn(i)->uniqueFlag() != 0;
}

bool TSSql::isPrimaryKey(int i) const {
    const PerformColumn* c = performColumn(i);
    return c->dbKeyFlag() || c->tsFlag();
}

bool TSSql::isLiteral(int i) const {
    return performColumn(i)->isLiteral() != 0;
}

int TSSql::placeholderCount(int i) const {
    return performColumn(i)->placeholderCount();
}

int TSSql::getMaxMemberLength(int i) const {
    RWOrdered rows;
    _table->fetchAllRowHandles(rows);
    size_t longest = 0;
    for (size_t k = 0; k < rows.entries(); ++k) {
        const auto* h = static_cast<const PerformRowHandle*>(rows[k]);
        longest = std::max(longest, h->row()->columnValue(i).length());
    }
    rows.clearAndDestroy();
    return static_cast<int>(longest) + 1;
}

ErrorResponse TSSql::handleDeadLock(char* message) {
    if (_table->requeueFlag()) {
        _table->requeueRequested = 1;
        logMessage(message);
        return ErrorResponse(1, 1);
    }
    return ErrorResponse(logError(message), 1, 1);
}

ErrorResponse TSSql::initialize(PerformTableRow* row) {
    ErrorResponse response(1, 0);
    if (_initialised) return response;
    response += determineFactTable(row);
    response += prepareSQLDAs();
    setArrayHeads();
    _initialised = true;
    return response;
}

ErrorResponse TSSql::determineFactTable(PerformTableRow* row) {
    ErrorResponse response(1, 0);
    if (!row) return response;
    int column = -1;
    for (int c = 0; c < getColumnCount() && column < 0; ++c)
        if (asciiLower(getColumnName(c).str()) == "tstamp") column = c;
    if (column < 0) return response;
    RWEString stamp;
    if (isLiteral(column)) {
        stamp = getSqlStatement(column);
    } else {
        int position = column;
        for (int c = 0; c < column; ++c)
            if (isLiteral(c)) --position;
        stamp = row->columnValue(position);
    }
    RWEString connection = _connection.connectString();
    esql::Statement query;
    std::vector<RWCString> out;
    std::vector<bool> nulls;
    const RWEString base = _table->factTableName();
    if (query.prepare(connection, "SELECT cvd_traffic_redefinition.get_loader_table(:b1, :b2)",
                      _sqlca) &&
        query.selectInto({base.data(), stamp.data()}, out, &nulls, _sqlca) && nulls[0]) {
        _sqlca.sqlcode = -1405;
        _sqlca.message = "ORA-01405: fetched column value is NULL";
        _sqlca.fullText = _sqlca.message;
    }
    if (getError() < 0 || getError() == esql::kNotFound || out.empty()) {
        printSqlError("DETERMINE FACT TABLE", response);
    } else {
        _factTableName = out[0];
    }
    std::cout << "Using table: " << _factTableName << std::endl;
    return response;
}

// The fact table as the catalog has it, and the catalog's spelling of every column of the
// statements (found without regard to case), quoted; false after reporting a name that is
// not there.
bool TSSql::findCatalogNames(std::vector<RWEString>& names, ErrorResponse& response) {
    const RWEString connection = _connection.connectString();
    RWCString quotedTable;
    if (!loadercatalog::table(connection, _factTableName.str(), _sqlca, quotedTable)) {
        printSqlError("INSERTDA PREPARE", response);
        return false;
    }

    esql::Statement columns;
    std::vector<std::vector<RWCString>> rows;
    std::vector<std::pair<std::string, std::string>> catalog;  // name, quoted
    if (columns.prepare(connection,
                        "SELECT a.attname, pg_catalog.quote_ident(a.attname)"
                        " FROM pg_catalog.pg_attribute a WHERE a.attrelid = (:t)::regclass"
                        " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                        _sqlca) &&
        columns.open({quotedTable.data()}, _sqlca)) {
        for (;;) {
            const int fetched = columns.fetch(esql::kMaxArrayRows, rows, nullptr, _sqlca);
            for (const auto& r : rows) catalog.emplace_back(r[0].str(), r[1].str());
            if (getError() != 0 || fetched == 0) break;
        }
        esql::CommArea closed;
        columns.close(closed);
    }
    if (isNotFound()) _sqlca.clear();
    if (isError()) {
        printSqlError("INSERTDA PREPARE", response);
        return false;
    }
    names.assign(static_cast<size_t>(getColumnCount()), RWEString());
    for (int c = 0; c < getColumnCount(); ++c) {
        const std::string wanted = getColumnName(c).str();
        const std::pair<std::string, std::string>* found = nullptr;
        for (const auto& entry : catalog)
            if (entry.first == wanted) found = &entry;
        for (size_t k = 0; !found && k < catalog.size(); ++k)
            if (asciiLower(catalog[k].first) == asciiLower(wanted)) found = &catalog[k];
        if (found) names[static_cast<size_t>(c)] = RWEString(found->second);
    }
    _factTableName = quotedTable;
    return true;
}

// The pieces of the two statements, gathered column by column.
struct TSSql::StatementParts {
    std::vector<std::string> insertNames;
    std::vector<std::string> insertValues;
    std::vector<std::string> setItems;
    std::vector<std::string> whereItems;
    // The same items over the staging table's columns (v.pN for :PN), and the N of each
    // bind in the order the update names them.
    std::vector<std::string> stagedSet;
    std::vector<std::string> stagedWhere;
    std::vector<int> setBinds;
    std::vector<int> whereBinds;
    std::vector<int> setPositions;    // insert positions, in the update's SET order
    std::vector<int> wherePositions;  // insert positions, in the update's WHERE order
};

ErrorResponse TSSql::prepareSQLDAs() {
    StackTrack track("TSSql::prepareSQLDAs()");
    ErrorResponse response(1, 0);
    std::vector<RWEString> names;
    StatementParts parts;
    if (!findCatalogNames(names, response) || !collectBindPositions(names, parts, response)) {
        _configFailed = true;
        return response;
    }
    composeStatements(parts);
    const bool hasKey = !parts.whereItems.empty();
    if (!checkUpdateKey(hasKey, response)) {
        _configFailed = true;
        return response;
    }
    allocateValueBlocks();
    prepareStatements(hasKey, response);
    return response;
}

// The value position of each column: literal columns have no cell in the rows.
std::vector<int> TSSql::rowPositions() const {
    const int columns = getColumnCount();
    std::vector<int> positions(static_cast<size_t>(columns));
    for (int c = 0, p = 0; c < columns; ++c) {
        positions[static_cast<size_t>(c)] = p;
        if (!isLiteral(c)) ++p;
    }
    return positions;
}

// Walks the columns (a column with an SQL text of n placeholders takes n cells), fills the
// statement parts and the bind positions; false after reporting a column the fact table
// lacks.
bool TSSql::collectBindPositions(const std::vector<RWEString>& names, StatementParts& parts,
                                 ErrorResponse& response) {
    const int columns = getColumnCount();
    const int placeholders = _table->dbPholderCount();
    const std::vector<int> rowPosition = rowPositions();
    _positions.clear();
    int bind = 0;
    for (int c = 0; c < columns;) {
        const RWEString sql = getSqlStatement(c);
        const int count = placeholderCount(c);
        const int consumed = sql.isNull() ? 1 : std::max(1, count);
        if (isUniqueFlag(c)) {
            c += consumed;
            continue;
        }
        const bool key = isPrimaryKey(c);
        const std::string name = names[static_cast<size_t>(c)].str();
        if (name.empty()) {
            reportMissingColumn(c, response);
            return false;
        }
        int stagedBind = bind;
        const std::string staged = bindValue(c, sql, count, stagedBind, "v.p", nullptr);
        const std::string value =
            bindValue(c, sql, count, bind, ":P", key ? &parts.whereBinds : &parts.setBinds);
        parts.insertNames.push_back(name);
        parts.insertValues.push_back(value);
        (key ? parts.whereItems : parts.setItems).push_back(name + "=" + value);
        (key ? parts.stagedWhere : parts.stagedSet).push_back(name + "=" + staged);
        if (!isLiteral(c)) {
            for (int k = c; k < c + consumed && k < columns; ++k) {
                if (static_cast<int>(_positions.size()) >= placeholders) break;
                (key ? parts.wherePositions : parts.setPositions)
                    .push_back(static_cast<int>(_positions.size()));
                _positions.push_back({k, rowPosition[static_cast<size_t>(k)], key});
            }
        }
        c += consumed;
    }
    return true;
}

void TSSql::reportMissingColumn(int c, ErrorResponse& response) {
    const std::string text = "ORA-00904: invalid identifier: " + getColumnName(c).str() + " of " +
                             _factTableName.str();
    _sqlca.clear();
    _sqlca.sqlcode = -904;
    _sqlca.message = text;
    _sqlca.fullText = text;
    printSqlError("INSERTDA PREPARE", response);
}

// A column's value text in the statements: a literal as it is, an SQL text with its "{}"
// replaced by the next bind names, otherwise the next bind name alone.
// `prefix` names the binds (":P", or "v.p" for the staging table's columns); `binds` (when
// given) gets each bind's number, and a miscount is logged only then.
std::string TSSql::bindValue(int c, const RWEString& sql, int count, int& bind,
                             const char* prefix, std::vector<int>* binds) {
    if (isLiteral(c)) return sql.str();
    if (sql.isNull()) {
        if (binds) binds->push_back(bind);
        return prefix + std::to_string(bind++);
    }
    std::string value = sql.str();
    size_t at = 0;
    for (int k = 0; k < count; ++k) {
        at = value.find("{}", at);
        if (at == std::string::npos) {
            if (!binds) break;
            char text[512];
            std::snprintf(text, sizeof text,
                          "ERROR: Miscount of placeholders in SQL string (%s, %d)\n", sql.data(),
                          count);
            logMessage(text);
            break;
        }
        if (binds) binds->push_back(bind);
        const std::string p = prefix + std::to_string(bind++);
        value.replace(at, 2, p);
        at += p.size();
    }
    return value;
}

void TSSql::composeStatements(const StatementParts& parts) {
    auto join = [](const std::vector<std::string>& items, const char* separator) {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += separator;
            out += items[i];
        }
        return out;
    };
    _insertSql = RWEString("INSERT INTO " + _factTableName.str() + " (" +
                           join(parts.insertNames, ",") + ") VALUES (" +
                           join(parts.insertValues, ",") + ")");
    std::string update = "UPDATE " + _factTableName.str() + " SET " + join(parts.setItems, ", ");
    if (!parts.whereItems.empty()) update += " WHERE " + join(parts.whereItems, " AND ");
    _updateSql = RWEString(update);
    _stagedSet = join(parts.stagedSet, ", ");
    _stagedWhere = join(parts.stagedWhere, " AND ");
    _stagedBinds = parts.setBinds;
    _stagedBinds.insert(_stagedBinds.end(), parts.whereBinds.begin(), parts.whereBinds.end());
    _stagedKeys = static_cast<int>(parts.whereBinds.size());
    _updateOrder = parts.setPositions;
    _updateOrder.insert(_updateOrder.end(), parts.wherePositions.begin(),
                        parts.wherePositions.end());
    if (showSql()) {
        logMessage((_insertSql + "\n").data());
        logMessage((_updateSql + "\n").data());
    }
}

// A table that needs updates but has no key column would overwrite every row of the fact
// table with each update: it is not loaded at all.
bool TSSql::checkUpdateKey(bool hasKey, ErrorResponse& response) {
    const TableInsertMode mode = _table->tableInsertMode();
    if ((mode == InsertUpdate || mode == UpdateInsert || mode == UpdateOnly) && !hasKey) {
        const std::string text = "FCT: Failed to configure table: " + _factTableName.str() + "\n";
        response += ErrorResponse(logError(text.c_str()), 1, 1);
        return false;
    }
    return true;
}

// The value blocks: a block widens when a longer value comes (values are bound whole), so
// the table's rows need no pass of their own to size them.
void TSSql::allocateValueBlocks() {
    _blocks.clear();
    _indicators.assign(_positions.size(), {});
    _batchLines.assign(kBatchRows, 0);
    for (size_t i = 0; i < _positions.size(); ++i) {
        _blocks.push_back(std::make_unique<FieldBlock>(kInitialFieldWidth, kBatchRows));
        if (!_positions[i].key) _indicators[i].assign(kBatchRows, 0);
    }
}

void TSSql::prepareStatements(bool hasKey, ErrorResponse& response) {
    const TableInsertMode mode = _table->tableInsertMode();
    const RWEString connection = _connection.connectString();
    if (mode != UpdateOnly) {
        if (!_insert.prepare(connection, _insertSql, _sqlca)) {
            printSqlError("INSERTDA PREPARE", response);
        } else if (_insert.bindCount() != static_cast<int>(_positions.size())) {
            if (!_table->requeueRequested) response += ErrorResponse(logError("INSERTDA MISMATCH\n"), 1, 1);
        } else {
            _insertReady = true;
        }
    }
    // Without a key the update would have no WHERE clause: it is never prepared.
    if (mode != InsertOnly && hasKey) {
        if (!_update.prepare(connection, _updateSql, _sqlca)) {
            printSqlError("UPDATEDA PREPARE", response);
        } else if (_update.bindCount() != static_cast<int>(_updateOrder.size())) {
            if (!_table->requeueRequested) response += ErrorResponse(logError("UPDATEDA MISMATCH\n"), 1, 1);
        } else {
            _updateReady = true;
        }
    }
}

void TSSql::setArrayHeads() {
    _window = 0;
}

void TSSql::resetArrayHeads() {
    _window = 0;
}

std::vector<esql::HostColumn> TSSql::window(const std::vector<int>& positions) const {
    std::vector<esql::HostColumn> columns;
    columns.reserve(positions.size());
    for (int i : positions) {
        FieldBlock& block = *_blocks[static_cast<size_t>(i)];
        const size_t width = static_cast<size_t>(block.fieldSize());
        const std::vector<short>& indicators = _indicators[static_cast<size_t>(i)];
        columns.push_back({static_cast<char*>(block) + static_cast<size_t>(_window) * width, width,
                           indicators.empty() ? nullptr : indicators.data() + _window});
    }
    return columns;
}

ErrorResponse TSSql::insertRowSQLDA(PerformTableRow* row) {
    StackTrack track("TSSql::insertRowSQLDA()");
    ErrorResponse response = initialize(row);
    if (_configFailed) return ErrorResponse(response, 1, 1);
    if (_stream.isOpen()) {
        if (streamRow(row)) return response;
        response += endStream();
        return response;
    }
    if (_batchCount == kBatchRows) {
        response += flushRows();
        openStream(response);
        if (_stream.isOpen()) {
            if (!streamRow(row)) response += endStream();
            return response;
        }
    }
    if (_table->requeueRequested) return response;
    ++_offered;
    for (size_t i = 0; i < _positions.size(); ++i) {
        const int p = _positions[i].rowPosition;
        const RWEString& value = row->columnValue(p);
        _blocks[i]->setField(_batchCount, value.data(), value.length());
        if (!_indicators[i].empty())
            _indicators[i][static_cast<size_t>(_batchCount)] = row->isNull(p) ? -1 : 0;
    }
    _batchLines[static_cast<size_t>(_batchCount)] = row->sourceLine();
    ++_batchCount;
    return response;
}

// The rows after a first batch that went in whole as inserts (new objects, as a rule) go
// as one COPY, which the server takes while the next rows are made. After a first batch
// that went in whole as updates (a reload) they are COPY-filled into the staging table of
// the set-based update and applied by one update at the flush, all within a savepoint.
namespace {
constexpr const char* kStreamSavepoint = "tsfill_stream";
}  // namespace

void TSSql::openStream(const ErrorResponse& sofar) {
    if (!_streamable || _streamTried) return;
    _streamTried = true;
    if (sofar.errorRecorded() || _table->requeueRequested || _batchCount != 0 || !_refused.empty())
        return;
    esql::CommArea quiet;
    if (_insertReady && _rowsUpdated == 0 && _rowsInserted == _offered &&
        esql::CopyStream::usable(_insert)) {
        _streamOrder.resize(_positions.size());
        for (size_t i = 0; i < _positions.size(); ++i) _streamOrder[i] = static_cast<int>(i);
        if (_stream.open(_insert, quiet)) _streamValues.assign(_streamOrder.size(), nullptr);
        return;
    }
    if (_rowsInserted != 0 || _rowsUpdated != _offered || !prepareStage() ||
        !esql::CopyStream::usable(_stageInsert))
        return;
    const RWEString connection = _connection.connectString();
    if (!esql::savepoint(connection, kStreamSavepoint, quiet)) return;
    _streamOrder = _updateOrder;
    if (_stream.open(_stageInsert, quiet)) {
        _streamUpdates = true;
        _streamValues.assign(_streamOrder.size(), nullptr);
    } else {
        esql::releaseSavepoint(connection, kStreamSavepoint, quiet);
    }
}

// One row into the open COPY; false when the COPY failed (endStream then sends its rows
// again, this one with them).
bool TSSql::streamRow(PerformTableRow* row) {
    for (size_t k = 0; k < _streamOrder.size(); ++k) {
        const size_t i = static_cast<size_t>(_streamOrder[k]);
        const int p = _positions[i].rowPosition;
        const bool null = !_indicators[i].empty() && row->isNull(p);
        _streamValues[k] = null ? nullptr : row->columnValue(p).data();
    }
    _streamed.push_back(row);
    return _stream.add(_streamValues.data());
}

// The staged rows of a reload applied by one update. True when every staged row met its
// one fact row; else nothing of the stream stays (its savepoint undone).
bool TSSql::applyStagedStream(bool copied, long rows) {
    const RWEString connection = _connection.connectString();
    esql::CommArea applied;
    const bool done = copied && _stageUpdate.execute({}, applied) && applied.rowsProcessed == rows;
    esql::CommArea quiet;
    if (!done) {
        esql::rollbackToSavepoint(connection, kStreamSavepoint, quiet);
        return false;
    }
    esql::releaseSavepoint(connection, kStreamSavepoint, quiet);
    esql::executeImmediate(connection, "TRUNCATE " + _stageName, quiet);
    if (!quiet.ok()) _stageReady = false;
    _rowsUpdated += static_cast<int>(applied.rowsProcessed);
    _sqlca = applied;
    return true;
}

ErrorResponse TSSql::endStream() {
    ErrorResponse response(1, 0);
    if (!_stream.isOpen()) return response;
    esql::CommArea written;
    std::vector<PerformTableRow*> rows;
    rows.swap(_streamed);
    const bool copied = _stream.finish(written);
    if (_streamUpdates) {
        _streamUpdates = false;
        // A row that is new, or a key named twice, and the rows go again in batches.
        if (applyStagedStream(copied, static_cast<long>(rows.size()))) return response;
    } else if (copied) {
        _rowsInserted += static_cast<int>(written.rowsProcessed);
        _sqlca = written;
        return response;
    }
    // Nothing of the COPY stayed: its rows go the batched way.
    for (PerformTableRow* row : rows) {
        if (_table->requeueRequested) break;
        response += insertRowSQLDA(row);
    }
    return response;
}

ErrorResponse TSSql::pushdown(int n) {
    StackTrack track("TSSql::pushdown()");
    if (_batchCount - n < 0) {
        _batchCount = 0;
        return logError("Error: Pushdown exceeded batch array\n");
    }
    _window += n;
    _batchCount -= n;
    return ErrorResponse(1, 0);
}

ErrorResponse TSSql::pushdownAllRows() {
    _batchCount = 0;
    return ErrorResponse(1, 1);
}

ErrorResponse TSSql::sendToDB(TableState state) {
    StackTrack track("TSSql::sendToDB()");
    ErrorResponse response(1, 0);
    if (_batchCount <= 0) {
        _batchCount = 0;
        _sqlca.clear();
        return response;
    }
    const bool insert = state == InsertState;
    esql::Statement& statement = insert ? _insert : _update;
    const bool ready = insert ? _insertReady : _updateReady;
    if (!ready) {
        // Never prepared (a failed prepare or a mismatch was reported): nothing is sent.
        _sqlca.clear();
        _sqlca.sqlcode = -1003;
        _sqlca.message = insert ? "ORA-01003: no statement parsed (INSERT)"
                                : "ORA-01003: no statement parsed (UPDATE)";
        _sqlca.fullText = _sqlca.message;
        return ErrorResponse(1, 1);
    }
    std::vector<int> order;
    if (insert) {
        order.resize(_positions.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    } else {
        order = _updateOrder;
    }
    const std::vector<esql::HostColumn> columns = window(order);
    if (insert || !stagedUpdate(columns))
        statement.executeArray(columns.data(), static_cast<int>(columns.size()), _batchCount, _sqlca);
    if (insert) {
        if (getError() != 0 && getError() != -1) {
            printSqlError("EXECUTE INSERT", response);
            reportRefusedRow();
            response.setFlag(response.goOn(), 1);
        }
        _rowsInserted += static_cast<int>(rowsProcessed());
    } else {
        if (getError() != 0 && getError() != esql::kNotFound) {
            printSqlError("EXECUTE UPDATE", response);
            reportRefusedRow();
            response.setFlag(response.goOn(), 1);
        }
        _rowsUpdated += static_cast<int>(rowsProcessed());
    }
    return response;
}

// The staging table of the set-based update, made on the first update of the writer (inside
// the load's transaction, dropped at its commit or rollback). False when it cannot be
// used: the update then goes row by row.
bool TSSql::prepareStage() {
    if (_stageTried) return _stageReady;
    _stageTried = true;
    const int binds = _update.bindCount();
    if (!_updateReady || _stagedKeys == 0 || static_cast<int>(_stagedBinds.size()) != binds ||
        static_cast<int>(_updateOrder.size()) != binds)
        return false;
    static int made = 0;
    _stageName = "tsfill_stage_";
    _stageName.append(std::to_string(++made));
    std::string columns;
    std::string keys;
    std::string names;
    std::string values;
    for (int i = 0; i < binds; ++i) {
        std::string column = "p";
        column.append(std::to_string(_stagedBinds[static_cast<size_t>(i)]));
        const std::string type = _update.bindType(i).str();
        if (type.empty()) return false;
        columns.append(column).append(" ").append(type).append(", ");
        if (i >= binds - _stagedKeys) keys.append(keys.empty() ? "" : ", ").append(column);
        names.append(i ? ", " : "").append(column);
        values.append(i ? ", :s" : ":s").append(std::to_string(i));
    }
    const RWEString connection = _connection.connectString();
    esql::CommArea quiet;
    // Unique on the key binds: a batch naming one key twice goes row by row, so that each
    // of its rows is counted and the last one offered stays, as a row-by-row update does.
    esql::executeImmediate(connection,
                           "CREATE TEMPORARY TABLE " + _stageName + " (" + columns + "UNIQUE (" +
                               keys + ")) ON COMMIT DROP",
                           quiet);
    if (!quiet.ok()) return false;
    // A batch is a few rows of a large table: each of its keys is looked up in the fact
    // table's key, where the planner, knowing nothing of the staging table, would scan the
    // whole fact table for every batch. The join methods are switched off around the
    // update only, and then set back to what the session had.
    esql::Statement settings;
    std::vector<RWCString> were;
    if (!settings.prepare(connection,
                          "SELECT current_setting('enable_hashjoin'), "
                          "current_setting('enable_mergejoin')",
                          quiet) ||
        !settings.selectInto({}, were, nullptr, quiet) || were.size() != 2)
        return false;
    for (const RWCString& value : were)
        if (value.str() != "on" && value.str() != "off") return false;
    _joinsOff = "SET LOCAL enable_hashjoin = off; SET LOCAL enable_mergejoin = off";
    _joinsBack = "SET LOCAL enable_hashjoin = " + were[0].str() +
                 "; SET LOCAL enable_mergejoin = " + were[1].str();
    _stageReady =
        _stageInsert.prepare(connection,
                             "INSERT INTO " + _stageName + " (" + names + ") VALUES (" + values + ")",
                             quiet) &&
        _stageInsert.bindCount() == binds &&
        _stageUpdate.prepare(connection,
                             "UPDATE " + _factTableName.str() + " SET " + _stagedSet + " FROM " +
                                 _stageName + " v WHERE " + _stagedWhere,
                             quiet) &&
        _stageUpdate.bindCount() == 0;
    return _stageReady;
}

// The batch's update as one statement; false (nothing changed) when the batch has to go row
// by row: no staging table, or a batch the staging table or the update refuses (other than
// by a deadlock), which the row-by-row update then names.
bool TSSql::stagedUpdate(const std::vector<esql::HostColumn>& columns) {
    if (!prepareStage()) return false;
    const RWEString connection = _connection.connectString();
    esql::CommArea staged;
    bool done = _stageInsert.executeArray(columns.data(), static_cast<int>(columns.size()),
                                          _batchCount, staged) &&
                staged.rowsProcessed == _batchCount;
    if (done) {
        esql::CommArea joins;
        esql::executeImmediate(connection, _joinsOff, joins);
        done = joins.ok() && _stageUpdate.execute({}, staged);
        // A deadlock or lock time-out is the batch's answer, as it would be row by row.
        const int code = staged.sqlcode;
        if (!done && (code == -60 || code == -4020 || code == -4021)) done = true;
    }
    if (done) _sqlca = staged;
    esql::CommArea cleared;
    esql::executeImmediate(connection, "TRUNCATE " + _stageName + "; " + _joinsBack, cleared);
    if (!cleared.ok()) _stageReady = false;
    return done;
}

// Names the row an array execution stopped at: the input line it was parsed from and its key
// values as bound, so that the file can be mended there.
void TSSql::reportRefusedRow() {
    const long failed = _sqlca.failedRow;
    if (failed < 0 || _window + failed >= kBatchRows) return;
    const int at = _window + static_cast<int>(failed);
    std::string text = "RRF: The database refused the row";
    if (const int line = _batchLines[static_cast<size_t>(at)]; line > 0)
        text += " of line " + std::to_string(line);
    const char* separator = " (";
    for (size_t i = 0; i < _positions.size(); ++i) {
        if (!_positions[i].key) continue;
        text += separator;
        text += getColumnName(_positions[i].column).str() + " " + _blocks[i]->fieldData(at);
        separator = ", ";
    }
    if (*separator == ',') text += ")";
    text += ": " + _sqlca.message.str();
    if (_refused.empty()) _refused = text.substr(5);
    logMessage((text + "\n").c_str());
}

ErrorResponse TSSql::firstAdd(TableInsertMode mode) {
    StackTrack track("TSSql::firstAdd()");
    TableStateMachine machine(mode);
    ErrorResponse response = initialize(nullptr);
    if (_configFailed) {
        _batchCount = 0;
        return ErrorResponse(response, 1, 1);
    }
    while (_batchCount > 0) {
        if (_table->requeueRequested) {
            _batchCount = 0;
            break;
        }
        const int expected = _batchCount;
        const TableState state = machine.getState();
        response += sendToDB(state);
        machine.registerError(getError(), static_cast<int>(rowsProcessed()), expected);
        switch (machine.getAction()) {
            case 1: response += pushdown(static_cast<int>(rowsProcessed())); break;
            case 2: response += pushdown(static_cast<int>(rowsProcessed()) + 1); break;
            case 3: response += pushdownAllRows(); break;
            case 4: response += firstAdd(InsertOnly); break;
            default: response += pushdownAllRows(); break;
        }
        // A round that neither moved the window nor changed the state would repeat forever
        // (a table without insert mode, say): the rest of the batch is given up.
        if (_batchCount == expected && machine.getState() == state && getError() != 0)
            response += pushdownAllRows();
    }
    resetArrayHeads();
    return response;
}

ErrorResponse TSSql::performCommit() {
    StackTrack track("TSSql::performCommit()");
    ErrorResponse response(1, 0);
    esql::commit(_connection.connectString(), _sqlca);
    if (getError() < 0) printSqlError("COMMIT", response);
    return response;
}

// ------------------------------------------------------------------------------- TSFill

TSFill::TSFill(PerformTableHandle table, DatabaseTableInfo& info, LogUser& logger)
    : TSSql(table, info, logger), _mode(table->tableInsertMode()) {}

TSFill::~TSFill() = default;

ErrorResponse TSFill::flushRows() {
    ErrorResponse response = endStream();
    response += firstAdd(_mode);
    return response;
}
