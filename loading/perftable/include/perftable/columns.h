// Column descriptions of perform tables. A table definition holds one PerformColumnDef
// per column (name, placeholders, SQL text, flags, type, heading); a built table holds one
// PerformColumn per value position. Headings give a column's heading text line by line;
// their creator keeps them alive as long as a definition or table uses them.
//
// Flags (0 = off): keyFlag: part of the row key; dbKeyFlag, uniqueFlag: key roles in the
// database target (a column with uniqueFlag is a dummy column: it holds a value but is
// left empty when a row is rendered); tsFlag, idFlag: time-series roles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

enum AttributeType : int32_t;  // formula/value.h
class CvExpression;
class PerformPlaceholder;
class PerformTable;
class RWOrdered;

class PerformColumnHeading {
  public:
    virtual ~PerformColumnHeading();
    virtual RWEString columnHeading(int line) = 0;
};

// One text for every line.
class PerformColumnHeading1 : public PerformColumnHeading {
  public:
    explicit PerformColumnHeading1(const RWEString& text) : _text(text) {}
    ~PerformColumnHeading1() override;
    RWEString columnHeading(int line) override;

  private:
    RWEString _text;
};

// The first text for lines up to 1, the second from line 2 on.
class PerformColumnHeading2 : public PerformColumnHeading {
  public:
    PerformColumnHeading2(const RWEString& first, const RWEString& second)
        : _first(first), _second(second) {}
    PerformColumnHeading2(const char* first, const char* second) : _first(first), _second(second) {}
    ~PerformColumnHeading2() override;
    RWEString columnHeading(int line) override;

  private:
    RWEString _first;
    RWEString _second;
};

// Equal to, compared with and hashed like its name.
class PerformColumnDef : public RWCollectableString {
  public:
    // Note the order of the flags: ts and id before the two key roles.
    PerformColumnDef(const char* name, int keyFlag, int tsFlag, int idFlag, int dbKeyFlag,
                     int uniqueFlag, const char* sql, AttributeType attrType,
                     PerformColumnHeading* heading);
    PerformColumnDef(const PerformColumnDef&) = delete;
    PerformColumnDef& operator=(const PerformColumnDef&) = delete;
    // Deletes the placeholders and so their expressions; the heading is left alone.
    ~PerformColumnDef() override;

    RWEString name() const { return *this; }
    RWEString sqlStatement() const { return _sql; }
    AttributeType attrType() const { return _attrType; }
    PerformColumnHeading* performColumnHeading() const { return _heading; }
    // The heading's line; without a heading the name for lines below 2, else "".
    RWEString columnHeading(int line) const;
    int keyFlag() const { return _keyFlag; }
    int dbKeyFlag() const { return _dbKeyFlag; }
    int uniqueFlag() const { return _uniqueFlag; }
    int tsFlag() const { return _tsFlag; }
    int idFlag() const { return _idFlag; }

    void addPlaceholder(const char* text);
    // The placeholder takes the expression over.
    void addPlaceholder(CvExpression* expression);
    int placeholderEntries() const { return static_cast<int>(_placeholders.size()); }
    // Unchecked: i below placeholderEntries().
    PerformPlaceholder* placeholder(int i) const;
    // Appends each collection the placeholders' expressions run on, once.
    void collectionsUsed(RWOrdered& collections) const;

  private:
    std::vector<std::unique_ptr<PerformPlaceholder>> _placeholders;
    RWEString _sql;
    int _keyFlag;
    int _dbKeyFlag;
    int _uniqueFlag;
    int _tsFlag;
    int _idFlag;
    AttributeType _attrType;
    PerformColumnHeading* _heading;
};

class PerformColumn : public RWCollectableString {
    RWDECLARE_COLLECTABLE(PerformColumn)
  public:
    // No table, no flags, no SQL, no heading (what restoring makes).
    PerformColumn();
    // A bare column: not defined, no flags, no SQL, no heading.
    PerformColumn(PerformTable* table, const char* name);
    // A defined column. A null sql stands for the empty string.
    PerformColumn(PerformTable* table, const char* name, int keyFlag, int placeholderCount,
                  int tsFlag, int idFlag, int dbKeyFlag, int uniqueFlag, const char* sql,
                  PerformColumnHeading* heading, AttributeType attrType);
    PerformColumn(const PerformColumn& other) = default;
    PerformColumn& operator=(const PerformColumn&) = delete;
    ~PerformColumn() override;

    RWEString name() const { return *this; }
    // The heading's line; without a heading the name for lines below 2, else "".
    RWEString columnHeading(int line) const;
    PerformTable* table() const { return _table; }
    void table(PerformTable* table) { _table = table; }
    int keyFlag() const { return _keyFlag; }
    int dbKeyFlag() const { return _dbKeyFlag; }
    int uniqueFlag() const { return _uniqueFlag; }
    int defined() const { return _defined; }
    int placeholderCount() const { return _placeholderCount; }
    const RWEString& sql() const { return _sql; }
    int tsFlag() const { return _tsFlag; }
    int idFlag() const { return _idFlag; }
    PerformColumnHeading* heading() const { return _heading; }
    AttributeType attrType() const { return _attrType; }

    // A defined column without placeholders: its SQL text is its value and it has no
    // cell in the rows.
    int isLiteral() const { return _defined && _placeholderCount == 0; }
    int isDummy() const { return _uniqueFlag; }

  private:
    PerformTable* _table = nullptr;
    int _keyFlag = 0;
    int _dbKeyFlag = 0;
    int _uniqueFlag = 0;
    int _defined = 0;
    int _placeholderCount = 0;
    RWEString _sql;
    int _tsFlag = 0;
    int _idFlag = 0;
    PerformColumnHeading* _heading = nullptr;
    AttributeType _attrType = static_cast<AttributeType>(0);
};

// The factory's creator of columns: a default column.
RWCollectable* rwCreatePerformColumn();

// Restore a column (stored as its name) through the kit's recursive restore, which may
// answer an object already read from the same stream; a stored nil gives null. Another
// class in its place raises RWxmsg (that object may be shared within the restore, so it
// is not freed here).
RWvistream& operator>>(RWvistream& s, PerformColumn*& column);
RWFile& operator>>(RWFile& f, PerformColumn*& column);
