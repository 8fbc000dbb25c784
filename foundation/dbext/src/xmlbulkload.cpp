// The BULKINSERT request: rows read into typed columns, then inserted in batches.
#include "xmlbulkload.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "dbext/xmlfromquery.h"
#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "requestsavepoint.h"
#include "xmlquerytrace.h"

namespace {

constexpr size_t kBatchRows = 1000;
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

const struct {
    const char* name;
    XmlBulkColumn::Kind kind;
} kKinds[] = {
    {"INT", XmlBulkColumn::Int},       {"LONG", XmlBulkColumn::Long},
    {"UINT", XmlBulkColumn::UInt},     {"FLOAT", XmlBulkColumn::Float},
    {"DOUBLE", XmlBulkColumn::Double}, {"STRING", XmlBulkColumn::String},
    {"DATE", XmlBulkColumn::Date},     {"DATETIME", XmlBulkColumn::Date},
    {"TIME", XmlBulkColumn::Date},
};

XmlBulkColumn::Kind kindOf(const RWEString& type) {
    for (const auto& k : kKinds)
        if (type.compareTo(k.name, RWCString::ignoreCase) == 0) return k.kind;
    throw CvException("Unsupported column type: " + type);
}

std::string printed(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The local wall-clock text of a kit time (seconds since 1901).
std::string localText(unsigned long seconds) {
    std::tm tm{};
    RWZone::local().toLocal(RWTime(seconds).posix(), tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

RWEString unknown(const RWEString& what) {
    return "Bulk Insertion: " + what;
}

struct CatalogColumn {
    RWCString name;
    RWCString type;
};

}  // namespace

// ---- XmlBulkColumn

XmlBulkColumn::XmlBulkColumn(const RWEString& type, const RWEString& name, size_t capacity)
    : _kind(kindOf(type)), _name(name) {
    _values.reserve(capacity);
}

void XmlBulkColumn::format(const RWEString& format) {
    _format = format;
}

void XmlBulkColumn::addValue(const RWEString& text) {
    const char* s = text.data();
    if (_kind == String) {
        if (text.isNull() && RWDBManager::emptyStringIsNull()) {
            _values.emplace_back();
        } else {
            _values.emplace_back(text.str());
        }
        return;
    }
    if (_kind == Date) {
        unsigned long seconds = 0;
        if (_format == "RWTime") {
            if (std::sscanf(s, "%lu", &seconds) != 1)
                throw CvException("Couldn't parse date: " + text);
        } else {
            const GetDate parsed(s, _format.data());
            if (!parsed.isValid()) throw CvException("Couldn't parse date: " + text);
            seconds = parsed.time().seconds();
        }
        _values.emplace_back(localText(seconds));
        return;
    }
    if (text.isNull()) {
        _values.emplace_back();
        return;
    }
    switch (_kind) {
        case Int:
            _values.emplace_back(std::to_string(std::atoi(s)));
            break;
        case Long:
            _values.emplace_back(std::to_string(std::atol(s)));
            break;
        case UInt: {
            unsigned u = 0;
            if (std::sscanf(s, "%u", &u) == 1) {
                _values.emplace_back(std::to_string(u));
            } else {
                _values.emplace_back();
            }
            break;
        }
        case Float:
            _values.emplace_back(printed("%.9g", static_cast<float>(std::atof(s))));
            break;
        default:
            _values.emplace_back(printed("%.17g", std::atof(s)));
            break;
    }
}

std::string XmlBulkColumn::arrayText(size_t start, size_t count) const {
    std::string out = "{";
    for (size_t i = start; i < start + count && i < _values.size(); ++i) {
        if (i > start) out += ',';
        const std::optional<std::string>& v = _values[i];
        if (!v) {
            out += "NULL";
            continue;
        }
        out += '"';
        for (char c : *v) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// ---- XmlBulkLoad

XmlBulkColumn& XmlBulkLoad::addColumn(const RWEString& type, const RWEString& name,
                                      size_t capacity) {
    _columns.push_back(std::make_unique<XmlBulkColumn>(type, name, capacity));
    return *_columns.back();
}

void XmlBulkLoad::execute(const RWDBConnection& connection) {
    // The table and its columns as the catalog names them.
    const size_t dot = _table.first('.');
    const bool qualified = dot != RW_NPOS;
    if (_table.isNull() || (qualified && _table.index(".", dot + 1) != RW_NPOS))
        throw CvException(unknown("no table " + _table + " in the database"));
    const RWCString schemaName = qualified ? RWCString(_table(0, dot)) : RWCString();
    const RWCString tableName =
        qualified ? RWCString(_table(dot + 1, _table.length() - dot - 1)) : RWCString(_table);
    RWDBResult found =
        connection.executeSql(kTableSql, {RWDBValue(schemaName), RWDBValue(tableName)});
    xmlquery::check(found.status());
    RWDBReader table = found.table().reader();
    if (!table()) throw CvException(unknown("no table " + _table + " in the database"));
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

    RWCString sql = "INSERT INTO " + connection.quoteIdentifier(schema) + "." +
                    connection.quoteIdentifier(relation) + " (";
    RWCString arrays;
    for (size_t i = 0; i < _columns.size(); ++i) {
        const RWEString& wanted = _columns[i]->name();
        const CatalogColumn* match = nullptr;
        for (const CatalogColumn& c : catalog) {
            if (c.name == wanted) {
                match = &c;
                break;
            }
            if (!match && c.name.compareTo(wanted, RWCString::ignoreCase) == 0) match = &c;
        }
        if (!match)
            throw CvException(
                unknown("no column " + wanted + " in the table " + schema + "." + relation));
        if (i) {
            sql += ", ";
            arrays += ", ";
        }
        sql += connection.quoteIdentifier(match->name);
        arrays += "$" + std::to_string(i + 1) + "::" + match->type + "[]";
    }
    sql += ") SELECT * FROM unnest(" + arrays + ")";
    if (_columns.empty()) return;

    const size_t rows = _columns.front()->entries();
    for (size_t start = 0; start < rows; start += kBatchRows) {
        const size_t count = std::min(kBatchRows, rows - start);
        std::vector<RWDBValue> params;
        for (const auto& c : _columns) params.emplace_back(RWCString(c->arrayText(start, count)));
        RequestSavepoint batch(connection, "cv_bulk_batch");
        xmlquery::check(connection.executeSql(sql, params).status());
        batch.release();
    }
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

    XmlBulkLoad load(cls->getAttribute("Name"));
    for (size_t i = 0; i < members.entries(); ++i) {
        const auto* member = static_cast<const CvXMLElement*>(members.at(i));
        const RWEString type = member->getAttribute("Type");
        XmlBulkColumn& column = load.addColumn(type, member->getAttribute("Name"), rows.entries());
        const RWEString format = member->getAttribute("Format");
        if (!format.isNull()) {
            column.format(format);
        } else if (type.compareTo("DATE", RWCString::ignoreCase) == 0) {
            column.format(dateTimeFormat());
        }
    }
    for (size_t r = 0; r < rows.entries(); ++r) {
        Tokenizer values(static_cast<const CvXMLElement*>(rows.at(r))->getCharacterDataString(), 0);
        for (size_t c = 0; c < load.columnCount(); ++c)
            load.column(c).addValue(values.next(separator).transpose(escapedSeparator, separator));
    }
    RequestSavepoint savepoint(connection(), kRequestSavepoint);
    load.execute(connection());
    savepoint.release();
    return new CvXMLElement(nullptr, "DONE");
}
