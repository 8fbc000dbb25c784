// Table and column names looked up in the catalog, without regard to case, and answered
// quoted as the catalog has them, so that no configured name becomes statement text as given.
#pragma once

#include <string>

#include "kit/cstring.h"
#include "kit/esql.h"

namespace loadercatalog {

// The table (schema-qualified when `name` has a dot) as a quoted regclass text; false with
// ORA-00942 or the lookup's error in `ca`.
bool table(const RWCString& connection, const std::string& name, esql::CommArea& ca,
           RWCString& quoted);
// The quoted column of a table found by `table`; false with ORA-00904 or the error in `ca`.
bool column(const RWCString& connection, const RWCString& quotedTable, const std::string& name,
            esql::CommArea& ca, RWCString& quoted);

}  // namespace loadercatalog
