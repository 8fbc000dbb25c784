// The rewriting of Oracle-style placeholders for PostgreSQL (free of libpq).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rwdb {

// The statement with every ":1" or ":name" placeholder replaced by "$n", numbered from 1 in
// the order of occurrence. Quoted strings and identifiers, dollar-quoted bodies, comments,
// "::" casts and a ":" that follows a name or "]" (an array slice) are left alone. `count`
// receives the number of placeholders replaced.
std::string numberedPlaceholders(std::string_view sql, size_t* count = nullptr);

}  // namespace rwdb
