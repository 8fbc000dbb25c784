// The load of one time-series perform table: map rows for new objects, calendar back-fill
// of skipped timestamps, the fill of the fact table and the load history, all in one
// transaction of the table's connection, committed once at the end (rolled back when a step
// failed).
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kitext/rwestring.h"
#include "loader/sqlstatus.h"
#include "loader/tssql.h"
#include "perftable/handles.h"

class DatabaseTableInfo;
class LogUser;
class PerformTableRow;

// The object-identifier (I) and timestamp (T) columns of a time-series table. Positions
// are value positions (the column's position less the literal columns before it), as the
// fact-table writer uses them; a literal column gives its SQL text.
class TSTable {
  public:
    explicit TSTable(PerformTableHandle table);

    // Empty when both columns were found, else the text that says which is missing.
    const RWEString& configurationError() const { return _error; }
    bool isValid() const { return _error.isNull(); }

    // The literal, or the row's own value (valid while the row is).
    const RWEString& getObjectId(PerformTableRow* row) const;
    const RWEString& getTimestamp(PerformTableRow* row) const;
    int objectIdPosition() const { return _idPosition; }   // -1 for a literal
    int timestampPosition() const { return _tsPosition; }  // -1 for a literal

    RWEString getMapTableName() const;
    RWEString getFactTableName() const;
    RWEString getCalendarTableName() const;
    RWEString getCalendarValue() const;
    RWEString getHistoryTableName() const;
    RWEString getTimeseriesName() const;
    const RWEString& getObjectIdColumnName() const { return _idColumn; }
    const RWEString& getTimestampColumnName() const { return _tsColumn; }
    // A copy of the row with null measures (the caller owns it).
    PerformTableRow* cloneRowForBackfill(PerformTableRow* row) const;

  private:
    PerformTableHandle _table;
    int _idPosition = -1;
    int _tsPosition = -1;
    RWEString _idLiteral;
    RWEString _tsLiteral;
    RWEString _idColumn;
    RWEString _tsColumn;
    RWEString _error;
};

// The map step: identifiers the map table does not know are inserted with the table's
// calendar name in calname, one insert per batch of the table's own identifiers that leaves
// the known ones as they are; each identifier sent joins the known ones.
class TSMap : public SqlStatus {
  public:
    static constexpr int kBatch = 1000;

    TSMap(PerformTableHandle table, DatabaseTableInfo& info, LogUser& logger);
    ~TSMap() override;

    ErrorResponse addRow(PerformTableRow* row);
    // Looks up and inserts what is pending.
    ErrorResponse flushRows();
    bool needsInsert(const RWEString& objectId) const;
    void insertInLookup(const RWEString& objectId);
    int inserted() const { return _inserted; }
    // addRow with the row's identifier already at hand; the text must stay unchanged while
    // the step lives (the rows' own values do).
    ErrorResponse addObject(const RWEString& objectId);
    // The identifiers come in key order, a repeated one right after its first: the step
    // keeps only the last one instead of a set of all (needsInsert then knows that one).
    void inKeyOrder() { _inKeyOrder = true; }

  private:
    ErrorResponse initialize();
    ErrorResponse processBatch();
    ErrorResponse sendKnown(const std::vector<std::string_view>& ids, const std::string& calendar);
    ErrorResponse sendGathered();
    void streamIds(const std::vector<std::string_view>& ids);
    ErrorResponse endStream();

    TSTable _ts;
    PerformTableHandle _table;
    bool _initialised = false;
    bool _ready = false;
    esql::Statement _insert;
    // The same insert without the conflict clause, cheaper for identifiers none of which
    // is known; used until a batch meets a known one.
    esql::Statement _plainInsert;
    bool _conflictSeen = false;
    // Identifiers the map table held with trailing blanks (known without them).
    std::unordered_set<std::string> _known;
    // Identifiers sent and taken, and those of the batch being gathered (`_pending`, in
    // their order): views of the rows' own texts.
    std::unordered_set<std::string_view> _sent;
    bool _inKeyOrder = false;
    bool _haveLast = false;
    std::string_view _lastId;  // in key order: the last identifier taken
    std::vector<std::string_view> _pending;
    // Once an identifier was known: the batches gathered for one statement of up to
    // kGathered identifiers (per batch of kBatch again when that statement is refused).
    static constexpr size_t kGathered = 100 * kBatch;
    std::vector<std::string_view> _gathered;
    int _inserted = 0;
    // The batches after a first one without known identifiers: one COPY into the map.
    esql::Statement _streamInsert;
    bool _streamReady = false;
    bool _streamTried = false;
    bool _streamBroken = false;
    esql::CopyStream _stream;
    std::vector<std::string_view> _streamed;
};

