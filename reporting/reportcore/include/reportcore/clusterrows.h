// Cluster rows over perform-table rows, and a column heading of one fixed text.
//
//   DataClusterRow        a perform row as a row of an entity cluster: written from column 1
//                         on, tab-separated; its entity instance found by column 0's value;
//   NullClusterRow        a row of a given number of empty fields;
//   LiteralColumnHeading  a perform-table column heading that shows one text on heading
//                         lines 0 and 1 and nothing on later lines.
#pragma once

#include "dictmodel/clusters.h"
#include "kitext/rwestring.h"
#include "perftable/columns.h"
#include "perftable/handles.h"

class EntityManager;

class DataClusterRow : public ClusterRow {
  public:
    // With a manager, the row's instance is the manager's instance of column 0's value;
    // when it has none, the trace line "no instance for <value>" is written and the row
    // keeps no instance.
    DataClusterRow(const PerformRowHandle& row, EntityManager* manager);
    ~DataClusterRow() override;

    // The row's values from column 1 on, joined by tabs, without a line end.
    void write(std::ostream& out) override;
    // The same text cut at tabs, trailing white space stripped from every field.
    void getFields(RWEStringCollection& fields) override;

    const PerformRowHandle& row() const { return _row; }

  private:
    RWEString text() const;
    PerformRowHandle _row;
};

class NullClusterRow : public ClusterRow {
  public:
    explicit NullClusterRow(int fieldCount) : _fieldCount(fieldCount) {}
    ~NullClusterRow() override;

    // Nothing.
    void write(std::ostream& out) override;
    // fieldCount empty fields; none for a count of 0 or below.
    void getFields(RWEStringCollection& fields) override;

  private:
    int _fieldCount;
};

class LiteralColumnHeading : public PerformColumnHeading {
  public:
    LiteralColumnHeading() = default;
    explicit LiteralColumnHeading(const RWEString& text) : _text(text) {}
    LiteralColumnHeading(const LiteralColumnHeading& other) = default;
    LiteralColumnHeading& operator=(const LiteralColumnHeading& other) = default;
    ~LiteralColumnHeading() override;

    // The text for lines below 2, else empty.
    RWEString columnHeading(int line) override;
    const RWEString& text() const { return _text; }
    // The same bytes.
    bool operator==(const LiteralColumnHeading& other) const { return _text.str() == other._text.str(); }

  private:
    RWEString _text;
};
