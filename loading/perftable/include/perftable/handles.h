// PerformTableHandle and PerformRowHandle: the only way code outside a table holds the
// table or one of its rows. Both keep the table alive through its one atomic reference
// count: a table handle counts one reference, a row handle one reference on its row's
// table. Releasing a table handle that leaves only the references of the table's own rows
// destroys the table; releasing a row handle never destroys anything, so whoever wants a
// table freed keeps a table handle on it.
#pragma once

#include "kit/collectable.h"

class PerformTable;
class PerformTableRow;

class PerformTableHandle : public RWCollectable {
  public:
    PerformTableHandle() = default;
    explicit PerformTableHandle(PerformTable* table);
    PerformTableHandle(const PerformTableHandle& other);
    PerformTableHandle(PerformTableHandle&& other) noexcept : _table(other._table) {
        other._table = nullptr;
    }
    PerformTableHandle& operator=(const PerformTableHandle& other);
    PerformTableHandle& operator=(PerformTableHandle&& other) noexcept;
    ~PerformTableHandle() override;

    int isValid() const { return _table != nullptr; }
    PerformTable* operator->() { return _table; }
    const PerformTable* operator->() const { return _table; }
    PerformTable* table() const { return _table; }

    // A new heap handle on the same table; the caller owns it.
    PerformTableHandle* clone() const;
    // Takes a reference on `table`; meant for a handle that holds no table.
    void attachTable(PerformTable* table);
    // Releases the table and leaves the handle empty.
    void detachTable();
    // What a handle adds to a stored row: a reference to its table.
    unsigned recursizeStoreSize() const { return 4; }

  private:
    PerformTable* _table = nullptr;
};

class PerformRowHandle : public RWCollectable {
  public:
    explicit PerformRowHandle(PerformTableRow* row = nullptr);
    PerformRowHandle(const PerformRowHandle& other);
    PerformRowHandle(PerformRowHandle&& other) noexcept : _row(other._row) { other._row = nullptr; }
    PerformRowHandle& operator=(const PerformRowHandle& other);
    PerformRowHandle& operator=(PerformRowHandle&& other) noexcept;
    ~PerformRowHandle() override;

    int isValid() const { return _row != nullptr; }
    PerformTableRow* operator->() const { return _row; }
    PerformTableRow* row() const { return _row; }

  private:
    PerformTableRow* _row = nullptr;
};
