#include "perftable/columns.h"

#include "formula/expression.h"
#include "kit/exceptions.h"
#include "kit/vstream.h"
#include "perftable/placeholder.h"

RWDEFINE_NAMED_COLLECTABLE(PerformColumn, 4, "PerformColumn")

namespace {

// A column's heading line: the heading's own, else the name on lines 0 and 1.
RWEString headingLine(PerformColumnHeading* heading, const RWCString& name, int line) {
    if (heading) return heading->columnHeading(line);
    return line < 2 ? RWEString(name) : RWEString();
}

}  // namespace

PerformColumnHeading::~PerformColumnHeading() = default;

PerformColumnHeading1::~PerformColumnHeading1() = default;

RWEString PerformColumnHeading1::columnHeading(int) {
    return _text;
}

PerformColumnHeading2::~PerformColumnHeading2() = default;

RWEString PerformColumnHeading2::columnHeading(int line) {
    return line >= 2 ? _second : _first;
}

PerformColumnDef::PerformColumnDef(const char* name, int keyFlag, int tsFlag, int idFlag,
                                   int dbKeyFlag, int uniqueFlag, const char* sql,
                                   AttributeType attrType, PerformColumnHeading* heading)
    : RWCollectableString(name),
      _sql(sql),
      _keyFlag(keyFlag),
      _dbKeyFlag(dbKeyFlag),
      _uniqueFlag(uniqueFlag),
      _tsFlag(tsFlag),
      _idFlag(idFlag),
      _attrType(attrType),
      _heading(heading) {}

PerformColumnDef::~PerformColumnDef() = default;

RWEString PerformColumnDef::columnHeading(int line) const {
    return headingLine(_heading, *this, line);
}

void PerformColumnDef::addPlaceholder(const char* text) {
    _placeholders.push_back(std::make_unique<PerformPlaceholder>(text));
}

void PerformColumnDef::addPlaceholder(CvExpression* expression) {
    _placeholders.push_back(std::make_unique<PerformPlaceholder>(expression));
}

PerformPlaceholder* PerformColumnDef::placeholder(int i) const {
    return _placeholders[static_cast<size_t>(i)].get();
}

void PerformColumnDef::collectionsUsed(RWOrdered& collections) const {
    for (const auto& p : _placeholders) p->collectionsUsed(collections);
}

PerformColumn::PerformColumn() = default;

PerformColumn::PerformColumn(PerformTable* table, const char* name)
    : RWCollectableString(name), _table(table) {}

PerformColumn::PerformColumn(PerformTable* table, const char* name, int keyFlag,
                             int placeholderCount, int tsFlag, int idFlag, int dbKeyFlag,
                             int uniqueFlag, const char* sql, PerformColumnHeading* heading,
                             AttributeType attrType)
    : RWCollectableString(name),
      _table(table),
      _keyFlag(keyFlag),
      _dbKeyFlag(dbKeyFlag),
      _uniqueFlag(uniqueFlag),
      _defined(1),
      _placeholderCount(placeholderCount),
      _sql(sql),
      _tsFlag(tsFlag),
      _idFlag(idFlag),
      _heading(heading),
      _attrType(attrType) {}

PerformColumn::~PerformColumn() = default;

RWEString PerformColumn::columnHeading(int line) const {
    return headingLine(_heading, *this, line);
}

RWvistream& operator>>(RWvistream& s, PerformColumn*& column) {
    RWCollectable* object = nullptr;
    s >> object;
    column = nullptr;
    if (!object) return s;
    column = dynamic_cast<PerformColumn*>(object);
    if (!column) throw RWxmsg("PerformColumn expected in the stream");
    return s;
}

RWFile& operator>>(RWFile& f, PerformColumn*& column) {
    static_cast<RWvistream&>(f) >> column;
    return f;
}
