#include "reportctl/reportdetail.h"

#include <ostream>

#include "reportctl/reportcontrol.h"

ReportLineOffset::ReportLineOffset(int w0, int w1, int w2, int w3, int w4, int w5, int w6)
    : _words{w0, w1, w2, w3, w4, w5, w6} {}

int ReportLineOffset::word(int i) const { return i >= 0 && i < wordCount ? _words[i] : 0; }

void ReportLineOffset::word(int i, int value) {
    if (i >= 0 && i < wordCount) _words[i] = value;
}

bool operator==(const ReportLineOffset& a, const ReportLineOffset& b) {
    for (int i = 0; i < ReportLineOffset::wordCount; ++i)
        if (a._words[i] != b._words[i]) return false;
    return true;
}

ReportDetail::ReportDetail(double confidenceFactor, const RWEString& text)
    : _confidenceFactor(confidenceFactor), _text(text) {}

ReportDetail::~ReportDetail() = default;

void ReportDetail::matrix(ReportMatrix* matrix) {
    _matrix = matrix;
    if (!matrix) return;
    const RWEString sep = matrix->controlData().separator();
    if (!sep.isNull()) _separator = sep;
}

RWEString ReportDetail::columnHeadings(int) { return RWEString(); }
int ReportDetail::rows() { return 0; }
int ReportDetail::columnCount() { return 0; }
int ReportDetail::totalRowCount() { return (hasTotalRow() ? 1 : 0) + (hasMaxRow() ? 1 : 0); }

int ReportDetail::writeData(std::ostream& out) {
    const RWEString header = headerLines();
    if (!header.isNull()) out << header << '\n';
    const RWEString name = nameAndLabel();
    if (!name.isNull()) out << name << '\n';
    for (int line = 0; line < 2; ++line) out << columnHeadings(line) << '\n';
    writeRawData(out);
    if (hasTotalRow()) out << totalRow() << '\n';
    if (hasMaxRow()) out << maxRow() << '\n';
    const RWEString footer = footerLines();
    if (!footer.isNull()) out << footer << '\n';
    return out.good() ? 1 : 0;
}

int ReportDetail::writeVellEntityList(std::ostream& out) { return out.good() ? 1 : 0; }
int ReportDetail::writeVellData(std::ostream& out) { return ReportDetail::writeData(out); }
ReportLineOffset ReportDetail::lineOffset(int) { return ReportLineOffset(); }

RWEString ReportDetail::folderName() { return _matrix ? _matrix->controlData().folderName() : RWEString(); }
RWEString ReportDetail::scenarioName() {
    return _matrix ? _matrix->controlData().scenarioName() : RWEString();
}
RWEString ReportDetail::labelDefinition() {
    return _matrix ? _matrix->controlData().labelDefinition() : RWEString();
}
RWEString ReportDetail::blankLabel() { return _matrix ? _matrix->blankLabel() : RWEString(); }
RWEString ReportDetail::reportLabel() { return _matrix ? _matrix->name() : RWEString(); }
RWEString ReportDetail::dateTimeScope() {
    return _matrix ? _matrix->controlData().dateTimeScopeDescription() : RWEString();
}
RWEString ReportDetail::scheduledTime() {
    return _matrix ? _matrix->controlData().scheduledTime() : RWEString();
}
RWEString ReportDetail::highlightBy() { return RWEString(); }
RWEString ReportDetail::highlightByLine() { return RWEString(); }
RWEString ReportDetail::sortBy() { return RWEString(); }
RWEString ReportDetail::nameAndLabel() { return RWEString(); }

std::ostream& ReportDetail::writeRawData(std::ostream& out) {
    const int n = rows();
    for (int i = 0; i < n && out.good(); ++i) out << row(i) << '\n';
    return out;
}

RWEString ReportDetail::row(int) { return RWEString(); }
RWEString ReportDetail::totalRow() { return RWEString(); }
RWEString ReportDetail::maxRow() { return RWEString(); }
int ReportDetail::hasTotalRow() { return 0; }
int ReportDetail::hasMaxRow() { return 0; }
RWEString ReportDetail::confidenceTotalRow() { return RWEString(); }
RWEString ReportDetail::controlData(int) { return RWEString(); }