// The back-fill step: for each row whose object has a last load in loader_history, the
// calendar's stamps strictly between the last load and the row's stamp get copies of the
// row with null measures, inserted only where missing. The last loads and the calendar are
// asked once per batch of rows. Stamps the table being loaded carries for the object are
// left out.
class TSBackFill : public TSSql {
  public:
    TSBackFill(PerformTableHandle table, DatabaseTableInfo& info, LogUser& logger);
    ~TSBackFill() override;

    ErrorResponse addRow(PerformTableRow* row) override;
    // addRow with the row's identifier and stamp already at hand (texts of the row).
    ErrorResponse addRow(PerformTableRow* row, const RWEString& objectId, const RWEString& stamp);
    ErrorResponse flushRows() override;
    int backfilled() const { return _rowsInserted; }

  private:
    // The texts are the row's own (or the table's literal): valid while the row is.
    struct Probe {
        PerformTableRow* row;
        const RWEString* objectId;
        const RWEString* to;
    };
    // The bind values of the calendar queries for these probes.
    struct Binds {
        Binds(const std::vector<Probe>& probes, const std::string& series,
              const std::string& calendar);
        std::vector<std::string> ordinals;
        std::vector<const char*> values;
    };
    ErrorResponse initializeCalendar();
    // The positions of the probes that get back-fill rows, in order; false when the
    // count query could not answer.
    bool countCalendar(const std::vector<Probe>& probes, std::vector<size_t>& wanted);
    ErrorResponse askCalendar();
    void addBackfillRows(const std::vector<Probe>& probes);
    void takeProbes();
    bool stageProbes();
    void askStaged();
    // Runs the calendar query for these probes; false when the query failed.
    bool runCalendar(const std::vector<Probe>& probes, std::vector<std::vector<RWEString>>& stamps);

    // Marks an (object, stamp) pair as in the table; false when it already was.
    bool markPresent(const RWEString& objectId, const RWEString& stamp);

    TSTable _ts;
    PerformTableHandle _table;
    bool _calendarTried = false;
    bool _historyKnown = false;  // loader_history holds last loads of this series
    bool _calendarReady = false;
    esql::Statement _calendar;
    esql::Statement _count;
    bool _countReady = false;
    std::vector<Probe> _probes;
    // The step's rows go into a staging table, counted with one statement at the flush.
    bool _staging = false;
    std::string _stageName;
    esql::Statement _stageInsert;
    esql::Statement _stageCount;
    std::vector<Probe> _staged;  // the rows in the staging table, by their ordinal there
    bool _stageStreamTried = false;
    bool _stageBroken = false;  // a row failed: the COPY only waits for its end
    esql::CopyStream _stageStream;  // the staged rows' COPY (after the statement it uses)
    ErrorResponse _written{1, 0};  // what the rows added since the last flush answered
    // (object, stamp) pairs of the table itself and those already added.
    std::unordered_set<std::string> _present;
    bool _presentFilled = false;
};

// The history step: the latest stamp per object goes into loader_history, COPY-written
// 1000 entries at a time while none meets a row there, else COPY-filled into a staging
// table and written by one upsert at the flush; an entry never moves an object's last load
// back.
class TSHistory : public SqlStatus {
  public:
    static constexpr int kBatch = 1000;

    TSHistory(PerformTableHandle table, DatabaseTableInfo& info, LogUser& logger);
    ~TSHistory() override;

    ErrorResponse initialize();
    ErrorResponse addRow(PerformTableRow* row);
    // addRow with the row's identifier and stamp already at hand (texts of the row, which
    // must stay unchanged until flushRows).
    ErrorResponse addRow(const RWEString& objectId, const RWEString& stamp);
    ErrorResponse flushRows();
    int batches() const { return _batches; }
    // The entries come in key order (identifier, then stamp), as the load offers them.
    void inKeyOrder() { _inKeyOrder = true; }

