// Sub-tables: the rows of one perform table that share one value of a key part
// (PerformTable::fetchSubTables). PerformSubTable is a cheap copyable handle; all handles
// of one sub-table share one counted body, which holds a table handle on the parent (so
// the last sub-table may free the table, after its row handles) and the row handles.
// Sub-tables are equal, ordered and hashed by their identifier, the shared key value.
#pragma once

#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "perftable/handles.h"

class PerformSubTableImp {
  public:
    PerformSubTableImp(PerformTableHandle table, RWEString id);
    PerformSubTableImp(const PerformSubTableImp&) = delete;
    PerformSubTableImp& operator=(const PerformSubTableImp&) = delete;
    // Releases the row handles, then the table.
    virtual ~PerformSubTableImp();

    void addReference() { ++_references; }
    int removeReference() { return --_references; }

    RWEString Id() const { return _id; }
    void newId(RWEString id) { _id = id; }
    void addRow(PerformRowHandle row) { _rows.push_back(std::move(row)); }
    int rowCount() const { return static_cast<int>(_rows.size()); }
    PerformRowHandle row(int i) const;  // unchecked: i below rowCount()
    const PerformTableHandle& table() const { return _table; }

    // Answered by the parent table.
    int columnCount() const;
    RWEString sqlStatement(int column) const;
    RWEString columnName(int column) const;
    RWEString columnHeading(int column, int line) const;

    bool isEqual(const PerformSubTableImp* other) const;
    int compareTo(const PerformSubTableImp* other) const;
    unsigned hash() const;

  private:
    int _references = 0;
    PerformTableHandle _table;
    std::vector<PerformRowHandle> _rows;
    RWEString _id;
};

class PerformSubTable : public RWCollectable {
  public:
    explicit PerformSubTable(PerformSubTableImp* body = nullptr);
    PerformSubTable(const PerformSubTable& other);
    PerformSubTable& operator=(const PerformSubTable& other);
    // Deletes the body when this was its last handle.
    ~PerformSubTable() override;

    int isValid() const { return _body != nullptr; }
    PerformSubTableImp* body() const { return _body; }

    // These need a body.
    RWEString Id() const { return _body->Id(); }
    void newId(RWEString id) { _body->newId(id); }
    int rowCount() const { return _body->rowCount(); }
    PerformRowHandle row(int i) const { return _body->row(i); }
    void addRow(PerformRowHandle row) { _body->addRow(std::move(row)); }
    RWEString sqlStatement(int column) const { return _body->sqlStatement(column); }
    RWEString columnName(int column) const { return _body->columnName(column); }
    RWEString columnHeading(int column, int line) const {
        return _body->columnHeading(column, line);
    }
    int columnCount() const { return _body->columnCount(); }

    // By identifier, so that a collection of sub-tables finds one by its key value. A
    // handle without a body equals only another such handle.
    bool isEqual(const RWCollectable* other) const override;
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;

  private:
    static void release(PerformSubTableImp* body);
    PerformSubTableImp* _body;
};
