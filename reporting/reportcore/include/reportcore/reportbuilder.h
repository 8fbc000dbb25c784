// ReportBuilder: the base of the builders that assemble a report outside the engine's own
// table flow. It makes the report's control from the fixed control line (in the spool
// path's directory; "." for a path without one) and stores a finished report four ways:
// the control's data file, the XML result, the control file with its data files, and the
// visualisation file (reportstore.h holds the writers the engine shares). The builder
// never deletes its report control: whoever takes it through reportControl() owns it.
#pragma once

#include "kitext/rwestring.h"

class CvXMLElement;
class LogUser;
class PerformTableHandle;
class ReportControl;
class ReportDef;
class ReportOptions;

class ReportBuilder {
  public:
    ReportBuilder(LogUser& log, ReportOptions& options);
    ReportBuilder(const ReportBuilder&) = delete;
    ReportBuilder& operator=(const ReportBuilder&) = delete;
    virtual ~ReportBuilder();

    // The 18-field control line handed to the report control.
    virtual RWEString reportControlData();
    // The control's data file at the spool path; non-zero on success. On failure the
    // reason "Error. Unable to open report spool file for writing: <path>\n" is logged
    // (logReason) and thrown as CvException. CvException without a report control.
    virtual int storeReport();
    // The visualisation file of the individual table (writeVisualization); 0 without one.
    virtual int storeReportVisualize();
    // prepareDataFiles, the control file at spool path + ".ctl", and only after a written
    // control file the data files: 1 when both were written, else 0.
    virtual int storeReportTelvora();
    // The XML result of the individual, summary and total tables (writeReportXML): the
    // caller's DATASET for the spool path "-", else null after writing the file.
    virtual CvXMLElement* storeReportXML();
    // The tables a subclass stores; none here.
    virtual PerformTableHandle* individualHandle() { return nullptr; }
    virtual PerformTableHandle* totalHandle() { return nullptr; }
    virtual PerformTableHandle* summaryHandle() { return nullptr; }

    RWEString reportId();
    // Makes (and keeps) the report control of the definition. Called once per build: a
    // control made before is left to whoever took it.
    void makeReportControl(ReportDef* def);
    ReportControl* reportControl() const { return _reportControl; }
    // The framed REASONTEXT entry on the error log; kept as the last reason.
    void logReason(RWEString reason);
    const RWEString& lastReason() const { return _lastReason; }
    // The directory of the report control for a spool path: up to and including its last
    // "/", or "." when it has none.
    static RWEString spoolDirectory(const RWEString& spoolPath);

  protected:
    ReportControl* _reportControl = nullptr;
    LogUser& _log;
    ReportOptions& _options;
    RWEString _lastReason;
};
