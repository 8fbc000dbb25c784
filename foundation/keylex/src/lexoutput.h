// Whole lines of the lexer's messages and traces, each written under the process-wide
// output lock so that lines of different threads do not interleave.
#pragma once

#include <iosfwd>
#include <string>

namespace keylex {

// Writes text and a line end to os and flushes it.
void writeLine(std::ostream& os, const std::string& text);

}  // namespace keylex
