// The order-by text of a loader control row, read as a list of the table's columns with an
// optional ASC or DESC: the first input line lists the table's columns (blank-separated),
// the rest is the text. Whatever it accepts is made only of those columns, commas, blanks
// and the two words.
#include <string>

#include "aggcore/agblock.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\n', 2);
    RWEStringCollection columns, quoted;
    std::string word;
    for (char c : parts[0] + " ") {
        if (c != ' ') {
            word += c;
            continue;
        }
        if (word.empty()) continue;
        columns.insert(RWEString(word.c_str()));
        quoted.insert(RWEString(("\"" + word + "\"").c_str()));
        word.clear();
    }
    const RWEString text(parts[1].data(), parts[1].size());
    try {
        const RWEString clause = CvAgBlockDef::orderByClause(text, columns, quoted, "E");
        fuzz::check(!clause.isNull(), "an accepted text gives an empty clause");
        const std::string out(clause.data(), clause.length());
        fuzz::check(out.find(';') == std::string::npos || parts[0].find(';') != std::string::npos,
                    "a separator that no column holds passed");
    } catch (const CvException&) {
    }
    return 0;
}
