// Helpers of the operator tests: a block (a gateway with one input package whose rows are
// given as texts, "~" for null), a result package, and column definitions read from XML
// as the definition loader reads them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aggcore/agblock.h"
#include "aggcore/agdef.h"
#include "aggcore/agpackage.h"
#include "aggengine/agcolumns.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "kitext/exception.h"

namespace agtest {

using Columns = std::vector<std::pair<std::string, AttributeType>>;
using Rows = std::vector<std::vector<std::string>>;

// One block: its gateway holds the package "CELL".
struct Block {
    CvAgBlockResult result;
    CvPackage* data = nullptr;

    Block(const Columns& columns, const Rows& rows) {
        auto* gateway = new CvGateway;
        data = new CvPackage("CELL", gateway, nullptr);
        gateway->addPackage(data);
        for (const auto& [name, type] : columns) data->addAttributeColumn(name.c_str(), type);
        for (const auto& row : rows) {
            CvObjectBody* o = data->createManagedObject();
            for (size_t i = 0; i < row.size() && i < columns.size(); ++i) {
                CvColumn* c = data->column(columns[i].first.c_str());
                if (row[i] == "~")
                    c->segment(o->rowRef().segment)->setNull(o->rowRef().row);
                else
                    c->setUnknownType(o->rowRef(), row[i].c_str());
            }
        }
        result = CvAgBlockResult(new CvAgBlockResultBody(nullptr, CvGatewayHandle(gateway)));
    }
};

// The result package "OUT" with its Key and TSTAMP columns.
struct Result {
    CvGateway gateway;
    RWTime time{RWTime(3280000000UL)};
    CvAgPackage* package = new CvAgPackage("OUT", &gateway, time);
    Result() {
        gateway.addPackage(package);
        package->addAttributeColumn("Key", STRING);
        package->addAttributeColumn("TSTAMP", TIME);
    }
    // The cell's text, "absent" for no value or null.
    std::string cell(const char* column, const char* key) {
        CvColumn* c = package->column(column);
        if (!c) return "no column";
        CvObjectList all;
        package->getFilterables(all);
        for (CvObjectBody* o : all.objects()) {
            CvValue k(package->keyColumn()->value(o->rowRef()));
            if (k.getString() != key) continue;
            CvValue v(c->value(o->rowRef()));
            return v.isNull() ? "absent" : std::string(v.getString().data());
        }
        return "absent";
    }
};

inline std::unique_ptr<CvXMLElement> parse(const std::string& xml) {
    RWEString error;
    std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(xml.c_str(), &error));
    if (!e) throw CvException("bad test XML: " + error);
    return e;
}

inline RWEString attribute(CvXMLElement* e, const char* name) {
    CvXMLAttr* a = e ? e->getAttributeNode(name) : nullptr;
    return a ? a->value() : RWEString();
}

inline CvAgColDefFactory& factory() {
    static CvAgColDefFactory* f = [] {
        auto* made = new CvAgColDefFactory;
        registerAggregationColumns(*made);
        return made;
    }();
    return *f;
}

// A COLUMN element read as the definition loader reads it: the kind, its configuration,
// its actions and its column map (the column's name as default without COLUMN_MAP).
// `made`, when given, receives the actions (still owned by the column).
inline std::unique_ptr<CvAgColDef> column(const std::string& xml,
                                          std::vector<CvAgActionDef*>* made = nullptr) {
    std::unique_ptr<CvXMLElement> e = parse(xml);
    std::unique_ptr<CvAgColDef> col(factory().create(attribute(e.get(), "AggregationType")));
    col->configure(e.get());
    RWOrdered actions = e->getNamedElements("ACTION");
    for (size_t i = 0; i < actions.entries(); ++i) {
        auto* a = static_cast<CvXMLElement*>(actions.at(i));
        std::unique_ptr<CvAgActionDef> action(col->createAction());
        action->configure(a);
        if (made) made->push_back(action.get());
        col->addAction(action.release());
    }
    CvXMLElement* map = e->getNamedElement("COLUMN_MAP");
    if (!map) {
        col->columnMap()->defaultColumnName(col->name());
    } else {
        col->columnMap()->keyExpression(
            map->getNamedElement("KEY") ? map->getNamedElement("KEY")->getCharacterDataString()
                                        : RWEString());
        RWOrdered rows = map->getNamedElements("MAP.ROW");
        for (size_t i = 0; i < rows.entries(); ++i) {
            auto* r = static_cast<CvXMLElement*>(rows.at(i));
            col->columnMap()->insert(
                new CvAgColumnMapEntry(attribute(r, "KeyValue"), attribute(r, "Column")));
        }
        if (CvXMLElement* d = map->getNamedElement("MAP.DEFAULT"))
            col->columnMap()->defaultColumnName(attribute(d, "Column"));
    }
    return col;
}

// A configured column validated against the block's package, with its result columns.
inline std::unique_ptr<CvAgColDef> ready(const std::string& xml, Block& block, Result& result,
                                         std::vector<CvAgActionDef*>* made = nullptr) {
    std::unique_ptr<CvAgColDef> col = column(xml, made);
    col->validateExpressions(block.data);
    col->buildResultColumns(result.package);
    return col;
}

// Call records: ENTRY_TYPE, AccDeniedIndicator, GoodCallIndicator, OMC_KEY, ESN,
// DIALED_DIGITS, ACCESS_TIME ("H:M:S") and the group attribute grp.
namespace cdl {

inline const Columns columns = {{"ENTRY_TYPE", INT},    {"AccDeniedIndicator", INT},
                                {"GoodCallIndicator", INT}, {"OMC_KEY", STRING},
                                {"ESN", STRING},        {"DIALED_DIGITS", STRING},
                                {"ACCESS_TIME", STRING}, {"grp", STRING}};

// A failed access (entry type 0, access denied, no good call).
inline std::vector<std::string> failure(const char* omc, const char* esn, const char* digits,
                                        const char* time, const char* group) {
    return {"0", "1", "0", omc, esn, digits, time, group};
}

// A record that is no failure, of the given entry type.
inline std::vector<std::string> record(const char* entryType, const char* omc, const char* esn,
                                       const char* digits, const char* time, const char* group) {
    return {entryType, "0", "1", omc, esn, digits, time, group};
}

inline const char* const columnXml =
    R"(<COLUMN AggregationType="SilentRetries" Name="SR"><ACTION><GROUPBY>grp</GROUPBY></ACTION></COLUMN>)";

}  // namespace cdl

}  // namespace agtest
