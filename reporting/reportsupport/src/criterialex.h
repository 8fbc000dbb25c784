// Lexical helpers shared by the criteria parser and the SQL form of literals.
#pragma once

#include <cstddef>

#include "formula/value.h"
#include "kitext/rwestring.h"

namespace criterialex {

// The length of the number -?[0-9]*\.[0-9]+ or -?[0-9]+, with an optional exponent
// [Ee][+-]?[0-9]+, starting at s[at]; 0 when none starts there.
size_t numberLength(const char* s, size_t n, size_t at);
// A filter literal or a column value made into a value of the column's type (null when it
// cannot be). Dates and times in the year-month-day form are read as the SQL side reads
// them, a bare date as midnight, whatever DATEMSK holds; other texts as the expression
// library reads them.
CvValue typedValue(AttributeType type, const RWEString& text);

}  // namespace criterialex
