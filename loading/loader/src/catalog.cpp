#include "catalog.h"

#include <vector>

namespace loadercatalog {

namespace {

void notThere(esql::CommArea& ca, int code, const std::string& text) {
    ca.clear();
    ca.sqlcode = code;
    ca.message = text;
    ca.fullText = text;
}

}  // namespace

bool table(const RWCString& connection, const std::string& name, esql::CommArea& ca,
           RWCString& quoted) {
    std::string relation = name;
    std::string schema;
    if (const size_t dot = relation.find('.'); dot != std::string::npos) {
        schema = relation.substr(0, dot);
        relation = relation.substr(dot + 1);
    }
    esql::Statement find;
    std::vector<RWCString> out;
    if (find.prepare(connection,
                     "SELECT c.oid::pg_catalog.regclass::text FROM pg_catalog.pg_class c"
                     " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                     " WHERE c.relkind IN ('r', 'p', 'v', 'f')"
                     " AND lower(c.relname) = lower(:t)"
                     " AND (CASE WHEN coalesce(:s, '') = '' THEN pg_catalog.pg_table_is_visible(c.oid)"
                     " ELSE lower(n.nspname) = lower(:s2) END)"
                     " ORDER BY c.relname = :t2 DESC, n.nspname = coalesce(:s3, '') DESC LIMIT 1",
                     ca)) {
        find.selectInto({relation.c_str(), schema.c_str(), schema.c_str(), relation.c_str(),
                         schema.c_str()},
                        out, nullptr, ca);
    }
    if (ca.sqlcode == esql::kNotFound)
        notThere(ca, -942, "ORA-00942: table or view does not exist: " + name);
    if (ca.sqlcode != 0 || out.empty()) return false;
    quoted = out[0];
    return true;
}

bool column(const RWCString& connection, const RWCString& quotedTable, const std::string& name,
            esql::CommArea& ca, RWCString& quoted) {
    esql::Statement find;
    std::vector<RWCString> out;
    if (find.prepare(connection,
                     "SELECT pg_catalog.quote_ident(a.attname) FROM pg_catalog.pg_attribute a"
                     " WHERE a.attrelid = CAST(:t AS regclass) AND a.attnum > 0"
                     " AND NOT a.attisdropped AND lower(a.attname) = lower(:c)"
                     " ORDER BY a.attname = :c2 DESC LIMIT 1",
                     ca)) {
        find.selectInto({quotedTable.data(), name.c_str(), name.c_str()}, out, nullptr, ca);
    }
    if (ca.sqlcode == esql::kNotFound)
        notThere(ca, -904, "ORA-00904: invalid identifier: " + name + " of " + quotedTable.str());
    if (ca.sqlcode != 0 || out.empty()) return false;
    quoted = out[0];
    return true;
}

}  // namespace loadercatalog
