#include "reportcore/reportbuilder.h"

#include <cstdio>
#include <vector>

#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "reportcore/reportstore.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "sysutil/loguser.h"
#include "sysutil/pathname.h"
#include "trending/reportoptions.h"

ReportBuilder::ReportBuilder(LogUser& log, ReportOptions& options) : _log(log), _options(options) {}

ReportBuilder::~ReportBuilder() = default;

RWEString ReportBuilder::reportControlData() { return kReportControlLine; }

RWEString ReportBuilder::reportId() { return _options.reportId(); }

RWEString ReportBuilder::spoolDirectory(const RWEString& spoolPath) {
    // Pathname::dirname answers the whole path when it has no "/": the file itself would
    // become the directory.
    if (spoolPath.index("/") == RW_NPOS) return ".";
    return Pathname(spoolPath.data()).dirname(1);
}

void ReportBuilder::makeReportControl(ReportDef* def) {
    if (!def) throw CvException("ReportBuilder::makeReportControl(): no report definition");
    Tokenizer line(reportControlData(), 0);
    _reportControl = new ReportControl(spoolDirectory(_options.spoolFile()), line, _log, *def, 20);
}

void ReportBuilder::logReason(RWEString reason) {
    writeReasonBlock(_log, reportId(), reason);
    _lastReason = reason;
}

int ReportBuilder::storeReport() {
    if (!_reportControl) throw CvException("ReportBuilder::storeReport(): no report control");
    const RWEString path = _options.spoolFile();
    const int ok = writeReportDataFile(*_reportControl, path, _log);
    if (ok) return ok;
    const char* const format = "Error. Unable to open report spool file for writing: %s\n";
    std::vector<char> text(path.length() + 80);
    std::snprintf(text.data(), text.size(), format, path.data());
    const RWEString reason(text.data());
    logReason(reason);
    throw CvException(reason);
}

CvXMLElement* ReportBuilder::storeReportXML() {
    return writeReportXML(individualHandle(), summaryHandle(), totalHandle(), _options.spoolFile(), _log);
}

int ReportBuilder::storeReportTelvora() {
    if (!_reportControl) return 0;
    _reportControl->prepareDataFiles();
    if (!_reportControl->writeControlFile(_options.spoolFile() + ".ctl")) return 0;
    return _reportControl->writeDataFiles() ? 1 : 0;
}

int ReportBuilder::storeReportVisualize() {
    return writeVisualization(individualHandle(), _options.spoolFile(), _log);
}
