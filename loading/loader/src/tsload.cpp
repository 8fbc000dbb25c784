#include "loader/tsload.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "catalog.h"
#include "inparts.h"
#include "kit/collections.h"
#include "kitext/sortfunctions.h"
#include "loader/dbconnectionmanager.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "perftable/tableinfo.h"
#include "sysutil/loguser.h"

namespace {

bool showSql() {
    static const bool on = std::getenv("SHOW_SQL") != nullptr;
    return on;
}

// A text as an element list of a PostgreSQL array literal.
std::string arrayLiteral(const std::vector<std::string_view>& items) {
    size_t size = 2;
    for (std::string_view item : items) size += item.size() + 3;
    std::string out;
    out.reserve(size);
    out += '{';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char ch : items[i]) {
            if (ch == '"' || ch == '\\') out += '\\';
            out += ch;
        }
        out += '"';
    }
    out += '}';
    return out;
}

std::string_view view(const RWEString& text) {
    return std::string_view(text.data(), text.length());
}

std::string cut(const RWEString& text, size_t most) {
    std::string s = text.str();
    if (s.size() > most) s.resize(most);
    return s;
}

// Whether loader_history holds last loads of the table's series: 1 it does, 0 it does not,
// -1 the look-up failed.
int seriesHistory(const RWEString& connection, const TSTable& ts) {
    esql::Statement any;
    std::vector<RWCString> found;
    esql::CommArea quiet;
    const std::string series = cut(ts.getTimeseriesName(), 30);
    if (!any.prepare(connection, "SELECT 1 FROM loader_history WHERE timeseries_name = :ts LIMIT 1", quiet))
        return -1;
    if (any.selectInto({series.c_str()}, found, nullptr, quiet)) return 1;
    return quiet.sqlcode == esql::kNotFound ? 0 : -1;
}

// The rows of a table in the order the table yields them, fetched once for every step of
// its load; the table, which the load holds and nothing changes meanwhile, keeps them.
class TableRows {
  public:
    explicit TableRows(const PerformTableHandle& table) : rows(table->rowList()), _table(table) {}
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;

    std::vector<PerformTableRow*> rows;

  private:
    PerformTableHandle _table;
};

// "(CAST(:a0 AS t0), CAST(:b0 AS t1)), (...)" for `rows` rows of these columns.
std::string valuesList(int rows, const std::vector<std::pair<const char*, const char*>>& columns) {
    std::string out;
    for (int i = 0; i < rows; ++i) {
        out += i ? ", (" : "(";
        for (size_t c = 0; c < columns.size(); ++c) {
            if (c) out += ", ";
            out += "CAST(:";
            out += columns[c].first;
            out += std::to_string(i) + " AS " + columns[c].second + ")";
        }
        out += ')';
    }
    return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void timedLine(const char* prefix, std::chrono::steady_clock::time_point start) {
    if (!TableLoadSwitches::current().timedComponents) return;
    std::cout << prefix << secondsSince(start) << "s." << std::endl;
}

}  // namespace

// ----------------------------------------------------------------------------- TSTable

TSTable::TSTable(PerformTableHandle table) : _table(table) {
    int value = 0;
    bool haveId = false;
    bool haveTs = false;
    for (int c = 0; c < _table->columnCount(); ++c) {
        const PerformColumn* column = _table->performColumn(c);
        const bool literal = column->isLiteral() != 0;
        if (!haveId && column->idFlag()) {
            haveId = true;
            _idColumn = column->name();
            _idPosition = literal ? -1 : value;
            if (literal) _idLiteral = column->sql();
        }
        if (!haveTs && column->tsFlag()) {
            haveTs = true;
            _tsColumn = column->name();
            _tsPosition = literal ? -1 : value;
            if (literal) _tsLiteral = column->sql();
        }
        if (!literal) ++value;
    }
    char text[256];
    if (!haveId) {
        std::snprintf(text, sizeof text,
                      "FATAL ERROR: Timeseries %s must be configured with a obejct identifier (I) field\n",
                      getTimeseriesName().data());
        _error = text;
    } else if (!haveTs) {
        std::snprintf(text, sizeof text,
                      "FATAL ERROR: Timeseries %s must be configured with a timestamp (T) field\n",
                      getTimeseriesName().data());
        _error = text;
    }
}

const RWEString& TSTable::getObjectId(PerformTableRow* row) const {
    return _idPosition < 0 ? _idLiteral : row->columnValue(_idPosition);
}

const RWEString& TSTable::getTimestamp(PerformTableRow* row) const {
    return _tsPosition < 0 ? _tsLiteral : row->columnValue(_tsPosition);
}

RWEString TSTable::getMapTableName() const { return _table->mapTableName(); }
RWEString TSTable::getFactTableName() const { return _table->factTableName(); }
RWEString TSTable::getCalendarTableName() const { return _table->calendarTableName(); }
RWEString TSTable::getCalendarValue() const { return _table->calendarValue(); }
RWEString TSTable::getHistoryTableName() const { return _table->historyTableName(); }
RWEString TSTable::getTimeseriesName() const { return _table->timeseriesName(); }

PerformTableRow* TSTable::cloneRowForBackfill(PerformTableRow* row) const {
    return _table->cloneRowForTS(row);
}

// ------------------------------------------------------------------------------- TSMap

TSMap::TSMap(PerformTableHandle table, DatabaseTableInfo& info, LogUser& logger)
    : SqlStatus(logger, info), _ts(table), _table(table) {}

TSMap::~TSMap() = default;

ErrorResponse TSMap::initialize() {
    ErrorResponse response(1, 0);
    if (_initialised) return response;
    _initialised = true;
    const RWEString connection = _connection.connectString();
    RWCString map;
    RWCString column;
    if (!loadercatalog::table(connection, _ts.getMapTableName().str(), _sqlca, map) ||
        !loadercatalog::column(connection, map, _ts.getObjectIdColumnName().str(), _sqlca, column)) {
        // Without its map table the step cannot run at all.
        return ErrorResponse(printSqlError("MAP INSERT"), 1, 1);
    }
    // Known identifiers meet the map table's key and are left as they are, so that one
    // statement per batch both looks them up and inserts the new ones.
    const std::string plain = "INSERT INTO " + map.str() + " (" + column.str() +
                              ", calname) SELECT k, :cal FROM unnest(CAST(:ids AS text[])) AS k";
    const std::string insert = plain + " ON CONFLICT DO NOTHING";
    if (showSql()) logMessage((insert + "\n").c_str());
    if (!_insert.prepare(connection, insert, _sqlca)) return ErrorResponse(printSqlError("MAP INSERT"), 1, 1);
    // Where no identifier is known the plain insert does the same; a batch it refuses
    // (a known identifier, or any other failure) goes again through the insert above, and
    // so do all later batches.
    esql::CommArea quietPlain;
    _conflictSeen = !_plainInsert.prepare(connection, plain, quietPlain);
    // While no identifier is known, the batches after the first go as one COPY.
    _streamReady = !_conflictSeen &&
                   _streamInsert.prepare(connection,
                                         "INSERT INTO " + map.str() + " (" + column.str() +
                                             ", calname) VALUES (:id, :cal)",
                                         quietPlain) &&
                   esql::CopyStream::usable(_streamInsert);
    // Identifiers stored with trailing blanks are known without them: they are few, and read
    // once here, so that the look-ups per batch can use the map table's key.
    esql::Statement blanks;
    std::vector<std::vector<RWCString>> rows;
    esql::CommArea quiet;
    if (blanks.prepare(connection,
                       "SELECT rtrim(" + column.str() + ") FROM " + map.str() + " WHERE " +
                           column.str() + " LIKE '% '",
                       quiet) &&
        blanks.open({}, quiet)) {
        while (blanks.fetch(esql::kMaxArrayRows, rows, nullptr, quiet) > 0 || !rows.empty()) {
            for (const auto& r : rows) _known.insert(r[0].str());
            if (quiet.sqlcode != 0) break;
            rows.clear();
        }
        blanks.close(quiet);
    }
    _ready = true;
    return response;
}

