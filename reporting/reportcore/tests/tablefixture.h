// A small gateway of the gateway model with a "Cell" package, and perform tables built
// from it through table definitions, as the report engine builds its tables.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "perftable/tabledef.h"
#include "reportdefs/reportcontroldata.h"
#include "sysutil/nulllog.h"

namespace tablefixture {

// Cells: Id, Name, Zone (STRING), power (INT).
struct Network {
    CvGateway gateway;
    CvPackage* cells;

    Network() {
        cells = gateway.addPackage("Cell");
        for (const char* c : {"Id", "Name", "Zone"}) cells->addAttributeColumn(c, STRING);
        cells->addAttributeColumn("power", INT);
    }

    void add(const std::string& id, const std::string& name, const std::string& zone, int power) {
        CvObjectBody* o = cells->createManagedObject();
        const std::map<std::string, std::string> values = {
            {"Id", id}, {"Name", name}, {"Zone", zone}, {"power", std::to_string(power)}};
        for (const auto& [column, text] : values) cells->column(column.c_str())->setUnknownType(o->rowRef(), text.c_str());
        o->setIdValue(*cells->column("Id"));
    }
};

// One column of a table definition over "Cell": an expression, or an SQL text (sql = 1).
struct Column {
    const char* name;
    const char* text;
    int key;
    int sql;
    PerformColumnHeading* heading;
};

// A table built over the network's cells; the definition is dropped, the table kept.
inline PerformTableHandle build(Network& net, const char* name, const std::vector<Column>& columns) {
    NullLogUser log;
    PerformTableDef def(name, &net.gateway, log, 0);
    for (const Column& c : columns) def.addColumn(c.name, "Cell", c.text, c.key, c.sql, 0, 0, 0, 0, c.heading);
    def.buildTable(nullptr);
    return *def.tableHandle();
}

// The row whose first key part is `key`.
inline PerformRowHandle rowOf(const PerformTableHandle& table, const char* key) {
    return table.table()->fetchFirstRow(key, 0);
}

// Report settings with a separator of its own.
struct Data : ReportControlData {
    explicit Data(const char* sep = "|") : sep(sep) {}
    RWEString separator() const override { return sep; }
    RWEString sep;
};

}  // namespace tablefixture
