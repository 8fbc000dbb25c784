#include "dictmodel/dbview.h"

#include "dictmodel/attributes.h"
#include "dictmodel/contextmanager.h"

PRDBView::Column::Column(const RWEString& column, PRAttribute* attribute)
    : RWCollectableString(column), _attribute(attribute) {}

PRDBView::Column::~Column() = default;

const RWEString& PRDBView::Column::attrName() const { return _attribute->name(); }

PRDBView::Table::Table(const RWEString& name, const RWEString& tableId) : RWCollectableString(name), _tableId(tableId) {}

PRDBView::Table::~Table() { _columns.clearAndDestroy(); }

void PRDBView::Table::insertColumn(const RWEString& column, PRAttribute* attribute) {
    if (column.isNull()) return;
    const RWCollectableString probe(column);
    if (_columns.find(&probe)) return;
    _columns.insert(new Column(column, attribute));
}

RWEString PRDBView::Table::columnName(int i) const {
    const auto* c = dynamic_cast<const Column*>(_columns.at(static_cast<size_t>(i)));
    return c ? RWEString(*c) : RWEString();
}

PRAttribute* PRDBView::Table::attr(int i) const {
    const auto* c = dynamic_cast<const Column*>(_columns.at(static_cast<size_t>(i)));
    return c ? c->attribute() : nullptr;
}

PRDBView::PRDBView(PRContextManager& dictionary, const RWEString& summaryId)
    : _dictionary(dictionary), _summaryId(summaryId) {
    groupByTables();
}

PRDBView::~PRDBView() { _tables.clearAndDestroy(); }

const PRDBView::Table* PRDBView::table(int i) const { return static_cast<const Table*>(_tables.at(static_cast<size_t>(i))); }

void PRDBView::groupByTables() {
    for (int c = 0; c < _dictionary.nContexts(); ++c) {
        PRContext* context = _dictionary.context(c);
        if (!context) continue;
        const PREntityContextList& list = context->entityContexts();
        for (int e = 0; e < list.entries(); ++e) {
            PREntityContext* ec = list.index(e);
            if (!ec || !ec->entity()) continue;
            for (int k = 0; k < ec->nAttributes(); ++k) {
                PRAttribute* attr = ec->attribute(k);
                if (!attr || attr->isCalculated() || attr->isHidden()) continue;
                const RWEString name = attr->tableName(_summaryId);
                const RWEString id = attr->tableId();
                // An attribute whose table set has no table for the summary adds nothing.
                if (name.isNull() || id.isNull() || name == PRAttributeWithTableset::noTable) continue;
                const RWCollectableString probe(name);
                auto* table = static_cast<Table*>(_tables.find(&probe));
                if (!table) {
                    table = new Table(name, id);
                    _tables.insert(table);
                }
                table->insertColumn(attr->tableColumn(), attr);
            }
        }
    }
}
