// Load actions of database packages: SQL statements and bulk inserts from data files, run
// by the database repository before or after a package is loaded.
//
// A bulk insert reads one line per column ("TYPE name rows [format]" and, after a tab, the
// tab-separated data files of its values) and inserts its rows in batches of at most 1000,
// each batch under its own savepoint. A block whose columns disagree (different row counts,
// fewer values than rows, a text of 128 bytes or more) is refused whole, naming the column.
#pragma once

#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kit/db.h"
#include "kitext/rwestring.h"

class RepositoryImp;
class RWETokenizer;
class RWOrdered;

class SQLCommand : public RWCollectable {
  public:
    explicit SQLCommand(int noFail = 0) : _noFail(noFail) {}
    int noFail() const { return _noFail; }
    virtual int execute(RepositoryImp& repository) = 0;

  protected:
    int _noFail;
};

class SQLStringCommand : public SQLCommand {
  public:
    SQLStringCommand(const RWEString& text, int noFail) : SQLCommand(noFail), _text(text) {}
    RWEString commandString() const { return _text; }
    // The repository runs the text (runSQLString with the no-fail flag).
    int execute(RepositoryImp& repository) override;

  private:
    RWEString _text;
};

class SQLColumnData : public RWCollectable {
  public:
    SQLColumnData(const RWEString& name, int rows) : _name(name), _rows(rows < 0 ? 0 : rows) {}
    const RWEString& name() const { return _name; }
    int rows() const { return _rows; }
    // Values taken so far.
    virtual size_t entries() const = 0;
    // Adds the values of one data file; false when it cannot be opened.
    virtual int addValue(const RWEString& file) = 0;
    // Binds rows [start, start + count) (fewer at the end) to the inserter; the rows bound.
    virtual int appendColumn(RWDBBulkInserter& inserter, const RWDBDatabase& database, int start, int count) = 0;
    // Empty when the column can fill `rows` rows; otherwise why not.
    virtual RWEString refusal(int rows) const;

  protected:
    RWEString _name;
    int _rows;
};

class SQLDateColumn : public SQLColumnData {
  public:
    SQLDateColumn(const RWEString& name, const RWEString& format, int rows);
    size_t entries() const override { return _times.size(); }
    // Kit seconds (since 1901); 0 is no value.
    unsigned long value(size_t i) const { return _times[i]; }
    int addValue(const RWEString& file) override;
    int appendColumn(RWDBBulkInserter& inserter, const RWDBDatabase& database, int start, int count) override;

  private:
    RWEString _format;
    std::vector<unsigned long> _times;
    std::unique_ptr<RWDBDateVector> _vector;
};

class SQLStringColumn : public SQLColumnData {
  public:
    SQLStringColumn(const RWEString& name, int rows, int width);
    size_t entries() const override { return _texts.size(); }
    int addValue(const RWEString& file) override;
    int appendColumn(RWDBBulkInserter& inserter, const RWDBDatabase& database, int start, int count) override;
    RWEString refusal(int rows) const override;

  private:
    int _width;
    std::vector<std::string> _texts;
    std::unique_ptr<RWDBStringVector> _vector;
};

class SQLIntColumn : public SQLColumnData {
  public:
    SQLIntColumn(const RWEString& name, int rows);
    size_t entries() const override { return _ints.size(); }
    void addIntValue(int v);
    int addValue(const RWEString& file) override;
    int appendColumn(RWDBBulkInserter& inserter, const RWDBDatabase& database, int start, int count) override;

  private:
    std::vector<int> _ints;
    std::unique_ptr<RWDBVector<int>> _vector;
};

class SQLBulkInserterCommand : public SQLCommand {
  public:
    explicit SQLBulkInserterCommand(const RWEString& table) : _table(table) {}
    // One column line: type, name, row count, the date format of a DATE column, then
    // after a tab the data files, separated by tabs.
    void addColumnData(RWETokenizer& line);
    // Inserts the rows over the database repository's connection; false on any failure.
    int execute(RepositoryImp& repository) override;

    const RWEString& table() const { return _table; }
    int rowCount() const { return _rowCount; }
    const std::vector<std::unique_ptr<SQLColumnData>>& columns() const { return _columns; }
    // The rows of each batch of the last execute.
    const std::vector<int>& batches() const { return _batches; }

  private:
    RWEString _table;
    std::vector<std::unique_ptr<SQLColumnData>> _columns;
    int _rowCount = 0;
    std::vector<int> _batches;
};

// Parses a load-action file's text into commands appended to `commands`.
void parseSqlCommands(const RWEString& text, RWOrdered& commands);
