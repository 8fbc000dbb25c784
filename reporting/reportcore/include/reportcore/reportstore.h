// The stored forms of a finished report that the report engine and the report builders
// share: the fixed report control line, the framed reason block, the report control's data
// file, the XML result and the visualisation file. Files are opened through
// ReportSpoolFile (truncated; never through a link in the last component).
#pragma once

#include "kitext/rwestring.h"

class CvXMLElement;
class LogUser;
class PerformTableHandle;
class ReportControl;

// The 18 fields of a report control, joined by "|".
extern const char* const kReportControlLine;

// The framed entry of a failed report on the log user's error log: a rule of "# " and 83
// "=", "REASONTEXT:" + report id + ":" + reason, the rule again.
void writeReasonBlock(LogUser& log, const RWEString& reportId, const RWEString& reason);

// "Writing result file: " + path at level 2, then the control's data file; its result.
int writeReportDataFile(ReportControl& control, const RWEString& path, LogUser& log);

// The DATASET of the three tables (the first pointer as given, the other two copied; null
// stands for no table). Path "-": the element, the caller's, nothing written. Otherwise one
// "RESPONSE" around it written to the path without a trailing newline, and null;
// CvException "Unable to open spool file for writing: " + path when it cannot be opened.
CvXMLElement* writeReportXML(PerformTableHandle* first, PerformTableHandle* second, PerformTableHandle* third,
                             const RWEString& path, LogUser& log);

// The tab-separated "time\tentity\tvalue" file of columns 1 to 3 of the table's rows in
// their own order, the entity quoted. 0 without a table, when the path cannot be opened, or
// (logged, the file left empty) for a table of 3 columns or fewer; else 1 while the stream
// stayed good.
int writeVisualization(PerformTableHandle* table, const RWEString& path, LogUser& log);