  private:
    // One pending entry: the identifier and stamp as bound (NUL-terminated texts).
    using Entry = std::pair<const char*, const char*>;
    ErrorResponse send(const Entry* entries, size_t count);
    ErrorResponse sendBatch(const Entry* entries, size_t count);
    bool prepareStage();
    void checkSeries();
    bool prepareDirect();
    ErrorResponse prepareOthers();
    ErrorResponse stageBatch();
    ErrorResponse stageEntries(const std::vector<Entry>& entries, size_t from);
    bool streamBatch(const std::vector<Entry>& entries);
    ErrorResponse endStream();
    bool streamStaged(const std::vector<Entry>& entries);
    ErrorResponse stageInBatches(const std::vector<Entry>& entries);
    ErrorResponse endStageStream();
    // A text cut to `most` characters: the row's own text when it fits, else a cut copy
    // kept until flushRows.
    const char* fitted(const RWEString& text, size_t most);

    TSTable _ts;
    PerformTableHandle _table;
    bool _prepared = false;
    bool _ready = false;
    esql::Statement _upsert;
    // The same insert without the conflict clause, cheaper for objects none of which has
    // a history row; used until a batch meets one that has.
    esql::Statement _plainInsert;
    bool _conflictSeen = false;
    std::vector<Entry> _pending;  // object, stamp
    std::deque<std::string> _cutTexts;
    // Every batch goes into a staging table; flushRows writes them all with one statement.
    bool _stageTried = false;
    bool _stageReady = false;
    std::string _stageName;
    esql::Statement _stageInsert;
    esql::Statement _direct;  // entries COPY-written into loader_history
    bool _directTried = false;
    bool _seriesChecked = false;
    // Each without and with the conflict clause: [0] the entries as they are (every object
    // once), [1] the latest stamp of each object.
    esql::Statement _stagePlain[2];
    esql::Statement _stageUpsert[2];
    std::vector<Entry> _staged;  // the entries in the staging table
    std::unordered_set<std::string_view> _stagedIds;
    bool _inKeyOrder = false;
    const char* _lastId = nullptr;  // in key order: the last entry's identifier
    bool _repeated = false;  // an object has more than one staged entry
    int _batches = 0;
    // One COPY for many batches, and the entries it took (sent again when it failed).
    struct EntryCopy {
        bool tried = false;
        bool broken = false;  // a row failed: the COPY only waits for its end
        esql::CopyStream stream;
        std::vector<Entry> entries;
        // The batch into the COPY, opened on the first; false when there is none. With a
        // series, each row starts with it.
        bool take(esql::Statement& insert, const std::vector<Entry>& batch, const std::string* series);
        // Ends the COPY: its entries into `taken`; false when it failed (none of them stayed).
        bool finish(std::vector<Entry>& taken);
    };
    // The fresh batches go as one COPY into loader_history, the others as one COPY into the
    // staging table (declared after the statements they use).
    std::string _streamSeries;
    EntryCopy _directCopy;
    EntryCopy _stageCopy;
};

// The switches of a table load, read from the environment once; settable for the process.
struct TableLoadSwitches {
    bool timedComponents = false;  // TIMED_COMPONENTS
    bool noBackfill = false;       // NO_BACKFILL
    bool traceRows = false;        // TRACE_ROWS
    bool traceHeader = false;      // TRACE_HEADER
    bool traceFooter = false;      // TRACE_FOOTER
    bool sqlTiming = false;        // TELVORA_SQL_TIMING

    static TableLoadSwitches& current();
    static TableLoadSwitches fromEnvironment();
};

// The whole load of one table. The map, back-fill, fact and history rows are one
// transaction, committed once after the last step, or rolled back when a step failed.
// `commitFailed`, when given, is set to 1 when the closing commit failed; `refused`, when
// given, receives the first row the database refused, named (TSSql::refusedRow).
ErrorResponse performTableLoad(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log,
                               RWEString nlsDateFormat, int* commitFailed = nullptr,
                               std::string* refused = nullptr);
ErrorResponse makeConnection(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log,
                             RWEString nlsDateFormat);
ErrorResponse doMapfill(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log);
ErrorResponse doBackfill(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log);
ErrorResponse doFill(PerformTableHandle table, DatabaseTableInfo& info, int& inserted,
                     int& updated, LogUser& log);
ErrorResponse doHistory(PerformTableHandle table, DatabaseTableInfo& info, LogUser& log);
void displayHeader(PerformTableHandle table, LogUser& log);
void displayFooter(PerformTableHandle table, int ok, int inserted, int updated, double seconds,
                   LogUser& log);
void displayRow(PerformTableRow* row, LogUser& log, int columns);
