#include <algorithm>
#include <vector>

#include "aggcore/agpackage.h"
#include "aggengine/agactions.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/segments.h"

CvAgCountUniqueActionDef::CvAgCountUniqueActionDef(CvAgColDef* column)
    : CvAgGroupedValueActionDef(column, 1) {}

CvAgCountUniqueActionDef::~CvAgCountUniqueActionDef() {
    seen_.clearAndDestroy();
}

void CvAgCountUniqueActionDef::aggregate(CvPackage* data, CvAgPackage* result,
                                         CvAgColumnMap* map, CvAgBlockResult block,
                                         CvObjectList* objects, CvExpState* state) {
    CvObjectList selected;
    const CvObjectList* rows =
        selectRows("CvAgCountUniqueActionDef::aggregate()", data, block, objects, state, selected);
    if (!rows) return;
    const Compiled c = compile(data, map, state, true);
    CvAgColumnMapEntry* defaultEntry =
        map && !map->defaultColumnName().isNull() ? map->defaultEntry() : nullptr;
    RWEString group;
    for (CvObjectBody* object : rows->objects()) {
        Filterable row(object);
        CvValue groupValue = c.groupBy->evaluate(&row, state);
        if (groupValue.isNull()) continue;
        CvValue value = c.value->evaluate(&row, state);
        CvAgColumnMapEntry* entry = route(c, row, state, map, defaultEntry);
        if (!entry || !entry->column() || value.isNull()) continue;
        probe_.column = entry->column();
        probe_.first = groupValue;
        probe_.second = value;
        const bool known = seen_.find(&probe_) != nullptr;
        // The probe must not keep the block's values.
        probe_.first = CvValue();
        probe_.second = CvValue();
        if (!known) {
            CvValue first(groupValue.getLiteral());
            CvValue second(value.getLiteral());
            seen_.insert(new CvAgValuePair(entry->column(), first, second));
        }
        if (c.trace.get()) {
            groupValue.valueAsString(group);
            RWEString text;
            value.valueAsString(text);
            keyTrace(result, entry->column(), c, row, state, group, text);
        }
    }
}

void CvAgCountUniqueActionDef::finishedAggregation(CvAgPackage* result) {
    std::vector<CvAgValuePair*> pairs;
    pairs.reserve(seen_.entries());
    for (RWCollectable* item : seen_.items()) pairs.push_back(static_cast<CvAgValuePair*>(item));
    std::sort(pairs.begin(), pairs.end(), [](const CvAgValuePair* a, const CvAgValuePair* b) {
        return a->compareTo(b) < 0;
    });
    CvColumn* column = nullptr;
    CvValue group;
    CvValue last;
    int count = 0;
    RWEString key;
    auto write = [&] {
        if (group.isEmpty() || count <= 0) return;
        group.valueAsString(key);
        CvObjectBody* object = this->column()->findObject(key, result);
        const CvRowRef row = object->rowRef();
        column->segment(row.segment)->setDouble(row.row, count);
    };
    bool first = true;
    for (CvAgValuePair* pair : pairs) {
        if (first || pair->column != column) {
            write();
            column = pair->column;
            group = CvValue();
            last = CvValue();
            count = 0;
            first = false;
        }
        if (!group.isEmpty() && pair->first.NE(group).getInt()) {
            write();
            group = pair->first;
            last = CvValue();
            count = 0;
        } else if (group.isEmpty()) {
            group = pair->first;
            last = CvValue();
            count = 0;
        }
        if (last.isEmpty() || pair->second.NE(last).getInt()) {
            ++count;
            last = pair->second;
        }
    }
    write();
}
