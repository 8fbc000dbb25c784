// The rows of a BULKINSERT request, held column by column as the texts the database reads,
// and their insertion into a table in batches of at most 1,000 rows.
//
// Column types and how a value text is read:
//   INT, LONG   C library atoi / atol; the empty text is null
//   UINT        an unsigned decimal; the empty text and a text that is none are null
//   FLOAT       atof narrowed to float; DOUBLE atof; the empty text is null
//   STRING      the text (the empty text is null while RWDBManager::emptyStringIsNull())
//   DATE, DATETIME, TIME  by the column's format (strptime conversion, local time; the
//               format "RWTime" reads seconds since 1901-01-01 00:00 UTC); a text that does
//               not parse throws "Couldn't parse date: " and the text
//
// The table and its columns are looked up in the catalog (names compared without regard to
// letter case) and spliced into the statement only as quoted identifiers from the catalog;
// a name the database does not have is refused. Each batch is one statement
//     INSERT INTO t (c, ...) SELECT * FROM unnest($1::type[], ...)
// run under a savepoint inside a transaction. Outside one, each batch commits by itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/db.h"
#include "kitext/rwestring.h"

class XmlBulkColumn {
  public:
    enum Kind { Int, Long, UInt, Float, Double, String, Date };

    // "Unsupported column type: " and the type name for a type not listed above.
    XmlBulkColumn(const RWEString& type, const RWEString& name, size_t capacity);

    const RWEString& name() const { return _name; }
    // The conversion format of a date column ("%Y/%m/%d %H:%M:%S" at first); other kinds
    // ignore it.
    void format(const RWEString& format);
    void addValue(const RWEString& text);
    size_t entries() const { return _values.size(); }
    // Rows [start, start + count) as a PostgreSQL array literal.
    std::string arrayText(size_t start, size_t count) const;

  private:
    Kind _kind;
    RWEString _name;
    RWEString _format = "%Y/%m/%d %H:%M:%S";
    std::vector<std::optional<std::string>> _values;  // empty: null
};

class XmlBulkLoad {
  public:
    explicit XmlBulkLoad(const RWEString& table) : _table(table) {}

    XmlBulkColumn& addColumn(const RWEString& type, const RWEString& name, size_t capacity);
    size_t columnCount() const { return _columns.size(); }
    XmlBulkColumn& column(size_t i) { return *_columns[i]; }

    // Inserts every row held; throws CvException for a table or column the database does
    // not have, CvDBException for a failing batch.
    void execute(const RWDBConnection& connection);

  private:
    RWEString _table;
    std::vector<std::unique_ptr<XmlBulkColumn>> _columns;
};
