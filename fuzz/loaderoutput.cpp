// The loader's XML output document: table and column names and values of any bytes are
// written through the XML file action and the printer, and the document must read back
// with the XML reader: one table, two rows of the written columns, the names unchanged
// (every byte comes back as it was written). The last part, when it
// parses, is an output configuration whose column list for the table is used.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "loader/outputfiles.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "quietlog.h"

namespace {

class Manager : public TableActionManager {
  public:
    using TableActionManager::TableActionManager;
    ErrorResponse performTableLoad(PerformTableHandle, DatabaseTableInfo&, LogUser&) override { return {1, 0}; }
    ErrorResponse makeConnection(PerformTableHandle, DatabaseTableInfo&, LogUser&) override { return {1, 0}; }
    ErrorResponse runLoadAction(PerformTableHandle, LoaderParser*, DatabaseTableInfo&, LogUser&,
                                TableLoadAction*) override {
        return {1, 0};
    }
};

void addRow(PerformTableHandle& table, const char* key, const std::string& a, const std::string& b) {
    RWOrdered keys;
    keys.insert(new RWCollectableString(key));
    RWOrderedIterator it(keys);
    auto* row = new PerformTableRow(table, it, 2);
    keys.clearAndDestroy();
    row->setColumnValue(0, RWEString(RWCString(a)));
    row->setColumnValue(1, RWEString(RWCString(b)));
    table->addRow(row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static const bool quiet = (std::cout.setstate(std::ios::badbit), true);
    (void)quiet;
    const std::vector<std::string> parts = fuzz::split(fuzz::text(data, size), '\x01', 8);
    const std::string& name = parts[0];
    const std::string columns[2] = {parts[1], parts[2]};

    PerformTableHandle table(new PerformTable("T", 1));
    for (const std::string& c : columns)
        table->addColumn(new PerformColumn(table.table(), fuzz::cstr(c).c_str(), 0, 1, 0, 0, 0, 0, nullptr,
                                           nullptr, static_cast<AttributeType>(0)));
    addRow(table, "r1", parts[3], parts[4]);
    addRow(table, "r2", parts[5], parts[6]);

    RWEStringCollection list;
    std::unique_ptr<CvXMLElement> config(CvXMLio::elementFromString(RWEString(RWCString(parts[7]))));
    if (config) XMLFileTableAction::configuredColumns(*config, RWEString(RWCString(name)), list);

    fuzz::QuietLog log;
    fuzz::MemFile file("");
    std::string document;
    {
        Manager manager(log);
        manager.xmlInputName(RWEString(RWCString(parts[1])));
        manager.xmlOutputFileName(file.path().c_str());
        fuzz::check(manager.startSQM(RWEString(RWCString(parts[2]))) == 1, "the document did not start");
        XMLFileTableAction action(1, RWEString(RWCString(name)), "cfg", list);
        action.execute(table, &manager);
        fuzz::check(manager.endSQM() == 1, "the document did not end");
    }
    {
        std::FILE* in = std::fopen(file.path().c_str(), "rb");
        fuzz::check(in != nullptr, "the document cannot be read");
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) document.append(buffer, n);
        std::fclose(in);
    }
    for (char c : document) fuzz::check(static_cast<unsigned char>(c) < 0x80, "a byte above ASCII was written");

    RWEString error;
    std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromString(RWEString(RWCString(document)), &error));
    fuzz::check(root != nullptr, "the document does not parse");
    RWOrdered tables;
    fuzz::check(root->getNamedElements(tables, "output.data.table") == 1, "not one table");
    const auto* t = static_cast<CvXMLElement*>(tables[0]);
    fuzz::check(t->getAttribute("Name").str() == name, "the table name changed");
    RWOrdered rows;
    fuzz::check(t->getNamedElements(rows, "row") == 2, "not two rows");
    const int perRow = list.entries() == 0 ? 2 : -1;
    for (RWCollectable* r : rows) {
        RWOrdered cells;
        const int n = static_cast<CvXMLElement*>(r)->getNamedElements(cells, "column");
        if (perRow >= 0) {
            fuzz::check(n == perRow, "a row lost columns");
            for (int c = 0; c < n; ++c)
                fuzz::check(static_cast<CvXMLElement*>(cells[static_cast<size_t>(c)])->getAttribute("Name").str() ==
                                fuzz::cstr(columns[c]),
                            "a column name changed");
        }
        cells.clear();
    }
    rows.clear();
    tables.clear();
    return 0;
}
