#include "reportcore/reportdetailtable.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kit/collections.h"
#include "perftable/performtable.h"
#include "perftable/row.h"

namespace {

// The headings of columns first .. count-1 joined by sep: the SQL text of a column that
// has one, else its heading for the line. Tables and sub-tables answer alike.
template <class Columns>
RWEString joinedHeadings(const Columns& columns, int first, int count, const RWEString& sep, int line) {
    RWEString text;
    const int start = first < 0 ? 0 : first;
    for (int c = start; c < count; ++c) {
        if (c > start) text.append(sep);
        const RWEString sql = columns.sqlStatement(c);
        text.append(sql.isNull() ? columns.columnHeading(c, line) : sql);
    }
    return text;
}

// A caption, the separator and the row's values from column 2.
RWEString captionedRow(const RWEString& caption, const PerformRowHandle& row, const RWEString& sep) {
    return caption + sep + row->rowData(2, sep.data());
}

}  // namespace

// ReportDetailTable

ReportDetailTable::ReportDetailTable(const PerformTableHandle& table, const PerformRowHandle& totals,
                                     double confidenceFactor, const RWEString& text)
    : ReportDetail(confidenceFactor, text), _table(table), _totals(totals) {
    if (!_table.isValid()) return;
    RWOrdered handles;
    _table->fetchAllRowHandles(handles);
    _tableRows.reserve(handles.entries());
    for (RWCollectable* h : handles) _tableRows.push_back(*static_cast<PerformRowHandle*>(h));
    handles.clearAndDestroy();
}

ReportDetailTable::~ReportDetailTable() = default;

RWEString ReportDetailTable::columnHeadings(int line) {
    if (isFixedHeading()) return "File Type\tAvailable Data Percent ";
    if (!_table.isValid()) return RWEString();
    return joinedHeadings(*_table.table(), dataStartColumn(), _table->columnCount(), separator(), line);
}

int ReportDetailTable::rows() { return static_cast<int>(_tableRows.size()); }

int ReportDetailTable::columnCount() { return _table.isValid() ? _table->columnCount() : 0; }

RWEString ReportDetailTable::row(int i) {
    if (i < 0 || i >= rows()) return RWEString();
    return _tableRows[static_cast<size_t>(i)]->rowData(dataStartColumn(), separator().data());
}

int ReportDetailTable::hasTotalRow() { return _totals.isValid(); }

RWEString ReportDetailTable::totalRow() {
    return hasTotalRow() ? captionedRow("TOTALS" + blankLabel(), _totals, separator()) : RWEString();
}

RWEString ReportDetailTable::confidenceTotalRow() {
    return hasTotalRow() ? _totals->rowData(2, separator().data()) : RWEString();
}

// ReportDetailSub

ReportDetailSub::ReportDetailSub(const PerformSubTable& subTable, const PerformRowHandle& totals,
                                 double confidenceFactor, const RWEString& text)
    : ReportDetail(confidenceFactor, text), _subTable(subTable), _totals(totals) {}

ReportDetailSub::~ReportDetailSub() = default;

RWEString ReportDetailSub::columnHeadings(int line) {
    if (!_subTable.isValid()) return RWEString();
    return joinedHeadings(_subTable, dataStartColumn(), _subTable.columnCount(), separator(), line);
}

int ReportDetailSub::rows() { return _subTable.isValid() ? _subTable.rowCount() : 0; }

int ReportDetailSub::columnCount() { return _subTable.isValid() ? _subTable.columnCount() : 0; }

RWEString ReportDetailSub::row(int i) {
    if (i < 0 || i >= rows()) return RWEString();
    return _subTable.row(i)->rowData(dataStartColumn(), separator().data());
}

int ReportDetailSub::hasTotalRow() { return _totals.isValid(); }

RWEString ReportDetailSub::totalRow() {
    return hasTotalRow() ? captionedRow("TOTALS" + blankLabel(), _totals, separator()) : RWEString();
}

RWEString ReportDetailSub::nameAndLabel() {
    const RWEString name = reportLabel();
    if (name.isNull() || !_totals.isValid() || !_totals->table()) return name;
    // The matrix's name is the summary row's label column (column 1): its heading names it.
    const RWEString label = _totals->table()->columnHeading(1, 1);
    return label.isNull() ? name : label + separator() + name;
}

std::ostream& ReportDetailSub::writeRawData(std::ostream& out) {
    // Each row with its fields, ordered field by field (a shorter field first where one is
    // the start of the other).
    const std::string sep = separator().str();
    std::vector<std::pair<std::vector<std::string>, std::string>> lines;
    const int n = rows();
    lines.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::string line = row(i).str();
        std::vector<std::string> fields;
        for (size_t at = 0;;) {
            const size_t next = sep.empty() ? std::string::npos : line.find(sep, at);
            fields.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
            if (next == std::string::npos) break;
            at = next + sep.size();
        }
        lines.emplace_back(std::move(fields), std::move(line));
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [fields, line] : lines) {
        if (!out.good()) break;
        out << line << '\n';
    }
    return out;
}

// ReportDetailCPFail

ReportDetailCPFail::ReportDetailCPFail(const PerformTableHandle& table, const PerformRowHandle& totals,
                                       const PerformRowHandle& highest, double confidenceFactor)
    : ReportDetailTable(table, totals, confidenceFactor, RWEString()), _highest(highest) {}

ReportDetailCPFail::~ReportDetailCPFail() = default;

int ReportDetailCPFail::hasMaxRow() { return _highest.isValid(); }

RWEString ReportDetailCPFail::maxRow() {
    return hasMaxRow() ? captionedRow("Highest", _highest, separator()) : RWEString();
}
