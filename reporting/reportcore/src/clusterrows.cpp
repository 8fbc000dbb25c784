#include "reportcore/clusterrows.h"

#include <ostream>

#include "dictmodel/contextmanager.h"
#include "kitext/stringcollection.h"
#include "perftable/row.h"
#include "tracelog/trace.h"

namespace {

// The fields of `text` cut at tabs, trailing white space stripped from each.
void splitFields(const RWEString& text, RWEStringCollection& fields) {
    fields.split(text, RWEStringCollection::stripTrailing, '\t');
}

}  // namespace

DataClusterRow::DataClusterRow(const PerformRowHandle& row, EntityManager* manager) : _row(row) {
    if (!manager || !_row.isValid()) return;
    const RWEString id = _row->valueCount() > 0 ? RWEString(_row->columnValue(0)) : RWEString();
    PREntityInstance* found = manager->entityInstanceFromId(id);
    if (found)
        instance(found);
    else
        CvTraceStatic::output("DataClusterRow::DataClusterRow()", RWEString("no instance for " + id).data());
}

DataClusterRow::~DataClusterRow() = default;

RWEString DataClusterRow::text() const { return _row.isValid() ? _row->rowData(1, "\t") : RWEString(); }

void DataClusterRow::write(std::ostream& out) { out << text(); }

void DataClusterRow::getFields(RWEStringCollection& fields) { splitFields(text(), fields); }

NullClusterRow::~NullClusterRow() = default;

void NullClusterRow::write(std::ostream&) {}

void NullClusterRow::getFields(RWEStringCollection& fields) {
    // What splitting count - 1 tabs gives: count empty fields.
    for (int i = 0; i < _fieldCount; ++i) fields.insert(RWEString());
}

LiteralColumnHeading::~LiteralColumnHeading() = default;

RWEString LiteralColumnHeading::columnHeading(int line) { return line < 2 ? _text : RWEString(); }