bool TSMap::needsInsert(const RWEString& objectId) const {
    const bool taken = _inKeyOrder ? _haveLast && view(objectId) == _lastId : _sent.count(view(objectId)) != 0;
    return !taken && (_known.empty() || _known.count(objectId.str()) == 0);
}

void TSMap::insertInLookup(const RWEString& objectId) {
    _known.insert(objectId.str());
}

ErrorResponse TSMap::addRow(PerformTableRow* row) {
    return addObject(_ts.getObjectId(row));
}

ErrorResponse TSMap::addObject(const RWEString& id) {
    ErrorResponse response = initialize();
    if (!_ready) return response;
    if (id.isNull() || (!_known.empty() && _known.count(id.str()))) return response;
    if (_inKeyOrder) {
        if (_haveLast && view(id) == _lastId) return response;
        _lastId = view(id);
        _haveLast = true;
    } else {
        // One look-up both finds an identifier sent or waiting and takes a new one in.
        if (_sent.empty()) _sent.reserve(static_cast<size_t>(std::max(_table->rowCount(), kBatch)));
        if (!_sent.insert(view(id)).second) return response;
    }
    _pending.push_back(view(id));
    if (static_cast<int>(_pending.size()) >= kBatch) response += processBatch();
    return response;
}

ErrorResponse TSMap::flushRows() {
    ErrorResponse response = initialize();
    if (_ready && !_pending.empty()) response += processBatch();
    response += endStream();
    response += sendGathered();
    return response;
}

ErrorResponse TSMap::processBatch() {
    ErrorResponse response(1, 0);
    std::vector<std::string_view> ids;
    ids.swap(_pending);
    _pending.reserve(kBatch);
    if (!_conflictSeen && _stream.isOpen()) {
        streamIds(ids);
        if (_streamBroken) response += endStream();
        return response;
    }
    const std::string calendar = _ts.getCalendarValue().str();
    if (!_conflictSeen) {
        const std::string values = arrayLiteral(ids);
        esql::CommArea quiet;
        if (_plainInsert.execute({calendar.c_str(), values.c_str()}, quiet)) {
            _inserted += static_cast<int>(quiet.rowsProcessed);
            // The first batch held no known identifier: the next ones go as one COPY.
            if (_streamReady && !_streamTried) {
                _streamTried = true;
                _stream.open(_streamInsert, quiet);
            }
            return response;
        }
        _conflictSeen = true;
        // The refused batch goes again at once, as it always did; the later ones are gathered.
        return sendKnown(ids, calendar);
    }
    if (_gathered.empty())
        _gathered.reserve(std::min(kGathered, static_cast<size_t>(std::max(_table->rowCount(), kBatch))));
    _gathered.insert(_gathered.end(), ids.begin(), ids.end());
    if (_gathered.size() >= kGathered) response += sendGathered();
    return response;
}

// The gathered batches as one statement that leaves known identifiers alone: one exchange
// instead of one per batch. When it is refused nothing of it stayed, and the batches go one
// by one as before, so that only the bad identifiers are reported.
ErrorResponse TSMap::sendGathered() {
    ErrorResponse response(1, 0);
    if (_gathered.empty()) return response;
    std::vector<std::string_view> ids;
    ids.swap(_gathered);
    const std::string calendar = _ts.getCalendarValue().str();
    const std::string values = arrayLiteral(ids);
    esql::CommArea quiet;
    if (_insert.execute({calendar.c_str(), values.c_str()}, quiet)) {
        _inserted += static_cast<int>(quiet.rowsProcessed);
        return response;
    }
    for (size_t at = 0; at < ids.size(); at += kBatch)
        response += sendKnown({ids.begin() + static_cast<long>(at),
                               ids.begin() + static_cast<long>(std::min(ids.size(), at + kBatch))},
                              calendar);
    return response;
}

void TSMap::streamIds(const std::vector<std::string_view>& ids) {
    const std::string calendar = _ts.getCalendarValue().str();
    for (std::string_view id : ids) {
        _streamed.push_back(id);
        // After a failed row the rest only wait for endStream, which sends them again.
        const char* values[] = {id.data(), calendar.c_str()};
        if (!_streamBroken && !_stream.add(values)) _streamBroken = true;
    }
}

// Ends the COPY of the map rows. When it failed (an identifier the map table knows, which
// another loader may just have inserted), nothing of it stayed: its identifiers go again in
// batches that leave known ones alone.
ErrorResponse TSMap::endStream() {
    ErrorResponse response(1, 0);
    if (!_stream.isOpen()) return response;
    std::vector<std::string_view> ids;
    ids.swap(_streamed);
    esql::CommArea written;
    if (_stream.finish(written)) {
        _inserted += static_cast<int>(written.rowsProcessed);
        return response;
    }
    _conflictSeen = true;
    const std::string calendar = _ts.getCalendarValue().str();
    for (size_t at = 0; at < ids.size(); at += kBatch)
        response += sendKnown({ids.begin() + static_cast<long>(at),
                               ids.begin() + static_cast<long>(std::min(ids.size(), at + kBatch))},
                              calendar);
    return response;
}

// One batch through the insert that leaves known identifiers as they are.
ErrorResponse TSMap::sendKnown(const std::vector<std::string_view>& ids, const std::string& calendar) {
    ErrorResponse response(1, 0);
    const std::string values = arrayLiteral(ids);
    // A row the map table holds already (another loader's too) is no error: it is left as it is.
    if (_insert.execute({calendar.c_str(), values.c_str()}, _sqlca)) {
        _inserted += static_cast<int>(rowsProcessed());
        return response;
    }
    // One refused identifier refuses the array: each goes alone, so only the bad ones fail;
    // a refused one is asked again when it comes again.
    for (std::string_view id : ids) {
        const std::string one = arrayLiteral({id});
        if (_insert.execute({calendar.c_str(), one.c_str()}, _sqlca)) {
            _inserted += static_cast<int>(rowsProcessed());
        } else {
            // Taken again when it comes again (in key order only the last one can).
            _sent.erase(id);
            if (_inKeyOrder && _haveLast && id == _lastId) _haveLast = false;
            printSqlError("MAP INSERT", response);
        }
    }
    return response;
}

// -------------------------------------------------------------------------- TSBackFill

TSBackFill::TSBackFill(PerformTableHandle table, DatabaseTableInfo& info, LogUser& logger)
    : TSSql(table, info, logger), _ts(table), _table(table) {}

namespace {

// One text for an (object, stamp) pair; the length keeps the two parts apart.
std::string pairKey(const RWEString& objectId, const RWEString& stamp) {
    std::string key = std::to_string(objectId.length());
    key += ':';
    key += objectId.str();
    key += stamp.str();
    return key;
}

}  // namespace

