// Helpers of the table-definition tests: a gateway of the gateway model with typed
// packages and objects, and the rows of a built table as texts.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kit/collections.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/row.h"

namespace deftest {

// A package "Cell" (Id, Name, Zone: STRING; power: INT) and "Site" (Id, Name, Zone:
// STRING; height: INT), filled by the tests. Both hold Zone at the same attribute position,
// so an expression compiled against one reads it on the other's objects too.
struct Network {
    CvGateway gateway;
    CvPackage* cells;
    CvPackage* sites;

    Network() {
        cells = gateway.addPackage("Cell");
        for (const char* c : {"Id", "Name", "Zone"}) cells->addAttributeColumn(c, STRING);
        cells->addAttributeColumn("power", INT);
        sites = gateway.addPackage("Site");
        for (const char* c : {"Id", "Name", "Zone"}) sites->addAttributeColumn(c, STRING);
        sites->addAttributeColumn("height", INT);
    }

    // An object whose named cells hold these texts (others stay null); the id comes from
    // the "Id" cell.
    static CvObjectBody* add(CvPackage* p, const std::map<std::string, std::string>& cells) {
        CvObjectBody* o = p->createManagedObject();
        for (const auto& [column, text] : cells)
            p->column(column.c_str())->setUnknownType(o->rowRef(), text.c_str());
        o->setIdValue(*p->column("Id"));
        return o;
    }
};

// Every row as "key|key: value,value" with null cells as "~", in the table's order.
inline std::vector<std::string> rowsInOrder(const PerformTable& table) {
    RWOrdered handles;
    table.fetchAllRowHandles(handles);
    std::vector<std::string> out;
    for (RWCollectable* h : handles) {
        const PerformTableRow* row = static_cast<PerformRowHandle*>(h)->row();
        std::string text = row->compoundKeyValue("|").str() + ":";
        for (int v = 0; v < row->valueCount(); ++v) {
            text += v ? "," : " ";
            text += row->isNull(v) ? std::string("~") : row->columnValue(v).str();
        }
        out.push_back(text);
    }
    handles.clearAndDestroy();
    return out;
}

// The same, sorted.
inline std::vector<std::string> rows(const PerformTable& table) {
    std::vector<std::string> out = rowsInOrder(table);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace deftest
