// Building a table from its definition and collating the objects of the packages into
// rows: the per-object path of every load and report.
#include <utility>

#include "formula/expstate.h"
#include "formula/expstateinitializer.h"
#include "formula/filterable.h"
#include "kit/collections.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/placeholder.h"
#include "perftable/row.h"
#include "perftable/tabledef.h"
#include "sysutil/loguser.h"
#include "tabletrace.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment tableDefTrace("CV_TRACE_PERFORM_TABLE");

// The key messages' %1, %2 and %3 filled in one pass, so that a marker inside an object's
// id or a name stays as it is.
RWEString keyMessage(const char* pattern, const RWEString& id, const RWEString& table,
                     const RWEString& column) {
    RWEString text;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '3') {
            text += p[1] == '1' ? id : (p[1] == '2' ? table : column);
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}

}  // namespace

int perftable::traceLevel() {
    return tableDefTrace.intValue();
}

int PerformTableDef::buildTable(NameValueManager*) {
    _tableHandle.reset();
    const bool trace = _build == CurrentBuild;
    if (trace) CvTraceStatic::output("PerformTableDef::buildTable", data(), _logUser.errorStream());

    auto* table = new PerformTable(*this, keyColumnCount());
    _tableHandle = std::make_unique<PerformTableHandle>(table);
    for (const auto& def : _columns) {
        const int placeholders = def->placeholderEntries();
        table->addColumn(new PerformColumn(table, def->name().data(), def->keyFlag(), placeholders,
                                           def->tsFlag(), def->idFlag(), def->dbKeyFlag(),
                                           def->uniqueFlag(), def->sqlStatement().data(),
                                           def->performColumnHeading(), def->attrType()));
        for (int i = 1; i < placeholders; ++i) {
            RWEString name = def->name();
            name += "[";
            name += RWEString(i);
            name += "]";
            table->addColumn(new PerformColumn(table, name.data()));
        }
    }

    RWOrdered packages;
    collectPackageSet(packages);
    if (trace)
        CvTraceStatic::output("PerformTableDef::buildTable", "collate tables...",
                              _logUser.errorStream());
    for (RWCollectable* package : packages.items())
        collateTable(static_cast<FilterableCollection*>(package));
    if (trace)
        CvTraceStatic::output("PerformTableDef::buildTable", "Build Table finished.",
                              _logUser.errorStream());
    return 1;
}

void PerformTableDef::collectPackageSet(RWOrdered& packages) const {
    for (const auto& def : _columns) def->collectionsUsed(packages);
}

void PerformTableDef::collateTable(FilterableCollection* package) {
    if (!_tableHandle) return;
    const bool trace = _build == CurrentBuild && perftable::traceLevel() >= 2;
    if (trace)
        CvTraceStatic::output("PerformTableDef::collateTable", package->collectionName().data(),
                              _logUser.errorStream());
    PerformTable* table = _tableHandle->table();
    const int objects = package->nFilterables();
    for (int i = 0; i < objects; ++i) {
        Filterable object = package->filterable(i);
        if (_stateInitializer) _stateInitializer->initialiseRun(_expState, &object);
        PerformTableRow* row = nullptr;
        int k = -1;
        bool failed = false;
        for (const auto& def : _columns) {
            const int n = def->placeholderEntries();
            for (int p = 0; p < n && !failed; ++p) {
                const PerformPlaceholder* placeholder = def->placeholder(p);
                if (placeholder->isLiteral()) continue;
                ++k;
                if (placeholder->filterableCollection() != package) continue;
                if (!row) {
                    row = getRow(&object, 1, nullptr);
                    if (!row) {
                        if (_build == CurrentBuild) note("Create row failed.");
                        failed = true;
                        break;
                    }
                }
                _value.str().clear();  // keeps its buffer
                if (placeholder->evaluate(_value, &object, nullptr)) row->setColumnValue(k, _value);
            }
            if (failed) break;
        }
        if (row && _rowValidator && !_rowValidator->isValid(*this, *row, &object)) {
            table->removeRow(row);
            if (_build == CurrentBuild) ++_rejectedRowCount;
            delete row;
        }
    }
    if (trace)
        CvTraceStatic::output("PerformTableDef::collateTable", "Collate finished.",
                              _logUser.errorStream());
}

int PerformTableDef::evaluateKeys(std::vector<RWEString>& keys, Filterable* object,
                                  CvExpState* state) {
    if (_build == LoaderBuild) state = nullptr;
    int answer = 1;
    for (PerformColumnDef* def : _keyColumns) {
        keys.emplace_back();
        RWEString& key = keys.back();
        const int evaluated = def->placeholder(0)->evaluate(key, object, state);
        if (evaluated && !key.isNull()) {
            if (key.length() == 1 && key(0) == ' ')
                error(keyMessage("PKS: Warning - <space> found as primary key for object %1 in "
                                 "table/column: %2/%3.\n",
                                 object->idValue(), *this, def->name()));
        } else {
            answer = 0;
            if (!_quietNullKeys)
                error(keyMessage("PKN: Error - primary key is null for object %1 in "
                                 "table/column: %2/%3.\n",
                                 object->idValue(), *this, def->name()));
        }
    }
    return answer && !keys.empty() ? 1 : 0;
}

int PerformTableDef::fetchKeyFields(RWOrdered& keys, Filterable* object, CvExpState* state) {
    std::vector<RWEString> texts;
    texts.reserve(_keyColumns.size());
    const int answer = evaluateKeys(texts, object, state);
    for (const RWEString& text : texts) keys.insert(new RWCollectableString(text));
    return answer;
}

PerformTableRow* PerformTableDef::getRow(Filterable* object, int reportDuplicates,
                                         CvExpState* state) {
    // The key texts are evaluated in place and copied once, into the probe's cells.
    if (!_tableHandle) return nullptr;
    std::vector<RWEString> texts;
    texts.reserve(_keyColumns.size());
    if (!evaluateKeys(texts, object, state)) return nullptr;
    std::vector<RWCollectableString> keys;
    keys.reserve(texts.size());
    for (RWEString& text : texts) {
        keys.emplace_back();
        keys.back().str().swap(text.str());
    }
    RWOrdered list(keys.size());
    for (RWCollectableString& key : keys) list.insert(&key);
    RWOrderedIterator it(list);

    PerformTable* table = _tableHandle->table();
    PerformTableRow* row;
    {
        PerformTableRow probe(it, *_tableHandle);
        row = table->findRow(&probe);
    }
    if (!row) {
        it.reset();
        row = new PerformTableRow(*_tableHandle, it, table->placeholderColumnCount());
        table->addRow(row);
        return row;
    }
    if (reportDuplicates) {
        RWEString text("DPK: Duplicate key evaluated in: ");
        text += table->tableActionId();
        text += "- ";
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i > 0) text += ", ";
            text += keys[i];
        }
        text += "\n";
        note(text);
    }
    return row;
}
