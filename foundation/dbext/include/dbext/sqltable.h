// Builders of SQL select text. An SQLItem is a piece of SQL (its item: a table name or a
// column expression) and the name it goes by (its alias); items are equal when they are of
// the same class and their aliases differ at most in letter case. An SQLField is a column
// expression of one table, written against the table's alias: "%TABLE%" in the expression
// stands for "alias.", and an expression without it gets "alias." in front. An SQLTable is a
// table with its alias, its fields and a condition, and renders a whole select statement.
#pragma once

#include "kit/collectable.h"
#include "kit/collections.h"

class SQLTable;

class SQLItem : public RWCollectable {
    RWDECLARE_COLLECTABLE(SQLItem)
  public:
    SQLItem() = default;
    SQLItem(const RWCString& alias, const RWCString& item);
    SQLItem(const SQLItem&) = default;
    SQLItem& operator=(const SQLItem&) = default;
    ~SQLItem() override;

    RWCString alias() const { return _alias; }
    RWCString item() const { return _item; }
    // The item, a blank and the alias.
    virtual RWCString sql() const;

    // Other classes: the difference of the class ids; else the aliases, case ignored.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

  private:
    RWCString _alias;
    RWCString _item;
};

class SQLField : public SQLItem {
  public:
    SQLField() = default;
    SQLField(SQLTable& parent, const RWCString& alias, const RWCString& item);
    SQLField(const SQLField&) = default;
    SQLField& operator=(const SQLField&) = default;
    ~SQLField() override;

    // The same alias, item and table.
    RWCollectable* copy() const override;

    SQLTable* parent() const { return _parent; }
    // The expression against the table's alias; a field without a table renders against an
    // empty alias.
    RWCString sql() const override;

  private:
    friend class SQLTable;
    SQLTable* _parent = nullptr;
};

class SQLTable : public SQLItem {
    RWDECLARE_COLLECTABLE(SQLTable)
  public:
    SQLTable();
    SQLTable(const RWCString& alias, const RWCString& tableName);
    // Alias, name, condition and copies of the fields, which belong to the copy.
    SQLTable(const SQLTable& other);
    SQLTable& operator=(const SQLTable&) = delete;
    ~SQLTable() override;

    // A new field of this table, owned by it.
    SQLField* addField(const RWCString& alias, const RWCString& expression);
    // The first field whose alias equals `alias` (case ignored), or null; the expression
    // does not take part.
    SQLField* findField(const RWCString& alias, const RWCString& expression) const;
    size_t fieldCount() const { return _fields.entries(); }
    // Raises RWBoundsErr at or past fieldCount().
    SQLField* field(size_t index);
    const SQLField* field(size_t index) const;

    virtual RWCString whereClause() const;
    // Joins the condition to the one held so far with " and ".
    void addToWhereClause(const RWCString& condition);
    // "select", the fields one per line, "from", the table, and "where" with whereClause()
    // when it is not empty. Also writes a warning line to the standard error stream.
    RWCString sql() const override;

  private:
    RWOrdered _fields;
    RWCString _where;
};
