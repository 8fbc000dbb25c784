// What the table-action tests share: small perform tables and a manager whose database
// hook the test supplies and whose load actions run for real.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "loader/loadaction.h"
#include "loader/tableaction.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "sysutil/loguser.h"

namespace tatest {

struct Col {
    const char* name;
    int key = 0;
    int placeholders = 1;  // 0 with a text: a literal column
    const char* sql = nullptr;
    int ts = 0;
};

// A table named `id` (its table-action id) with one key part.
inline PerformTableHandle makeTable(const char* id, const std::vector<Col>& columns) {
    PerformTableHandle table(new PerformTable(id, 1));
    for (const Col& c : columns)
        table->addColumn(new PerformColumn(table.table(), c.name, c.key, c.placeholders, c.ts, 0, 0, 0, c.sql,
                                           nullptr, static_cast<AttributeType>(0)));
    return table;
}

// A row of these value cells, keyed by `key`.
inline void addRow(PerformTableHandle& table, const char* key, const std::vector<const char*>& values) {
    RWOrdered keys;
    keys.insert(new RWCollectableString(key));
    RWOrderedIterator it(keys);
    auto* row = new PerformTableRow(table, it, static_cast<int>(values.size()));
    keys.clearAndDestroy();
    for (size_t v = 0; v < values.size(); ++v) row->setColumnValue(static_cast<int>(v), values[v]);
    table->addRow(row);
}

// The keys of the table's rows in its row order.
inline std::vector<std::string> rowKeys(const PerformTable& table) {
    std::vector<std::string> keys;
    RWOrdered handles;
    table.fetchAllRowHandles(handles);
    for (RWCollectable* item : handles) keys.emplace_back(static_cast<PerformRowHandle*>(item)->row()->keyValue(0).data());
    handles.clearAndDestroy();
    return keys;
}

// Loads go to the test's hook (none: a good load); load actions run through the real
// executor. No wait before a requeued load.
class Manager : public TableActionManager {
  public:
    explicit Manager(LogUser& log) : TableActionManager(log) { requeueDelay(0); }

    ErrorResponse performTableLoad(PerformTableHandle table, DatabaseTableInfo& info, LogUser&) override {
        loads.emplace_back(table->tableActionId().data());
        return onLoad ? onLoad(table, info) : ErrorResponse(1, 0);
    }
    ErrorResponse makeConnection(PerformTableHandle, DatabaseTableInfo&, LogUser&) override {
        return ErrorResponse(1, 0);
    }
    ErrorResponse runLoadAction(PerformTableHandle table, LoaderParser* parser, DatabaseTableInfo&,
                                LogUser& log, TableLoadAction* action) override {
        return LoadActionExecutor(table, parser, &log, nullptr).run(action);
    }

    std::vector<std::string> loads;  // the table-action ids loaded, in order
    std::function<ErrorResponse(PerformTableHandle&, DatabaseTableInfo&)> onLoad;
};

}  // namespace tatest
