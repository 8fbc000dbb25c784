// Selects built from table objects: column references, criteria and the select itself.
//
//     RWDBTable cell = db.table("cell"), scen = db.table("rg_scenario");
//     RWDBSelector sel(db);
//     sel << cell["key"] << cell["instance_id"];
//     sel.where(cell["instance_id"] == scen["instance_id"] && scen["task_id"] == "7");
//     RWDBReader rd = sel.execute(conn).table().reader();
//
// Every table object taken from RWDBDatabase::table is a table reference of its own with its
// own alias (t1, t2 ... in the order the select first meets them), so one table can take part
// several times. Criteria are conjunctions of equalities between columns, or between a column
// and a value, and of ranges (column.between(low, high), both ends included). Values are bound
// as $1, $2 ... (as "?" markers on an ODBC source); when the select runs, every table and
// column is looked up in the catalog and quoted, and a name the catalog lacks fails the select
// with a status naming it (sent to the connection's error handler).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/db.h"

namespace rwdb {
struct TableBody;
}

class RWDBCriterion;

// A column of one table reference.
class RWDBColumnRef {
  public:
    RWDBColumnRef(std::shared_ptr<rwdb::TableBody> table, const RWCString& name)
        : table_(std::move(table)), name_(name) {}
    const RWCString& name() const { return name_; }
    const std::shared_ptr<rwdb::TableBody>& table() const { return table_; }
    // low <= column <= high.
    RWDBCriterion between(const RWDBValue& low, const RWDBValue& high) const;

  private:
    std::shared_ptr<rwdb::TableBody> table_;
    RWCString name_;
};

// A conjunction of equalities; the empty criterion selects every row.
class RWDBCriterion {
  public:
    struct Term {
        RWDBColumnRef left;
        bool toColumn;  // right is a column, else the value
        std::shared_ptr<RWDBColumnRef> right;
        RWDBValue value;
        bool range = false;  // left BETWEEN value AND high
        RWDBValue high;
    };

    RWDBCriterion() = default;
    bool isEmpty() const { return terms_.empty(); }
    const std::vector<Term>& terms() const { return terms_; }

    friend RWDBCriterion operator==(const RWDBColumnRef& a, const RWDBColumnRef& b);
    friend RWDBCriterion operator==(const RWDBColumnRef& a, const RWDBValue& v);
    friend RWDBCriterion operator&&(const RWDBCriterion& a, const RWDBCriterion& b);
    friend class RWDBColumnRef;

  private:
    std::vector<Term> terms_;
};

RWDBCriterion operator==(const RWDBColumnRef& a, const RWDBColumnRef& b);
RWDBCriterion operator==(const RWDBColumnRef& a, const RWDBValue& v);
RWDBCriterion operator&&(const RWDBCriterion& a, const RWDBCriterion& b);

class RWDBSelector {
  public:
    explicit RWDBSelector(const RWDBDatabase& database);

    // Appends a column to the select list.
    RWDBSelector& operator<<(const RWDBColumnRef& column);
    // Replaces the where clause.
    RWDBSelector& where(const RWDBCriterion& criterion);
    // Appends a column to the order (ascending).
    RWDBSelector& orderBy(const RWDBColumnRef& column);

    // The statement text, with the names as their objects were given: placeholders $n, or
    // with verbose the values written in (texts quoted), for traces only.
    RWCString asString(bool verbose = false) const;
    // Looks the names up, then runs the select with its values bound.
    RWDBResult execute(const RWDBConnection& connection) const;

  private:
    using ColumnText = std::function<std::string(size_t table, const RWCString& column)>;
    // The statement with the tables' texts and the columns' texts given; the values go to
    // params (placeholders) unless it is null (the values written in).
    RWCString render(const std::vector<std::string>& tableTexts, const ColumnText& columnText,
                     std::vector<RWDBValue>* params, bool markers = false) const;
    size_t tableIndex(const rwdb::TableBody* t) const;
    void note(const RWDBColumnRef& column);

    RWDBDatabase database_;
    std::vector<RWDBColumnRef> select_;
    RWDBCriterion where_;
    std::vector<RWDBColumnRef> order_;
    std::vector<std::shared_ptr<rwdb::TableBody>> tables_;  // in alias order
};