bool TSBackFill::markPresent(const RWEString& objectId, const RWEString& stamp) {
    if (!_presentFilled) {
        // The table's own pairs, taken when the first back-fill stamp comes up: a load
        // without back-fill rows never needs them.
        _presentFilled = true;
        TableRows all(_table);
        _present.reserve(all.rows.size());
        for (PerformTableRow* row : all.rows)
            _present.insert(pairKey(_ts.getObjectId(row), _ts.getTimestamp(row)));
    }
    return _present.insert(pairKey(objectId, stamp)).second;
}

TSBackFill::~TSBackFill() = default;

ErrorResponse TSBackFill::addRow(PerformTableRow* row) {
    // A literal timestamp cannot take the stamps of back-fill rows.
    if (_ts.timestampPosition() < 0) return ErrorResponse(1, 0);
    return addRow(row, _ts.getObjectId(row), _ts.getTimestamp(row));
}

ErrorResponse TSBackFill::addRow(PerformTableRow* row, const RWEString& objectId,
                                 const RWEString& stamp) {
    ErrorResponse response(1, 0);
    if (_ts.timestampPosition() < 0 || stamp.isNull()) return response;
    // Once the calendar is known to be asked for nothing (a series without last loads),
    // rows are no longer gathered.
    if (_calendarTried && (!_calendarReady || !_historyKnown)) return response;
    if (_probes.empty()) _probes.reserve(kBatchRows);
    _probes.push_back({row, &objectId, &stamp});
    if (static_cast<int>(_probes.size()) >= kBatchRows) takeProbes();
    return response;
}

ErrorResponse TSBackFill::flushRows() {
    ErrorResponse response(1, 0);
    if (!_probes.empty()) takeProbes();
    askStaged();
    response += _written;
    _written = ErrorResponse(1, 0);
    // Without back-fill rows the writer has nothing to send (nor statements to make).
    if (initialised()) response += firstAdd(InsertOnly);
    return response;
}

ErrorResponse TSBackFill::initializeCalendar() {
    ErrorResponse response(1, 0);
    if (_calendarTried) return response;
    _calendarTried = true;
    const RWEString connection = _connection.connectString();
    // Without a last load of the series (its first load) no row has back-fill rows: the
    // calendar is neither prepared nor asked. When this look-up fails, it is.
    _historyKnown = seriesHistory(connection, _ts) != 0;
    if (!_historyKnown) return response;
    RWCString calendars;
    if (!loadercatalog::table(connection, _ts.getCalendarTableName().str(), _sqlca, calendars)) {
        printSqlError("BFILL PREPARE N", response);
        return response;
    }
    // For each (ordinal, object, row stamp) whose object has a last load in loader_history:
    // n, the number of the calendar's stamps from the last load to the row's stamp, both
    // included, and the stamps 2 to n - 1 (those strictly between) when n > 2. The calendar
    // lists its stamps once for the whole batch (from the earliest last load to the latest
    // row stamp); each row's range is found in that sorted list by binary search
    // (width_bucket): f stamps lie before the last load, l up to the row's stamp.
    const auto query = [&calendars](const std::string& rows, bool joined) {
        // A batch's rows probe loader_history's key one each; the whole step's staged rows
        // are joined with the series' history rows instead, which the server can hash (a
        // probe per row costs about three times as much at 100,000 rows). Materialised:
        // read once, not per use; the key makes both give one last load per row or none.
        const std::string lastLoads =
            joined ? " k AS MATERIALIZED (SELECT v.o, l.last_load AS lo, v.hi FROM v JOIN"
                     " loader_history l ON l.timeseries_name = :ts AND l.pk_name = v.pk),"
                   : " k AS MATERIALIZED (SELECT v.o, (SELECT l.last_load FROM loader_history l"
                     " WHERE l.timeseries_name = :ts AND l.pk_name = v.pk) AS lo, v.hi FROM v),";
        return "WITH v AS (SELECT r.o, r.pk, r.hi FROM " + rows +
               " WHERE r.o IS NOT NULL AND r.hi IS NOT NULL)," + lastLoads +
               " h AS (SELECT * FROM k WHERE lo IS NOT NULL),"
               " cal AS (SELECT array_agg(t ORDER BY t) AS a FROM " + calendars.str() +
               " c, cvts.timestamps_between(c, (SELECT min(lo) FROM h), (SELECT max(hi) FROM h))"
               " AS t WHERE c.name = :cal),"
               " w AS (SELECT h.o, width_bucket(h.lo - interval '1 microsecond', cal.a) AS f,"
               " width_bucket(h.hi, cal.a) AS l FROM h, cal WHERE cardinality(cal.a) > 0)";
    };
    const std::string common =
        query("(VALUES " +
              valuesList(kBatchRows, {{"o", "integer"}, {"p", "varchar"}, {"b", "timestamp"}}) +
              ") AS r(o, pk, hi)", false);
    const std::string ordinals =
        " SELECT string_agg(CAST(w.o AS text), ',' ORDER BY w.o) FROM w WHERE w.l - w.f > 2";
    const std::string sql = common +
        " SELECT w.o, w.l - w.f, cal.a[i] FROM w, cal, generate_series(w.f + 2, w.l - 1) AS i"
        " WHERE w.l - w.f > 2 ORDER BY w.o, i";
    if (!_calendar.prepare(connection, sql, _sqlca)) {
        printSqlError("BFILL PREPARE N", response);
        return response;
    }
    // The same query's ordinals of the rows that get back-fill rows, as one row: it runs as
    // a prepared statement (a cursor is planned anew at every open), so that a batch without
    // back-fill rows costs one execution of a plan made once; the stamps are listed only for
    // the rows it names.
    esql::CommArea quiet;
    _countReady = _count.prepare(connection, common + ordinals, quiet);
    _calendarReady = true;
    // The rows of the whole step are COPY-filled into a staging table (in the load's
    // transaction, dropped at its end), and one count over it names every row that gets
    // back-fill rows.
    static int made = 0;
    _stageName = "tsbackfill_stage_";
    _stageName.append(std::to_string(++made));
    if (_countReady) {
        esql::executeImmediate(connection,
                               "CREATE TEMPORARY TABLE " + _stageName +
                                   " (o integer, pk varchar, hi timestamp) ON COMMIT DROP",
                               quiet);
        _staging = quiet.ok() &&
                   _stageInsert.prepare(connection,
                                        "INSERT INTO " + _stageName +
                                            " (o, pk, hi) VALUES (:o, :pk, :hi)",
                                        quiet) &&
                   _stageCount.prepare(connection, query(_stageName + " r", true) + ordinals, quiet);
    }
    return response;
}

