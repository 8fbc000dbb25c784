// The BULKINSERT request: the target checked against the catalog, the rows read into typed
// bulk columns and inserted by the bulk inserter in batches.
#include "xmlbulkload.h"

#include "dbext/bulkcolumn.h"
#include "dbext/bulkinserter.h"
#include "dbext/xmlfromquery.h"
#include "domtree/xmlelement.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "requestsavepoint.h"
#include "xmlquerytrace.h"

namespace {

const char escapedSeparator = '\x7f';

// The table by name ("table" or "schema.table"): among tables of the schemas on the search
// path (or of the schema named), the exact name first, then the name in another case.
constexpr const char* kTableSql =
    "SELECT c.oid::text, n.nspname, c.relname"
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE c.relkind IN ('r', 'p') AND pg_catalog.lower(c.relname) = pg_catalog.lower($2::text)"
    "   AND CASE WHEN coalesce($1::text, '') = ''"
    "            THEN n.nspname = ANY (pg_catalog.current_schemas(true))"
    "            ELSE pg_catalog.lower(n.nspname) = pg_catalog.lower($1::text) END"
    " ORDER BY c.relname = $2::text DESC,"
    "   pg_catalog.array_position(pg_catalog.current_schemas(true), n.nspname)"
    " LIMIT 1";

constexpr const char* kColumnsSql =
    "SELECT a.attname, pg_catalog.format_type(a.atttypid, NULL)"
    " FROM pg_catalog.pg_attribute a"
    " WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";

RWEString unknown(const RWEString& what) {
    return "Bulk Insertion: " + what;
}

struct CatalogColumn {
    RWCString name;
    RWCString type;
};

}  // namespace

BulkTarget resolveBulkTarget(const RWDBConnection& connection, const RWEString& name,
                             const std::vector<RWEString>& wanted) {
    const size_t dot = name.first('.');
    const bool qualified = dot != RW_NPOS;
    if (name.isNull() || (qualified && name.index(".", dot + 1) != RW_NPOS))
        throw CvException(unknown("no table " + name + " in the database"));
    const RWCString schemaName = qualified ? RWCString(name(0, dot)) : RWCString();
    const RWCString tableName =
        qualified ? RWCString(name(dot + 1, name.length() - dot - 1)) : RWCString(name);
    RWDBResult found =
        connection.executeSql(kTableSql, {RWDBValue(schemaName), RWDBValue(tableName)});
    xmlquery::check(found.status());
    RWDBReader table = found.table().reader();
    if (!table()) throw CvException(unknown("no table " + name + " in the database"));
    RWCString oid, schema, relation;
    table >> oid >> schema >> relation;

    std::vector<CatalogColumn> catalog;
    RWDBResult columns = connection.executeSql(kColumnsSql, {RWDBValue(oid)});
    xmlquery::check(columns.status());
    for (RWDBReader rd = columns.table().reader(); rd();) {
        CatalogColumn c;
        rd >> c.name >> c.type;
        catalog.push_back(c);
    }

    BulkTarget target;
    target.table = connection.quoteIdentifier(schema) + "." + connection.quoteIdentifier(relation);
    for (const RWEString& w : wanted) {
        const CatalogColumn* match = nullptr;
        for (const CatalogColumn& c : catalog) {
            if (c.name == w) {
                match = &c;
                break;
            }
            if (!match && c.name.compareTo(w, RWCString::ignoreCase) == 0) match = &c;
        }
        if (!match)
            throw CvException(
                unknown("no column " + w + " in the table " + schema + "." + relation));
        target.columns.push_back(match->name);
    }
    return target;
}

// ---- the request

CvXMLElement* XMLFromQuery::executeBulkInsert(CvXMLElement& request) {
    xmlquery::trace(3, "XMLFromQuery::executeBulkInsert", "");
    const RWOrdered classes = request.getNamedElements("SCHEMA.CLASS");
    if (classes.entries() != 1) throw CvException("Bulk Insertion can only define one CLASS/Table");
    const auto* cls = static_cast<const CvXMLElement*>(classes.at(0));
    const RWOrdered members = request.getNamedElements("SCHEMA.CLASS.DATAMEMBER");
    const RWOrdered rows = request.getNamedElements("DATA.OBJECT");
    const char separator = dataSeparator();

    std::vector<RWEString> names;
    for (size_t i = 0; i < members.entries(); ++i)
        names.push_back(static_cast<const CvXMLElement*>(members.at(i))->getAttribute("Name"));
    const BulkTarget target = resolveBulkTarget(connection(), cls->getAttribute("Name"), names);

    RWEBulkInserter load(target.table);
    load.meter(_bulkMeter);
    for (size_t i = 0; i < members.entries(); ++i) {
        const auto* member = static_cast<const CvXMLElement*>(members.at(i));
        const RWEString type = member->getAttribute("Type");
        BulkColumn* column =
            load.addColumn(type, target.columns[i], static_cast<int>(rows.entries()));
        const RWEString format = member->getAttribute("Format");
        if (!format.isNull()) {
            column->format(format);
        } else if (type.compareTo("DATE", RWCString::ignoreCase) == 0) {
            column->format(dateTimeFormat());
        }
    }
    for (size_t r = 0; r < rows.entries(); ++r) {
        Tokenizer values(static_cast<const CvXMLElement*>(rows.at(r))->getCharacterDataString(), 0);
        for (int c = 0; c < load.columnCount(); ++c) {
            try {
                load.getColumn(c)->addValue(
                    values.next(separator).transpose(escapedSeparator, separator));
            } catch (CvException& e) {
                // Nothing has been sent yet: the request fails as a whole, its message naming
                // the column and the value.
                const RWEString& column = target.columns[static_cast<size_t>(c)];
                CvException refused(RWEString::format("Invalid value of column %s in row %zu: ", column.data(), r + 1) +
                                    e.why());
                refused.context(RWEString::format("Bulk Insertion: row %zu, column ", r + 1) + column);
                throw refused;
            }
        }
        load.count();
    }
    RequestSavepoint savepoint(connection(), kRequestSavepoint);
    load.execute(connection());
    savepoint.release();
    return new CvXMLElement(nullptr, "DONE");
}
