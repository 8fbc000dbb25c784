// Select builders for the report packages' SQL: a select from one table, joins of tables to a
// select on a key column, and selects nested as inline views named "left" (and "right").
// Statements render PostgreSQL: ANSI joins, the inline views under the quoted names of
// LEFT_VIEW and RIGHT_VIEW (left and right are reserved words), hints kept as comments, and a
// first column "unique(x)" as SELECT DISTINCT. conditionClause() is everything after the
// select list, so "select " + columns + " " + conditionClause() is a whole statement.
#pragma once

#include <memory>
#include <vector>

#include "kitext/rwestring.h"

namespace sqlhelp {

// The inline views' names as a select expression or condition must write them.
extern const char* const LEFT_VIEW;   // "left" in double quotes
extern const char* const RIGHT_VIEW;  // "right" in double quotes

// The text when it is a decimal integer in int range (an optional minus, then digits);
// otherwise CvException naming it. Every id spliced into package SQL goes through here.
RWEString sqlInteger(const RWEString& text);

// The text when it is a plain SQL name (a letter or "_", then letters, digits, "_", "$",
// "#"); otherwise CvException naming it. Table and column names spliced unquoted (so that
// case folding still finds them) go through here.
RWEString sqlIdentifier(const RWEString& text);

}  // namespace sqlhelp

// One result column: its kind, expression and alias.
struct SelectColumn {
    enum Kind { Join, Data, Sql };
    Kind kind;
    RWEString expression;
    RWEString alias;
};

class SelectStatement {
  public:
    virtual ~SelectStatement();
    // The whole statement.
    RWEString sql() const;
    // Everything after the select list: its FROM, joins and WHERE parts.
    virtual RWEString conditionClause() const = 0;
    // The result columns under their aliases, in call order.
    virtual std::vector<SelectColumn> columns() const = 0;

  protected:
    // The select list as written after SELECT (with DISTINCT or a hint when there is one).
    virtual RWEString selectList() const = 0;
};

// A value holding a statement; copies share it.
class LayeredSelect {
  public:
    explicit LayeredSelect(SelectStatement* statement);
    RWEString sql() const { return _statement->sql(); }
    RWEString conditionClause() const { return _statement->conditionClause(); }
    std::vector<SelectColumn> columns() const { return _statement->columns(); }

  private:
    std::shared_ptr<SelectStatement> _statement;
};

// A select from one table; the condition is a complete clause with its leading blank and
// keyword (" where task_id = 7").
class TableSelectData {
  public:
    explicit TableSelectData(const RWEString& table, const RWEString& condition = RWEString());
    void addJoinColumn(const RWEString& expression, const RWEString& alias);
    void addDataColumn(const RWEString& expression, const RWEString& alias);
    // "unique(x)" is accepted as the first column only (it becomes SELECT DISTINCT).
    void addSqlColumn(const RWEString& expression, const RWEString& alias);

    const RWEString& table() const { return _table; }
    const RWEString& condition() const { return _condition; }
    const std::vector<SelectColumn>& columns() const { return _columns; }

  private:
    void add(SelectColumn::Kind kind, const RWEString& expression, const RWEString& alias);

    RWEString _table;
    RWEString _condition;
    std::vector<SelectColumn> _columns;
};

class TableSelectStatement : public SelectStatement {
  public:
    // Takes ownership of the data.
    explicit TableSelectStatement(TableSelectData* data);
    ~TableSelectStatement() override;
    RWEString conditionClause() const override;
    std::vector<SelectColumn> columns() const override;

  protected:
    RWEString selectList() const override;

  private:
    std::unique_ptr<TableSelectData> _data;
};

// A table joined to a select where its key column equals the select's; a table without
// columns is still joined.
class JoinedTable {
  public:
    explicit JoinedTable(const RWEString& table);
    void addDataColumn(const RWEString& qualifiedColumn, const RWEString& alias);
    void addSqlColumn(const RWEString& expression, const RWEString& alias);

    const RWEString& table() const { return _table; }
    const std::vector<SelectColumn>& columns() const { return _columns; }

  private:
    RWEString _table;
    std::vector<SelectColumn> _columns;
};

class JoinSelectStatement : public SelectStatement {
  public:
    JoinSelectStatement(const LayeredSelect& left, const RWEString& keyColumn);
    ~JoinSelectStatement() override;
    // Takes ownership of the table.
    void add(JoinedTable* table);
    RWEString conditionClause() const override;
    std::vector<SelectColumn> columns() const override;

  protected:
    RWEString selectList() const override;

  private:
    LayeredSelect _left;
    RWEString _key;
    std::vector<std::unique_ptr<JoinedTable>> _tables;
};

class SubSelectStatement : public SelectStatement {
  public:
    // A select over `left` as the inline view LEFT_VIEW.
    explicit SubSelectStatement(const LayeredSelect& left);
    // Two inline views joined on their common join columns; `text` follows the join, the
    // hint follows SELECT.
    SubSelectStatement(const LayeredSelect& left, const LayeredSelect& right, const RWEString& text,
                       const RWEString& hint);
    ~SubSelectStatement() override;
    RWEString conditionClause() const override;
    std::vector<SelectColumn> columns() const override;

  protected:
    RWEString selectList() const override;

  private:
    LayeredSelect _left;
    std::unique_ptr<LayeredSelect> _right;
    RWEString _text;
    RWEString _hint;
};
