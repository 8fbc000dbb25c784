// The dictionary as the database holds it for one summary: the tables that store its fields,
// each with its columns and the attribute stored in each, tables and columns by name.
#pragma once

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class PRAttribute;
class PRContextManager;

class PRDBView {
  public:
    class Column : public RWCollectableString {
      public:
        Column(const RWEString& column, PRAttribute* attribute);
        ~Column() override;
        const RWEString& attrName() const;
        PRAttribute* attribute() const { return _attribute; }

      private:
        PRAttribute* _attribute;
    };

    class Table : public RWCollectableString {
      public:
        Table(const RWEString& name, const RWEString& tableId);
        Table(const Table&) = delete;
        Table& operator=(const Table&) = delete;
        ~Table() override;
        // An empty name adds nothing; the first attribute of a column keeps it.
        void insertColumn(const RWEString& column, PRAttribute* attribute);
        RWEString columnName(int i) const;
        PRAttribute* attr(int i) const;
        int columns() const { return static_cast<int>(_columns.entries()); }
        const RWEString& tableId() const { return _tableId; }

      private:
        RWSortedVector _columns;
        RWEString _tableId;
    };

    // Groups the stored attributes of every entity context by table and column.
    PRDBView(PRContextManager& dictionary, const RWEString& summaryId);
    PRDBView(const PRDBView&) = delete;
    PRDBView& operator=(const PRDBView&) = delete;
    virtual ~PRDBView();

    const Table* table(int i) const;
    int tables() const { return static_cast<int>(_tables.entries()); }
    void groupByTables();

  private:
    PRContextManager& _dictionary;
    RWEString _summaryId;
    RWSortedVector _tables;
};