// The waiting rows into the staging table, numbered on from the rows already there; false
// (and the table as it was) when it refuses them.
bool TSBackFill::stageProbes() {
    const size_t from = _staged.size();
    const size_t count = _probes.size();
    // All batches go as one COPY into the staging table, ended before the count.
    if (!_stageStreamTried) {
        _stageStreamTried = true;
        esql::CommArea quiet;
        _stageStream.open(_stageInsert, quiet);
    }
    if (_stageStream.isOpen()) {
        for (size_t i = 0; i < count; ++i) {
            const std::string ordinal = std::to_string(from + i);
            const char* values[] = {ordinal.c_str(), _probes[i].objectId->data(), _probes[i].to->data()};
            if (!_stageBroken && !_stageStream.add(values)) _stageBroken = true;
        }
        _staged.insert(_staged.end(), _probes.begin(), _probes.end());
        _probes.clear();
        return true;
    }
    size_t idWidth = 1;
    size_t stampWidth = 1;
    for (const Probe& p : _probes) {
        idWidth = std::max(idWidth, p.objectId->length() + 1);
        stampWidth = std::max(stampWidth, p.to->length() + 1);
    }
    constexpr size_t ordinalWidth = 12;
    std::vector<char> ordinals(ordinalWidth * count, '\0');
    std::vector<char> ids(idWidth * count, '\0');
    std::vector<char> stamps(stampWidth * count, '\0');
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(ordinals.data() + i * ordinalWidth, ordinalWidth, "%zu", from + i);
        std::memcpy(ids.data() + i * idWidth, _probes[i].objectId->data(),
                    _probes[i].objectId->length());
        std::memcpy(stamps.data() + i * stampWidth, _probes[i].to->data(), _probes[i].to->length());
    }
    const esql::HostColumn columns[] = {{ordinals.data(), ordinalWidth, nullptr},
                                        {ids.data(), idWidth, nullptr},
                                        {stamps.data(), stampWidth, nullptr}};
    esql::CommArea staged;
    if (_stageInsert.executeArray(columns, 3, static_cast<int>(count), staged) &&
        staged.rowsProcessed == static_cast<long>(count)) {
        _staged.insert(_staged.end(), _probes.begin(), _probes.end());
        _probes.clear();
        return true;
    }
    // The rows the staging table took before the one it refused go again with the others.
    esql::CommArea removed;
    esql::executeImmediate(_connection.connectString(),
                           "DELETE FROM " + _stageName + " WHERE o >= " + std::to_string(from),
                           removed);
    return false;
}

// The staged rows: one count names those that get back-fill rows, whose stamps are then
// listed 1000 rows at a time; when the count fails, every staged row is asked as before.
void TSBackFill::askStaged() {
    std::vector<Probe> staged;
    staged.swap(_staged);
    if (staged.empty()) return;
    const std::string series = cut(_ts.getTimeseriesName(), 30);
    const std::string calendar = _ts.getCalendarValue().str();
    std::vector<RWCString> row;
    esql::CommArea quiet;
    std::vector<Probe> wanted;
    // A COPY that failed staged none of them: they are asked batch by batch, as when the
    // count fails.
    bool copied = true;
    if (_stageStream.isOpen()) {
        copied = _stageStream.finish(quiet);
        if (!copied) _staging = false;
    }
    bool counted = copied &&
                   _stageCount.selectInto({series.c_str(), calendar.c_str()}, row, nullptr, quiet) &&
                   !row.empty();
    const std::string& list = counted ? row[0].str() : std::string();
    for (size_t at = 0; counted && at < list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const size_t o = static_cast<size_t>(std::stoul(list.substr(at, end - at)));
        if (o >= staged.size()) counted = false;
        else wanted.push_back(staged[o]);
        at = end + 1;
    }
    esql::CommArea cleared;
    esql::executeImmediate(_connection.connectString(), "TRUNCATE " + _stageName, cleared);
    if (!cleared.ok()) _staging = false;
    if (!counted) {
        for (size_t at = 0; at < staged.size(); at += kBatchRows) {
            _probes.assign(staged.begin() + static_cast<long>(at),
                           staged.begin() + static_cast<long>(std::min(staged.size(), at + kBatchRows)));
            askCalendar();
        }
        return;
    }
    for (size_t at = 0; at < wanted.size(); at += kBatchRows)
        addBackfillRows({wanted.begin() + static_cast<long>(at),
                         wanted.begin() + static_cast<long>(std::min(wanted.size(), at + kBatchRows))});
}

// The waiting rows: staged, or (when the staging table cannot take them) asked at once,
// after the rows staged before them.
void TSBackFill::takeProbes() {
    initializeCalendar();
    if (!_calendarReady || !_historyKnown) {
        _probes.clear();
        return;
    }
    if (_staging && stageProbes()) return;
    _staging = false;
    std::vector<Probe> waiting;
    waiting.swap(_probes);
    askStaged();
    _probes.swap(waiting);
    askCalendar();
}

TSBackFill::Binds::Binds(const std::vector<Probe>& probes, const std::string& series,
                         const std::string& calendar)
    : ordinals(probes.size()), values(static_cast<size_t>(kBatchRows) * 3 + 2, nullptr) {
    for (size_t i = 0; i < probes.size(); ++i) {
        ordinals[i] = std::to_string(i);
        values[i * 3] = ordinals[i].c_str();
        values[i * 3 + 1] = probes[i].objectId->data();
        values[i * 3 + 2] = probes[i].to->data();
    }
    values[values.size() - 2] = series.c_str();
    values.back() = calendar.c_str();
}

bool TSBackFill::countCalendar(const std::vector<Probe>& probes, std::vector<size_t>& wanted) {
    wanted.clear();
    if (!_countReady) return false;
    const std::string series = cut(_ts.getTimeseriesName(), 30);
    const std::string calendar = _ts.getCalendarValue().str();
    const Binds binds(probes, series, calendar);
    std::vector<RWCString> row;
    esql::CommArea quiet;
    if (!_count.selectInto(binds.values, row, nullptr, quiet) || row.empty()) return false;
    const std::string& list = row[0].str();
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const size_t o = static_cast<size_t>(std::stoul(list.substr(at, end - at)));
        if (o >= probes.size()) return false;
        wanted.push_back(o);
        at = end + 1;
    }
    return true;
}

bool TSBackFill::runCalendar(const std::vector<Probe>& probes,
                             std::vector<std::vector<RWEString>>& stamps) {
    const std::string series = cut(_ts.getTimeseriesName(), 30);
    const std::string calendar = _ts.getCalendarValue().str();
    const Binds binds(probes, series, calendar);
    const std::vector<const char*>& values = binds.values;
    stamps.assign(probes.size(), {});
    ErrorResponse ignored(1, 0);
    if (!_calendar.open(values, _sqlca)) {
        esql::CommArea saved = _sqlca;
        esql::CommArea closed;
        _calendar.close(closed);
        _sqlca = saved;
        return false;
    }
    std::vector<std::vector<RWCString>> rows;
    bool ok = true;
    for (;;) {
        const int fetched = _calendar.fetch(esql::kMaxArrayRows, rows, nullptr, _sqlca);
        for (const auto& r : rows) {
            const size_t o = static_cast<size_t>(std::stoul(r[0].str()));
            if (o < stamps.size()) stamps[o].push_back(RWEString(r[2]));
        }
        if (getError() == esql::kNotFound || fetched == 0) break;
        if (getError() != 0) {
            printSqlError("BFILL FETCH N", ignored);
            ok = false;
            break;
        }
    }
    _calendar.close(_sqlca);
    if (getError() < 0) printSqlError("BFILL CLOSE N", ignored);
    return ok;
}

ErrorResponse TSBackFill::askCalendar() {
    ErrorResponse ignored(1, 0);
    std::vector<Probe> probes;
    probes.swap(_probes);
    initializeCalendar();
    if (!_calendarReady || !_historyKnown || probes.empty()) return ignored;
    std::vector<size_t> wanted;
    if (countCalendar(probes, wanted)) {
        // Only the rows that get back-fill rows are listed; when the count query fails, the
        // whole batch is.
        if (wanted.empty()) return ignored;
        std::vector<Probe> some;
        some.reserve(wanted.size());
        for (size_t o : wanted) some.push_back(probes[o]);
        probes.swap(some);
    }
    addBackfillRows(probes);
    return ignored;
}

