// Text shaping shared by every sheet and steering file: one value is one field on one
// line, and a line cut to its limit keeps its line ends so the lines below stay where the
// control section says they are.
#pragma once

#include <cstdarg>
#include <string>

#include "kitext/rwestring.h"

// The value with each tab, carriage return and line feed replaced by a blank.
RWEString sheetField(const RWEString& value);

// printf of the arguments; output longer than `limit` characters is cut to `limit`
// characters that still hold every line end of the whole output (at the end of the cut).
RWEString formatCut(size_t limit, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
