// The target of a BULKINSERT request checked against the catalog: the table ("table" or
// "schema.table", the exact name first, then the name in another case, among the schemas on
// the search path or in the schema named) and its columns (exact name first, then another
// case). Only the catalog's names are handed on, so no name from the request reaches a
// statement; a name the database does not have is refused with CvException.
#pragma once

#include <vector>

#include "kitext/rwestring.h"

class RWDBConnection;

struct BulkTarget {
    RWEString table;                 // schema and table, each a quoted identifier
    std::vector<RWEString> columns;  // the catalog's names, in the order asked for
};

BulkTarget resolveBulkTarget(const RWDBConnection& connection, const RWEString& table,
                             const std::vector<RWEString>& columns);