// Lists the stamps of these rows that get back-fill rows and adds a row for each.
void TSBackFill::addBackfillRows(const std::vector<Probe>& probes) {
    ErrorResponse ignored(1, 0);
    std::vector<std::vector<RWEString>> stamps;
    std::vector<std::vector<RWEString>> all(probes.size());
    if (runCalendar(probes, stamps)) {
        all = stamps;
    } else {
        // One row the calendar query refuses (a stamp that is no date) refuses the batch:
        // each row goes alone, so only the bad ones are reported and left out.
        for (size_t i = 0; i < probes.size(); ++i) {
            if (runCalendar({probes[i]}, stamps))
                all[i] = stamps[0];
            else
                printSqlError("BFILL OPEN N", ignored);
        }
    }
    for (size_t i = 0; i < probes.size(); ++i) {
        if (all[i].empty()) continue;
        const Probe& p = probes[i];
        char text[2200];
        std::snprintf(text, sizeof text, "Backfilling %s %d row(s)\n", p.objectId->data(),
                      static_cast<int>(all[i].size()));
        logMessage(text);
        for (const RWEString& stamp : all[i]) {
            // Stamps the table carries itself, or that an earlier row already filled.
            if (!markPresent(*p.objectId, stamp)) continue;
            std::unique_ptr<PerformTableRow> copy(_ts.cloneRowForBackfill(p.row));
            copy->setColumnValue(_ts.timestampPosition(), stamp);
            _written += insertRowSQLDA(copy.get());
        }
    }
}

// --------------------------------------------------------------------------- TSHistory

TSHistory::TSHistory(PerformTableHandle table, DatabaseTableInfo& info, LogUser& logger)
    : SqlStatus(logger, info), _ts(table), _table(table) {}

TSHistory::~TSHistory() = default;

ErrorResponse TSHistory::initialize() {
    ErrorResponse response(1, 0);
    if (_prepared) return response;
    _prepared = true;
    // The latest stamp of each object in the batch; an older one never replaces a newer.
    const std::string sql =
        "INSERT INTO loader_history (timeseries_name, pk_name, last_load)"
        " SELECT CAST(:ts AS varchar), v.pk, max(v.ll) FROM (VALUES " +
        valuesList(kBatch, {{"pk", "varchar"}, {"ll", "timestamp"}}) +
        ") AS v(pk, ll) WHERE v.pk IS NOT NULL AND v.ll IS NOT NULL GROUP BY v.pk"
        " ON CONFLICT (timeseries_name, pk_name) DO UPDATE"
        " SET last_load = GREATEST(loader_history.last_load, EXCLUDED.last_load)";
    if (showSql()) logMessage("INSERT INTO loader_history ... ON CONFLICT DO UPDATE\n");
    if (!_upsert.prepare(_connection.connectString(), sql, _sqlca)) {
        printSqlError("HISTORY INSERT PREPARE", response);
        return response;
    }
    // For objects without a history row the plain insert does the same; a batch it refuses
    // (one that has a row, or any other failure) goes again as the upsert, and so do all
    // later batches.
    const std::string plain = sql.substr(0, sql.find(" ON CONFLICT"));
    esql::CommArea quiet;
    if (!_plainInsert.prepare(_connection.connectString(), plain, quiet)) _conflictSeen = true;
    _ready = true;
    return response;
}

// Whether the series has history rows already, asked once: a series that has them mostly
// meets them again, and the insert without the conflict clause would only fail.
void TSHistory::checkSeries() {
    if (_seriesChecked) return;
    _seriesChecked = true;
    if (seriesHistory(_connection.connectString(), _ts) == 1) _conflictSeen = true;
}

// The insert whose COPY form takes fresh entries straight into loader_history.
bool TSHistory::prepareDirect() {
    if (!_directTried) {
        _directTried = true;
        esql::CommArea quiet;
        _direct.prepare(_connection.connectString(),
                        "INSERT INTO loader_history (timeseries_name, pk_name, last_load)"
                        " VALUES (:ts, :pk, :ll)",
                        quiet);
    }
    return _direct.prepared();
}

// The statements of every way but that COPY, made when an entry first needs one: the load
// of a series without history rows, in one COPY, needs none of them.
ErrorResponse TSHistory::prepareOthers() {
    ErrorResponse response = initialize();
    if (_ready) prepareStage();
    return response;
}

ErrorResponse TSHistory::addRow(PerformTableRow* row) {
    return addRow(_ts.getObjectId(row), _ts.getTimestamp(row));
}

const char* TSHistory::fitted(const RWEString& text, size_t most) {
    if (text.length() <= most) return text.data();
    _cutTexts.emplace_back(text.data(), most);
    return _cutTexts.back().c_str();
}

ErrorResponse TSHistory::addRow(const RWEString& objectId, const RWEString& stamp) {
    ErrorResponse response(1, 0);
    if (static_cast<int>(_pending.size()) >= kBatch) response += stageBatch();
    if (stamp.isNull()) return response;
    if (_pending.empty()) _pending.reserve(kBatch);
    _pending.emplace_back(fitted(objectId, 2000), fitted(stamp, 30));
    return response;
}

ErrorResponse TSHistory::send(const Entry* entries, size_t count) {
    const std::string name = cut(_ts.getTimeseriesName(), 30);
    std::vector<const char*> values(static_cast<size_t>(kBatch) * 2 + 1, nullptr);
    values[0] = name.c_str();
    for (size_t i = 0; i < count; ++i) {
        values[1 + i * 2] = entries[i].first;
        values[2 + i * 2] = entries[i].second;
    }
    if (!_conflictSeen) {
        esql::CommArea quiet;
        if (_plainInsert.execute(values, quiet)) {
            _sqlca = quiet;
            return ErrorResponse(1, 0);
        }
        _conflictSeen = true;
    }
    _upsert.execute(values, _sqlca);
    return ErrorResponse(1, getError() < 0 ? 1 : 0);
}

// One batch the statement of 1000 entries writes; one entry the server refuses refuses the
// batch: each then goes alone.
ErrorResponse TSHistory::sendBatch(const Entry* entries, size_t count) {
    ErrorResponse response(1, 0);
    if (!_ready || count == 0) return response;
    if (send(entries, count).errorRecorded())
        for (size_t i = 0; i < count; ++i)
            if (send(entries + i, 1).errorRecorded()) printSqlError("HISTORY INSERT", response);
    return response;
}

