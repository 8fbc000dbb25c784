// Lexical helpers shared by the criteria parser and the SQL form of literals.
#pragma once

#include <cstddef>

namespace criterialex {

// The leading decimal integer of a text as atoi reads it (0 when none), clamped to int.
int leadingInt(const char* text);
// The length of the number -?[0-9]*\.[0-9]+ or -?[0-9]+, with an optional exponent
// [Ee][+-]?[0-9]+, starting at s[at]; 0 when none starts there.
size_t numberLength(const char* s, size_t n, size_t at);

}  // namespace criterialex
