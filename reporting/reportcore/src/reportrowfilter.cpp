// Row filters of report tables and the knock-out collections they fill.
#include "reportcore/reportrowfilter.h"

#include <functional>
#include <mutex>

#include "formula/expression.h"
#include "formula/filterable.h"
#include "kit/collections.h"
#include "perftable/row.h"
#include "reportdefs/reportcontent.h"
#include "reportdefs/reportfielddef.h"

namespace {

// Striped by collection: filters over one collection always meet at the same lock. Never
// destroyed, since filters may work while the process ends.
std::mutex& lockFor(RWCollection* knockOuts) {
    constexpr size_t stripes = 64;
    static auto* locks = new std::mutex[stripes];
    return locks[std::hash<RWCollection*>{}(knockOuts) % stripes];
}

// Non-null and true.
bool passes(CvExpression* filter, Filterable* object) {
    CvValue value = filter->evaluate(object);
    return !value.isNull() && value.getInt() != 0;
}

}  // namespace

void insertKnockOut(RWCollection* knockOuts, CvFilterableBody* body) {
    if (!knockOuts || !body) return;
    std::lock_guard<std::mutex> guard(lockFor(knockOuts));
    knockOuts->insert(body);
}

ReportRowFilter::ReportRowFilter(ReportContent& content, int firstFieldColumn,
                                 RWCollection* knockOuts, CvExpression* filter)
    : _content(content),
      _firstFieldColumn(firstFieldColumn),
      _knockOuts(knockOuts),
      _filter(filter) {}

ReportRowFilter::~ReportRowFilter() = default;

void ReportRowFilter::knockOut(CvFilterableBody* body) { insertKnockOut(_knockOuts, body); }

int ReportRowFilter::isValid(PerformTableDef& def, PerformTableRow& row, Filterable* object) {
    bool keep = !_filter || passes(_filter, object);
    if (keep) {
        const int depth = _content.criteriaDepth();
        if (depth <= 0) return 1;
        const int splitKeys = _content.splitKeyCount();
        const int start = _firstFieldColumn + splitKeys;
        const int columns = def.columnCount();
        const int fields = _content.entries();
        keep = false;
        for (int level = 0; level < depth && !keep; ++level) {
            if (start >= columns) return 1;
            bool all = true;
            for (int c = start; c < columns && all; ++c) {
                const int position = c - _firstFieldColumn - splitKeys;
                // A column beyond the report's fields has no criteria.
                if (position < 0 || position >= fields) continue;
                const ReportFieldDef* field = _content.fieldDef(position);
                if (!field || !field->criteria()) continue;
                const bool present = c < row.valueCount() && !row.isNull(c);
                all = present && field->test(*def.column(c), row.columnValue(c), level);
            }
            keep = all;
        }
        if (keep) return 1;
    }
    if (object) knockOut(const_cast<CvFilterableBody*>(object->body()));
    return 0;
}

SummaryRowFilter::SummaryRowFilter(RWCollection* knockOuts, CvExpression* filter)
    : _knockOuts(knockOuts), _filter(filter) {}

SummaryRowFilter::~SummaryRowFilter() = default;

int SummaryRowFilter::isValid(PerformTableDef&, PerformTableRow&, Filterable* object) {
    if (!_filter) return 1;  // no condition
    if (!object) return 0;
    CvValue value = _filter->evaluate(object);
    if (!value.isNull() && value.getInt() != 0) return value.getInt();
    insertKnockOut(_knockOuts, const_cast<CvFilterableBody*>(object->body()));
    return 0;
}