// The staging table of the step: every batch is COPY-filled into it, and one statement at
// the step's end writes the latest stamp of each object into loader_history, in key order;
// a history row that already holds that stamp (or a later one) is not rewritten.
// It lives in the load's transaction (dropped at its end). False when it cannot be used:
// the batches then go one statement each.
bool TSHistory::prepareStage() {
    if (_stageTried) return _stageReady;
    _stageTried = true;
    static int made = 0;
    _stageName = "tshistory_stage_";
    _stageName.append(std::to_string(++made));
    const RWEString connection = _connection.connectString();
    esql::CommArea quiet;
    esql::executeImmediate(connection,
                           "CREATE TEMPORARY TABLE " + _stageName +
                               " (pk varchar, ll timestamp) ON COMMIT DROP",
                           quiet);
    if (!quiet.ok()) return false;
    // Entries of distinct objects go in the order they were offered (key order, from the
    // load); otherwise the latest stamp of each object, in key order.
    const std::string head = "INSERT INTO loader_history (timeseries_name, pk_name, last_load)";
    const std::string each = head + " SELECT CAST(:ts AS varchar), v.pk, v.ll FROM " +
                             _stageName + " v WHERE v.pk IS NOT NULL AND v.ll IS NOT NULL";
    const std::string latest = head + " SELECT CAST(:ts AS varchar), v.pk, max(v.ll) FROM " +
                               _stageName +
                               " v WHERE v.pk IS NOT NULL AND v.ll IS NOT NULL GROUP BY v.pk"
                               " ORDER BY v.pk";
    const std::string conflict = " ON CONFLICT (timeseries_name, pk_name) DO UPDATE"
                                 " SET last_load = EXCLUDED.last_load WHERE"
                                 " loader_history.last_load IS NULL OR"
                                 " loader_history.last_load < EXCLUDED.last_load";
    _stageReady =
        _stageInsert.prepare(connection, "INSERT INTO " + _stageName + " (pk, ll) VALUES (:pk, :ll)",
                             quiet) &&
        _stagePlain[0].prepare(connection, each, quiet) &&
        _stagePlain[1].prepare(connection, latest, quiet) &&
        _stageUpsert[0].prepare(connection, each + conflict, quiet) &&
        _stageUpsert[1].prepare(connection, latest + conflict, quiet);
    return _stageReady;
}

// The pending entries into the staging table; a batch it refuses goes as before.
namespace {

// Entries as host arrays of fixed-width texts, one block per column.
struct EntryColumns {
    EntryColumns(const std::vector<std::pair<const char*, const char*>>& entries, size_t from,
                 const std::string* series) {
        const size_t count = entries.size() - from;
        size_t idWidth = 1;
        size_t stampWidth = 1;
        for (size_t i = from; i < entries.size(); ++i) {
            idWidth = std::max(idWidth, std::strlen(entries[i].first) + 1);
            stampWidth = std::max(stampWidth, std::strlen(entries[i].second) + 1);
        }
        if (series) {
            names.assign((series->size() + 1) * count, '\0');
            for (size_t i = 0; i < count; ++i)
                std::memcpy(names.data() + i * (series->size() + 1), series->data(), series->size());
            columns.push_back({names.data(), series->size() + 1, nullptr});
        }
        ids.assign(idWidth * count, '\0');
        stamps.assign(stampWidth * count, '\0');
        for (size_t i = 0; i < count; ++i) {
            const auto& e = entries[from + i];
            std::memcpy(ids.data() + i * idWidth, e.first, std::strlen(e.first));
            std::memcpy(stamps.data() + i * stampWidth, e.second, std::strlen(e.second));
        }
        columns.push_back({ids.data(), idWidth, nullptr});
        columns.push_back({stamps.data(), stampWidth, nullptr});
    }
    std::vector<char> names;
    std::vector<char> ids;
    std::vector<char> stamps;
    std::vector<esql::HostColumn> columns;
};

}  // namespace

// The pending entries: while the series had no history rows and no object came twice,
// COPY-written into loader_history itself; else (and from an entry that meets a row there)
// into the staging table; a batch the staging table refuses goes as before.
ErrorResponse TSHistory::stageBatch() {
    ErrorResponse response(1, 0);
    std::vector<Entry> entries;
    entries.swap(_pending);
    if (entries.empty()) return response;
    ++_batches;
    checkSeries();
    bool fresh = true;
    if (_inKeyOrder) {
        // In key order an object's entries are neighbours.
        for (const Entry& e : entries) {
            if (_lastId && std::strcmp(_lastId, e.first) == 0) fresh = false;
            _lastId = e.first;
        }
    } else {
        if (_stagedIds.empty())
            _stagedIds.reserve(static_cast<size_t>(std::max(_table->rowCount(), kBatch)));
        for (const Entry& e : entries)
            if (!_stagedIds.insert(std::string_view(e.first)).second) fresh = false;
    }
    if (!fresh) _repeated = true;
    size_t from = 0;
    if (fresh && !_conflictSeen && _staged.empty() && _stageCopy.entries.empty() && prepareDirect()) {
        if (streamBatch(entries)) {
            if (_directCopy.broken) response += endStream();
            return response;
        }
        const std::string series = cut(_ts.getTimeseriesName(), 30);
        const EntryColumns direct(entries, 0, &series);
        esql::CommArea written;
        const int count = static_cast<int>(entries.size());
        if (_direct.executeArray(direct.columns.data(), 3, count, written) &&
            written.rowsProcessed == count) {
            _sqlca = written;
            return response;
        }
        // The entries before the one refused are written; the rest take the upsert.
        _conflictSeen = true;
        from = static_cast<size_t>(std::clamp<long>(written.rowsProcessed, 0, count));
    }
    response += prepareOthers();
    if (!_ready) return response;
    response += endStream();
    response += stageEntries(entries, from);
    return response;
}

// Entries from `from` on into the staging table; a batch it refuses goes as before.
ErrorResponse TSHistory::stageEntries(const std::vector<Entry>& entries, size_t from) {
    ErrorResponse response(1, 0);
    // Without the staging table the entries go one statement a batch.
    if (!_stageReady) return sendBatch(entries.data() + from, entries.size() - from);
    if (from == 0 && streamStaged(entries)) return response;
    response += endStageStream();
    const EntryColumns columns(entries, from, nullptr);
    esql::CommArea staged;
    const int count = static_cast<int>(entries.size() - from);
    if (_stageInsert.executeArray(columns.columns.data(), 2, count, staged) &&
        staged.rowsProcessed == count) {
        _staged.insert(_staged.end(), entries.begin() + static_cast<long>(from), entries.end());
        return response;
    }
    // Rows the staging table took before the one it refused stay there: the last load of
    // each object is its latest stamp, so that they change nothing.
    response += sendBatch(entries.data() + from, entries.size() - from);
    return response;
}

bool TSHistory::EntryCopy::take(esql::Statement& insert, const std::vector<Entry>& batch,
                                 const std::string* series) {
    if (!stream.isOpen()) {
        if (tried) return false;
        tried = true;
        esql::CommArea quiet;
        if (!stream.open(insert, quiet)) return false;
    }
    // After a failed row the rest only wait for the end, which sends them all again.
    for (const Entry& e : batch) {
        const char* entry[] = {e.first, e.second};
        const char* withSeries[] = {series ? series->c_str() : nullptr, e.first, e.second};
        entries.push_back(e);
        if (!broken && !stream.add(series ? withSeries : entry)) broken = true;
    }
    return true;
}

bool TSHistory::EntryCopy::finish(std::vector<Entry>& taken) {
    taken.clear();
    taken.swap(entries);
    esql::CommArea written;
    return stream.finish(written);
}

// A batch of fresh entries into the COPY of loader_history that stays open for the step's
// later fresh batches; false when there is none (the batch then goes alone).
bool TSHistory::streamBatch(const std::vector<Entry>& entries) {
    if (_streamSeries.empty()) _streamSeries = cut(_ts.getTimeseriesName(), 30);
    return _directCopy.take(_direct, entries, &_streamSeries);
}

// Ends the COPY of loader_history. When it failed nothing of it stayed: its entries take
// the staging table and the upsert, as those of a refused batch do.
ErrorResponse TSHistory::endStream() {
    ErrorResponse response(1, 0);
    if (!_directCopy.stream.isOpen()) return response;
    std::vector<Entry> entries;
    if (_directCopy.finish(entries)) return response;
    _conflictSeen = true;
    response += prepareOthers();
    if (!_ready) return response;
    response += stageInBatches(entries);
    return response;
}

