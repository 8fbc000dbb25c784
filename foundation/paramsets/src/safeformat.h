// Formats from callers and configuration applied without printf's risks: a format is
// used only when it holds exactly one conversion of the value's kind, and the result is
// built in a buffer of the size it needs.
#pragma once

#include "kitext/rwestring.h"

namespace paramsets {

// Widths and precisions above this are refused.
inline constexpr int kMaxFieldWidth = 65536;

// A text through a format with exactly one "%s" (flags "-", width, precision; "%%" for a
// percent sign). False, with `out` untouched, for any other format.
bool formatText(const char* format, const RWCString& value, RWEString& out);
// A double through a format with exactly one of e E f F g G a A (flags "-+ #0", width,
// precision, an optional "l"; "%%" for a percent sign). False, `out` untouched, otherwise.
bool formatReal(const char* format, double value, RWEString& out);

}  // namespace paramsets
