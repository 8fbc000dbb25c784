// A perform table as XML: its schema (one CLASS with a DATAMEMBER per exported column)
// and its data (one OBJECT per row).
#include <string>
#include <unordered_set>
#include <vector>

#include "domtree/xmlelement.h"
#include "formula/value.h"
#include "kit/collections.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"

namespace {

const char* const kTimestampHeading = "TSTAMP";

}  // namespace

void PerformTable::xmlSchema(CvXMLElement* parent, SchemaNames names) const {
    CvXMLElement* cls = parent->appendElement("CLASS");
    cls->setAttribute("Name", *this, 0);
    cls->appendElement("ID")->setAttribute("Type", "STRING", 0);
    std::unordered_set<std::string> given;
    for (int i = 0; i < columnCount(); ++i) {
        const PerformColumn* column = performColumn(i);
        // Dummy columns and columns not made from a definition are not exported.
        if (column->isDummy() || !column->defined()) continue;
        // A report's headings are padded for its text pages; its schema names are not.
        const RWEString heading = names == LoaderNames
                                      ? column->columnHeading(0)
                                      : RWEString(::strip(column->columnHeading(0), RWCString::both));
        const bool timestamp =
            names == LoaderNames ? heading == kTimestampHeading
                                 : heading.compareTo(kTimestampHeading, RWCString::ignoreCase) == 0;
        RWEString name = heading;
        if (names == UniqueNames) {
            for (int n = 2; given.count(name.str()) != 0; ++n)
                name = heading + " " + RWEString(n, RWEString::formatInt);
            given.insert(name.str());
        }
        CvXMLElement* member = cls->appendElement("DATAMEMBER");
        member->setAttribute("Type", CvValue::toString(timestamp ? TIME : column->attrType()), 0);
        member->setAttribute("Name", name, 0);
    }
}

void PerformTable::xmlData(CvXMLElement* parent) {
    // Timestamp values are written with '/' while the flag is on; it is cleared again
    // whatever happens.
    struct DateFormat {
        explicit DateFormat(PerformTable* table) : _table(table) { _table->useXMLDateFormat(1); }
        ~DateFormat() { _table->useXMLDateFormat(0); }
        DateFormat(const DateFormat&) = delete;
        DateFormat& operator=(const DateFormat&) = delete;
        PerformTable* _table;
    } dateFormat(this);
    const RWEString className = *this;
    // The rows in the table's order, then written with the ones a few places ahead fetched
    // meanwhile (rows, their cells and their texts lie far apart in memory).
    std::vector<const PerformTableRow*> rows;
    rows.reserve(_rows.entries());
    RWHashTableIterator it(_rows);
    while (RWCollectable* item = it()) rows.push_back(static_cast<const PerformTableRow*>(item));
    constexpr size_t rowAhead = 8, cellAhead = 4, textAhead = 2;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r + rowAhead < rows.size()) __builtin_prefetch(rows[r + rowAhead]);
        if (r + cellAhead < rows.size()) {
            const PerformTableRow* next = rows[r + cellAhead];
            for (int c = 0, n = next->keyCount() + next->valueCount(); c < n; ++c)
                __builtin_prefetch(next->keyCell(c));
        }
        if (r + textAhead < rows.size()) {
            const PerformTableRow* next = rows[r + textAhead];
            for (int c = 0, n = next->keyCount() + next->valueCount(); c < n; ++c)
                __builtin_prefetch(next->keyCell(c)->value().data());
        }
        const PerformTableRow* row = rows[r];
        CvXMLElement* object = parent->appendElement("OBJECT");
        object->setAttribute("Class", className, 0);
        object->setAttribute("Id", row->compoundKeyValue(":"), 0);
        object->appendCharacterData(row->rowData(0, "|"));
    }
}