// Entries of a COPY that failed, again through the staging table a batch at a time.
ErrorResponse TSHistory::stageInBatches(const std::vector<Entry>& entries) {
    ErrorResponse response(1, 0);
    for (size_t at = 0; at < entries.size(); at += kBatch) {
        const std::vector<Entry> batch(entries.begin() + static_cast<long>(at),
                                       entries.begin() + static_cast<long>(std::min(entries.size(), at + kBatch)));
        response += stageEntries(batch, 0);
    }
    return response;
}

// Whole batches into one COPY of the staging table, open until the flush; false when there
// is none (the batch then goes alone).
bool TSHistory::streamStaged(const std::vector<Entry>& entries) {
    return _stageCopy.take(_stageInsert, entries, nullptr);
}

// Ends the staging table's COPY; when it failed, none of its entries are staged and they go
// again as batches.
ErrorResponse TSHistory::endStageStream() {
    ErrorResponse response(1, 0);
    if (!_stageCopy.stream.isOpen()) return response;
    std::vector<Entry> entries;
    if (_stageCopy.finish(entries)) {
        _staged.insert(_staged.end(), entries.begin(), entries.end());
        return response;
    }
    response += stageInBatches(entries);
    return response;
}

ErrorResponse TSHistory::flushRows() {
    ErrorResponse response = stageBatch();
    response += endStream();
    response += endStageStream();
    if (_ready && !_staged.empty()) {
        const std::string name = cut(_ts.getTimeseriesName(), 30);
        bool written = false;
        const int form = _repeated ? 1 : 0;
        if (!_conflictSeen) {
            esql::CommArea quiet;
            written = _stagePlain[form].execute({name.c_str()}, quiet);
            if (written) _sqlca = quiet;
            _conflictSeen = !written;
        }
        if (!written) written = _stageUpsert[form].execute({name.c_str()}, _sqlca);
        if (!written) {
            // The server refuses the whole: the batches go one statement each, so that only
            // the entries it refuses are reported.
            for (size_t at = 0; at < _staged.size(); at += kBatch)
                response += sendBatch(_staged.data() + at,
                                      std::min<size_t>(kBatch, _staged.size() - at));
        }
        esql::CommArea cleared;
        esql::executeImmediate(_connection.connectString(), "TRUNCATE " + _stageName, cleared);
        if (!cleared.ok()) _stageReady = false;
        _staged.clear();
    }
    _stagedIds.clear();
    _lastId = nullptr;
    _repeated = false;
    _cutTexts.clear();
    return response;
}

// ---------------------------------------------------------------------------- the load

TableLoadSwitches TableLoadSwitches::fromEnvironment() {
    TableLoadSwitches s;
    s.timedComponents = std::getenv("TIMED_COMPONENTS") != nullptr;
    s.noBackfill = std::getenv("NO_BACKFILL") != nullptr;
    s.traceRows = std::getenv("TRACE_ROWS") != nullptr;
    s.traceHeader = std::getenv("TRACE_HEADER") != nullptr;
    s.traceFooter = std::getenv("TRACE_FOOTER") != nullptr;
    s.sqlTiming = std::getenv("TELVORA_SQL_TIMING") != nullptr;
    return s;
}

TableLoadSwitches& TableLoadSwitches::current() {
    static TableLoadSwitches switches = fromEnvironment();
    return switches;
}

ErrorResponse makeConnection(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log,
                             RWEString nlsDateFormat) {
    ErrorResponse response(1, 0);
    if (!info.isValid()) {
        const std::string text =
            "NDE: Error! Cannot load table. No valid table found in DatabaseTable to match: "
            "(tableActionId:" + table->tableActionId().str() + ")\n";
        return ErrorResponse(log.logError(text.c_str(), ""), 1, 1);
    }
    const ErrorResponse connected = DBConnectionManager::instance().tryConnection(
        info, nlsDateFormat.isNull() ? nullptr : nlsDateFormat.data());
    if (connected.errorRecorded()) {
        response += connected;
        response += ErrorResponse(log.logError("Failed to connect to Oracle.\n", ""), 1, 1);
    }
    return response;
}

namespace {

using Rows = std::vector<PerformTableRow*>;

// The identifier and stamp of each row, found once for the map, back-fill and history steps
// (texts of the rows, or the table's literals).
struct RowKeys {
    const RWEString* id;
    const RWEString* stamp;
    PerformTableRow* row;
};
using Keys = std::vector<RowKeys>;

Keys rowKeys(const TSTable& ts, const Rows& rows) {
    Keys keys(rows.size());
    loaderparts::inParts(rows.size(), loaderparts::partsFor(rows.size()), [&](size_t begin, size_t end, int) {
        for (size_t i = begin; i < end; ++i)
            keys[i] = {&ts.getObjectId(rows[i]), &ts.getTimestamp(rows[i]), rows[i]};
    });
    return keys;
}

// The keys in the order of the map's, loader_history's and (as a rule) the fact table's keys
// (identifier, then stamp; equal keys in the table's order): batches of neighbouring keys
// touch few index pages, where the table's own (hash) order touches a page per row once the
// indexes outgrow the server's cache. Parts are sorted side by side, then merged.
Keys sortedKeys(const Keys& keys) {
    // The first eight bytes of the identifier as one number decide most comparisons
    // without reading the texts.
    struct Item {
        uint64_t prefix;
        std::string_view id;
        std::string_view stamp;
        size_t at;
    };
    const auto before = [](const Item& a, const Item& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const int c = a.id.compare(b.id);
        if (c != 0) return c < 0;
        const int s = a.stamp.compare(b.stamp);
        return s != 0 ? s < 0 : a.at < b.at;
    };
    const size_t n = keys.size();
    const int parts = loaderparts::partsFor(n);
    std::vector<Item> items(n);
    loaderparts::inParts(n, parts, [&](size_t begin, size_t end, int) {
        for (size_t i = begin; i < end; ++i) {
            const std::string_view id = view(*keys[i].id);
            items[i] = {CvSortFunctions::bytePrefix(id), id, view(*keys[i].stamp), i};
        }
        std::sort(items.begin() + static_cast<long>(begin), items.begin() + static_cast<long>(end), before);
    });
    // The sorted runs, as inParts cut them, merged in pairs.
    for (size_t width = loaderparts::partLength(n, parts); width < n; width *= 2)
        for (size_t at = 0; at + width < n; at += 2 * width)
            std::inplace_merge(items.begin() + static_cast<long>(at), items.begin() + static_cast<long>(at + width),
                               items.begin() + static_cast<long>(std::min(n, at + 2 * width)), before);
    Keys sorted(n);
    loaderparts::inParts(n, parts, [&](size_t begin, size_t end, int) {
        for (size_t i = begin; i < end; ++i) sorted[i] = keys[items[i].at];
    });
    return sorted;
}

// Offers every row to a step, flushes it and writes the step's timing line; `offer` hands
// row i to the step.
template <class Step, class Offer>
ErrorResponse runStep(const char* timing, PerformTableHandle table, DatabaseTableInfo& info,
                      LogUser& log, const Rows& rows, Offer offer) {
    const auto start = std::chrono::steady_clock::now();
    ErrorResponse response(1, 0);
    {
        Step step(table, info, log);
        for (size_t i = 0; i < rows.size(); ++i) response += offer(step, i);
        response += step.flushRows();
    }
    timedLine(timing, start);
    return response;
}

template <class Step>
ErrorResponse runStep(const char* timing, PerformTableHandle table, DatabaseTableInfo& info,
                      LogUser& log, const Rows& rows) {
    return runStep<Step>(timing, table, info, log, rows,
                         [&rows](Step& step, size_t i) { return step.addRow(rows[i]); });
}

ErrorResponse mapStep(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log,
                      const Rows& rows) {
    return runStep<TSMap>("## mapFill: ", table, info, log, rows);
}

ErrorResponse mapStep(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log,
                      const Rows& rows, const Keys& keys) {
    return runStep<TSMap>("## mapFill: ", table, info, log, rows, [&keys](TSMap& step, size_t i) {
        if (i == 0) step.inKeyOrder();
        return step.addObject(*keys[i].id);
    });
}

ErrorResponse backfillStep(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log,
                           const Rows& rows) {
    return runStep<TSBackFill>("## backfill: ", table, info, log, rows);
}

ErrorResponse backfillStep(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log,
                           const Rows& rows, const Keys& keys) {
    return runStep<TSBackFill>("## backfill: ", table, info, log, rows,
                               [&rows, &keys](TSBackFill& step, size_t i) {
                                   return step.addRow(rows[i], *keys[i].id, *keys[i].stamp);
                               });
}

ErrorResponse fillStep(PerformTableHandle table, DatabaseTableInfo& info, int& inserted,
                       int& updated, LogUser& log, const Rows& rows,
                       std::string* refused = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    ErrorResponse response(1, 0);
    {
        TSFill fill(table, info, log);
        fill.streamAfterFirstBatch();  // the rows are the table's, alive for the step
        const bool trace = TableLoadSwitches::current().traceRows;
        for (PerformTableRow* row : rows) {
            if (table->requeueRequested) break;
            if (trace) displayRow(row, log, table->placeholderColumnCount());
            response += fill.addRow(row);
        }
        response += fill.flushRows();
        inserted = fill.getRowsInserted();
        updated = fill.getRowsUpdated();
        if (refused && refused->empty()) *refused = fill.refusedRow();
    }
    timedLine("## fill: ", start);
    return response;
}

ErrorResponse historyStep(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log,
                          const Rows& rows) {
    return runStep<TSHistory>("# history: ", table, info, log, rows);
}

ErrorResponse historyStep(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log,
                          const Rows& rows, const Keys& keys) {
    return runStep<TSHistory>("# history: ", table, info, log, rows,
                              [&keys](TSHistory& step, size_t i) {
                                  if (i == 0) step.inKeyOrder();
                                  return step.addRow(*keys[i].id, *keys[i].stamp);
                              });
}

}  // namespace

