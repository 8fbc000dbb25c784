// ConfidenceReport: how complete the data behind a report is, field by field. It runs the
// engine's table building once per field of the definition (fields in descending byte-wise
// order of entity id; each alone in the definition's field list, its entity the
// definition's, its measurement file type from cv_file_control and ava_map as the pages'
// label), adds an individual and a summary page per run to one report control, and after
// the run in which the complete runs reach the field count appends every page and the
// control section to the options' spool file.
//
// A table that cannot be prepared or a page that cannot be made fails the report: the
// reason, naming the field, is logged as the run's reason and thrown (a field whose
// report package is empty logs the engine's no-data banner and gets no summary page, and
// the report goes on). The definition's field list is empty afterwards on every path, and
// every field is freed exactly once.
#pragma once

#include "kitext/rwestring.h"

class LogUser;
class ReportControl;
class ReportDef;
class ReportEngine;
class XMLQueryInterface;

class ConfidenceReport {
  public:
    // Nothing is owned; all must outlive the report.
    ConfidenceReport(ReportControl* control, ReportEngine* engine, ReportDef* def, LogUser& log,
                     XMLQueryInterface* query);
    ConfidenceReport(const ConfidenceReport&) = delete;
    ConfidenceReport& operator=(const ConfidenceReport&) = delete;
    virtual ~ConfidenceReport();

    // The share of passed rows: passed / (passed + rejected). 0/0 is not a number.
    static double calculateConfidenceFactor(double passed, double rejected);

    // The whole report; the definition's fields are freed at its end.
    void runConfidenceReport(LogUser& log);
    // One run of the engine for the current field (virtual so that tests can stand in for
    // the engine's run).
    virtual void runReport(LogUser& log);
    // The tables and pages of one run; the output after the last complete run. Output that
    // cannot be written fails the report (the reason logged and thrown, no disk usage).
    void buildReports(LogUser& log);
    // 1 on success or when the definition has no such page, 0 on failure.
    int doIndividual(LogUser& log);
    int doSummary(LogUser& log);
    // 1 for the last run; else the run count goes up and 0.
    int lastReport();
    // Appends the pages and the control section to the spool file; the control section's
    // result, 0 when the file cannot be opened.
    int outputReport(LogUser& log);
    // The file-type query of the field (its id bound as :id by selectSingleItem).
    RWEString fileTypeSQL(const RWEString& fieldId) const;
    // The first value of the first row; CvException "ConfidenceReport::runSQLSingleResult no
    // results from query \n" + sql + "\n" without one.
    RWEString selectSingleItem(const RWEString& sql);
    // qsort order of two ReportFieldDef* elements: descending byte-wise entity id.
    static int sortFunction(const void* a, const void* b);

    int pageCounter() const { return _pageCounter; }
    int currentReport() const { return _currentReport; }
    int reportCount() const { return _reportCount; }
    const RWEString& fileType() const { return _fileType; }
    int summaryPageNumber() const { return _summaryPageNumber; }

  protected:
    // The engine's traffic gateway built and, when that succeeded, loaded; whether it was
    // built. Tests that lend the engine a loaded gateway answer 1 without a build.
    virtual int buildAndLoadGateway();
    // Logs the reason (naming the current field) as the run's reason and throws it.
    [[noreturn]] void fail(const RWEString& what);

    LogUser& _log;
    XMLQueryInterface* _query;
    ReportControl* _control;
    ReportEngine* _engine;
    ReportDef* _def;
    int _pageCounter = 1;
    int _currentReport = 1;
    int _reportCount = 0;
    RWEString _fileType;
    int _summaryPageNumber = -1;
    // The field of the current run: its id (bound in the file-type query) and name.
    RWEString _fieldId;
    RWEString _fieldName;
    // Why outputReport could not open the spool file (an errno value), 0 when it could.
    int _openError = 0;
};
