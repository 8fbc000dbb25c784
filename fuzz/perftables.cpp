// Perform tables restored from their stored form, as a checkpoint or a stored result would
// feed them: a restore either raises CvException and leaves nothing behind, or gives a
// table whose rows all belong to it. That table is written as a table file and as XML,
// stored again, and the stored bytes must restore again.
#include <sstream>
#include <string>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "kit/vstream.h"
#include "kitext/exception.h"
#include "perftable/performtable.h"
#include "perftable/persist.h"
#include "perftable/row.h"
#include "perftable/tablefile.h"

namespace {

PerformTableHandle restore(const std::string& bytes) {
    std::istringstream in(bytes);
    RWbistream s(in);
    PerformTableHandle handle;
    s >> handle;
    return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    PerformTableHandle table;
    try {
        table = restore(fuzz::text(data, size));
    } catch (const CvException&) {
        return 0;
    }
    if (!table.isValid()) return 0;
    fuzz::check(table->references() == static_cast<unsigned>(table->rowCount()) + 1,
                "restored table does not hold one reference per row");
    RWOrdered rows;
    table->fetchAllRowHandles(rows);
    for (RWCollectable* item : rows) {
        const PerformTableRow* row = static_cast<PerformRowHandle*>(item)->row();
        fuzz::check(row->table() == table.table(), "restored row names another table");
        fuzz::check(row->valueCount() >= 0, "restored row lacks key cells");
    }
    rows.clearAndDestroy();

    std::ostringstream file;
    writePerformTable(table, file);
    CvXMLElement xml(nullptr, "DATASET");
    table->xmlSchema(&xml);
    table->xmlData(&xml);

    std::ostringstream stored;
    RWbostream out(stored);
    out << table;
    PerformTableHandle again;
    try {
        again = restore(stored.str());
    } catch (const CvException& e) {
        fuzz::check(false, "a stored table does not restore");
    }
    fuzz::check(again.isValid() && again->rowCount() == table->rowCount() &&
                    again->columnCount() == table->columnCount(),
                "a stored table restores to another shape");
    return 0;
}