ErrorResponse doMapfill(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log) {
    const TableRows all(table);
    return mapStep(table, info, log, all.rows);
}

ErrorResponse doBackfill(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log) {
    const TableRows all(table);
    return backfillStep(table, info, log, all.rows);
}

ErrorResponse doFill(PerformTableHandle table, DatabaseTableInfo& info, int& inserted,
                     int& updated, LogUser& log) {
    const TableRows all(table);
    return fillStep(table, info, inserted, updated, log, all.rows);
}

ErrorResponse doHistory(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log) {
    const TableRows all(table);
    return historyStep(table, info, log, all.rows);
}

ErrorResponse performTableLoad(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log,
                               RWEString nlsDateFormat, int* commitFailed, std::string* refused) {
    const auto start = std::chrono::steady_clock::now();
    const TableLoadSwitches& on = TableLoadSwitches::current();
    ErrorResponse response(1, 0);
    int inserted = 0;
    int updated = 0;
    table->tableInfo(&info);
    if (on.traceHeader || on.traceRows) displayHeader(table, log);

    response += makeConnection(table, info, log, nlsDateFormat);
    if (response.errorRecorded()) return response;

    const bool timeSeries = !table->mapTableName().isNull();
    if (timeSeries) {
        // The map, back-fill and history steps need the object and timestamp columns: a
        // table without them is refused before anything is written.
        const TSTable ts(table);
        if (!ts.isValid()) return ErrorResponse(log.logError(ts.configurationError().data(), ""), 1, 1);
    }
    {
        const TableRows all(table);
        const TSTable ts(table);  // keeps the literals the keys may point to
        Keys keys;    // in the table's order, for the back-fill
        Keys sorted;  // in key order, for the map and the history
        if (timeSeries) {
            keys = rowKeys(ts, all.rows);
            sorted = sortedKeys(keys);
            response += mapStep(table, info, log, all.rows, sorted);
            if (!on.noBackfill) response += backfillStep(table, info, log, all.rows, keys);
        }
        // The fill takes the rows in key order too; traced rows keep the table's order.
        Rows fillOrder;
        if (timeSeries && !on.traceRows) {
            fillOrder.reserve(sorted.size());
            for (const RowKeys& k : sorted) fillOrder.push_back(k.row);
        }
        response += fillStep(table, info, inserted, updated, log,
                             fillOrder.empty() ? all.rows : fillOrder, refused);
        if (timeSeries && !on.noBackfill && !response.errorRecorded())
            historyStep(table, info, log, all.rows, sorted);
    }

    // One transaction for every step: committed when every step went in, rolled back when
    // one failed, so that a failed table (like a process killed before the end) leaves none
    // of its map, back-fill or fact rows, and the corrected file loads whole.
    SqlStatus status(log, info);
    if (response.errorRecorded()) {
        esql::rollback(status.connection().connectString(), status.sqlca());
        if (status.getError() < 0) status.printSqlError("ROLLBACK", response);
    } else {
        esql::commit(status.connection().connectString(), status.sqlca());
        if (status.getError() < 0) {
            status.printSqlError("COMMIT", response);
            if (commitFailed) *commitFailed = 1;
        }
    }

    if (on.traceFooter || on.sqlTiming)
        displayFooter(table, response.errorRecorded() ? 0 : 1, inserted, updated,
                      secondsSince(start), log);
    return response;
}

void displayHeader(PerformTableHandle table, LogUser& log) {
    std::string text = "\nTablename: " + table->factTableName().str() +
                       "\n  PK Name: " + table->columnName(0).str() +
                       "\n     Rows: " + std::to_string(table->rowCount());
    if (table->requeueCount > 0) text += "\n   Reload: " + std::to_string(table->requeueCount);
    text += "\n\n";
    log.log(text.c_str(), 2);
}

void displayFooter(PerformTableHandle table, int ok, int inserted, int updated, double seconds,
                   LogUser& log) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, "%-25s %-4s ROWS=%-4d INS=%-4d UPD=%-4d",
                                table->factTableName().data(), ok ? "OK" : "FAIL",
                                table->rowCount(), inserted, updated);
    if (n > 0 && static_cast<size_t>(n) < sizeof text) {
        if (TableLoadSwitches::current().sqlTiming)
            std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " TIME=%-6.2f\n", seconds);
        else
            std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "\n");
    }
    log.log(text, 2);
}

void displayRow(PerformTableRow* row, LogUser& log, int columns) {
    std::string text;
    for (int v = 0; v < columns; ++v) text += row->columnValue(v).str() + " ";
    text += "\n";
    log.log(text.c_str(), 2);
}
