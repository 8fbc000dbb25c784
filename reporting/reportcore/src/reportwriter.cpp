// The plain-text report writer.
#include "reportcore/reportwriter.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kit/collections.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/row.h"

namespace {

// Value cell i of the row; empty past the row's cells.
std::string valueOf(const PerformTableRow& row, int i) {
    if (i < 0 || i >= row.valueCount()) return std::string();
    const RWEString& v = row.columnValue(i);
    return std::string(v.data(), v.length());
}

// The row handles of a table, destroyed with the holder.
struct RowHandles {
    RWOrdered list;
    ~RowHandles() { list.clearAndDestroy(); }
};

void put(std::ostream& out, const std::string& line) { out.write(line.data(), static_cast<std::streamsize>(line.size())); }

}  // namespace

ReportWriter::ReportWriter(RWEString name, PerformTable* table, PerformTableRow* totalRow, AggregationStrategy strategy)
    : _table(table), _totalRow(totalRow), _strategy(strategy), _name(std::move(name)) {}

ReportWriter::~ReportWriter() = default;

bool ReportWriter::selected(int column) const {
    if (_strategy == 1) return column != 0;
    if (_strategy == 2) return column != 1;
    return true;
}

int ReportWriter::write(std::ostream& out) {
    std::string rule(40, '=');
    rule.append(40, '=');
    rule += '\n';
    put(out, rule);
    std::string banner = "REPORT:\t";
    banner.append(_name.data(), _name.length());
    banner += '\n';
    put(out, banner);
    put(out, rule);

    const int columns = _table ? _table->columnCount() : 0;
    std::string heading;
    bool first = true;
    for (int i = 0; i < columns; ++i) {
        if (!selected(i)) continue;
        const RWEString name = _table->columnName(i);
        heading += first ? "#" : "\t";
        heading.append(name.data(), name.length());
        first = false;
    }
    heading += '\n';
    put(out, heading);

    if (_totalRow) {
        // "TOTAL" takes the first printed column's place, so each total stands under its
        // heading whichever label column the strategy leaves out.
        int first = 0;
        while (first < columns && !selected(first)) ++first;
        std::string totals = "TOTAL";
        for (int i = first + 1; i < columns; ++i)
            if (selected(i)) {
                totals += '\t';
                totals += valueOf(*_totalRow, i);
            }
        totals += '\n';
        put(out, totals);
    }
    put(out, "\n");
    out.flush();

    if (_table) {
        std::vector<std::pair<PerformTableRow*, std::string>> rows;
        RowHandles handles;
        _table->fetchAllRowHandles(handles.list);
        for (size_t r = 0; r < handles.list.entries(); ++r) {
            PerformTableRow* row = static_cast<PerformRowHandle*>(handles.list.at(r))->row();
            std::string line;
            bool firstValue = true;
            for (int i = 0; i < columns; ++i) {
                if (!selected(i)) continue;
                if (!firstValue) line += '\t';
                line += valueOf(*row, i);
                firstValue = false;
            }
            line += '\n';
            rows.emplace_back(row, std::move(line));
        }
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            const int c = a.first->compareTo(b.first);
            return c != 0 ? c < 0 : a.second < b.second;
        });
        for (const auto& row : rows) put(out, row.second);
    }
    out.flush();
    return out.good() ? 1 : 0;
}
