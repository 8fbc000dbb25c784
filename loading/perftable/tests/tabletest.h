// Helpers of the perform-table tests: tables that count their destruction, rows made from
// key and value texts, and the usual kinds of columns.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "formula/value.h"
#include "kit/collections.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"

namespace pttest {

// A table that counts how often it was destroyed.
class CountedTable : public PerformTable {
  public:
    CountedTable(const char* name, int keyCount, int* destroyed)
        : PerformTable(name, keyCount), _destroyed(destroyed) {}
    ~CountedTable() override { ++*_destroyed; }

  private:
    int* _destroyed;
};

// Key texts as the collectable strings a row is made from.
class Keys {
  public:
    Keys(std::initializer_list<const char*> texts) {
        for (const char* t : texts) {
            _owned.push_back(std::make_unique<RWCollectableString>(t));
            _list.insert(_owned.back().get());
        }
    }
    std::unique_ptr<RWIterator> iterator() const { return _list.newIterator(); }

  private:
    std::vector<std::unique_ptr<RWCollectableString>> _owned;
    RWOrdered _list;
};

// A row with these keys and values, added to the table; answers the row.
inline PerformTableRow* addRow(PerformTable* table, std::initializer_list<const char*> keys,
                               std::initializer_list<const char*> values) {
    Keys k(keys);
    auto it = k.iterator();
    auto* row = new PerformTableRow(table->handle(), *it, static_cast<int>(values.size()));
    int v = 0;
    for (const char* value : values) {
        if (value) row->setColumnValue(v, value);
        ++v;
    }
    table->addRow(row);
    return row;
}

// A defined column with one placeholder: its value is printed as it is.
inline PerformColumn* ordinary(PerformTable* table, const char* name, int keyFlag = 0,
                               int tsFlag = 0, int idFlag = 0) {
    return new PerformColumn(table, name, keyFlag, 1, tsFlag, idFlag, 0, 0, nullptr, nullptr,
                             STRING);
}

// A defined column without placeholders: its SQL text is its value.
inline PerformColumn* literal(PerformTable* table, const char* name, const char* text) {
    return new PerformColumn(table, name, 0, 0, 0, 0, 0, 0, text, nullptr, STRING);
}

// A column that holds a value but prints an empty field.
inline PerformColumn* dummy(PerformTable* table, const char* name) {
    return new PerformColumn(table, name, 0, 1, 0, 0, 0, 1, nullptr, nullptr, STRING);
}

// The texts of every row in the table's iteration order (key parts joined by ':').
inline std::vector<std::string> rowKeys(const PerformTable& table) {
    RWOrdered handles;
    table.fetchAllRowHandles(handles);
    std::vector<std::string> keys;
    for (RWCollectable* h : handles)
        keys.push_back(static_cast<PerformRowHandle*>(h)->row()->compoundKeyValue(":").str());
    handles.clearAndDestroy();
    return keys;
}

}  // namespace pttest
