// Reading a report definition from the report-definition tables through a data server:
// nine statements, each built from fixed text and a few main-table pieces (virtual, so
// that subclasses read through other main tables), sent as two XML DB queries (the
// definition's datasets, then its date-time scope). ReportDefReaderSched reads the
// definition of a running report task through its settings snapshot.
#pragma once

#include "kitext/rwestring.h"

class DSConnection;
class ReportDef;
class RWCollection;

class ReportDefReader {
  public:
    // The context use is one letter and the main table a letter followed by letters, digits
    // and "_" only: both are written into the statements, so anything else raises
    // CvException here, before anything is sent. The key column is kept, not used.
    ReportDefReader(DSConnection& connection, int mainId, const RWEString& mainTable,
                    const RWEString& keyColumn, const RWEString& contextUse);
    ReportDefReader(const ReportDefReader&) = delete;
    ReportDefReader& operator=(const ReportDefReader&) = delete;
    virtual ~ReportDefReader();

    // The definition's datasets, then its date-time scope (kept unchanged when the answer
    // has none). A failure passes on with the query, "Result: " and the answer so far as
    // context lines.
    void read(ReportDef& definition, int timeAlignment, int store);
    // Definition and scope from one answer holding the datasets of both queries; no scope
    // raises CvException.
    void parse(ReportDef& definition, const RWEString& answer, int timeAlignment, int store);
    void fetchDateTimeScope(ReportDef& definition, int timeAlignment, int store);
    // The stored busy-hour determiner of the main id (a task id) / every stored summary;
    // the collection is emptied (its items destroyed) first.
    void fetchBusyHourDeterminer(RWCollection& determiners);
    void fetchStoredSummary(RWCollection& summaries);

    // The statements; an empty text means no such statement.
    virtual RWEString reportDefSQL() const;
    virtual RWEString templateSQL() const;
    virtual RWEString dtScopeSQL() const;
    virtual RWEString holidaySQL() const;
    virtual RWEString bhHourRangeSQL() const;
    virtual RWEString dtScopeHoursSQL() const;
    virtual RWEString filterSQL() const;
    virtual RWEString attrNameValueSQL() const;
    virtual RWEString outputOptionsSQL() const;
    // The main-table pieces.
    virtual RWEString andMainId() const;
    virtual RWEString mainTableName() const;
    virtual RWEString mainTableJoin() const;
    virtual RWEString mainTableId() const;
    virtual RWEString mainTableJobId() const;
    virtual RWEString snapReportDefTable() const;
    virtual RWEString contextUse() const;

    // The checks of the constructor.
    static bool isContextUse(const RWEString& text);
    static bool isTableName(const RWEString& text);

  protected:
    RWEString _contextUse;
    DSConnection& _connection;
    int _mainId;
    RWEString _mainTable;
    RWEString _keyColumn;  // kept as given; no statement uses it
};

// The definition of a running report task: the active-task row (main table) and the
// task's snapshot in RG_TaskList.
class ReportDefReaderSched : public ReportDefReader {
  public:
    ReportDefReaderSched(DSConnection& connection, int taskId, RWEString mainTable,
                         RWEString keyColumn, RWEString contextUse);
    ~ReportDefReaderSched() override;

    RWEString andMainId() const override;
    RWEString mainTableName() const override;
    RWEString mainTableJoin() const override;
    RWEString mainTableId() const override;
    RWEString mainTableJobId() const override;
    RWEString snapReportDefTable() const override;
};
