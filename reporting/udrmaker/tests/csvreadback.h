// Delimited text read back by an independent reader: Python's csv module, run as a child.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/peer.h"
#include "testing/program.h"

namespace udrtest {

// The rows Python's csv.reader reads from `text` with `delimiter`; each field travels back
// hex-encoded so that no byte is lost on the way.
inline std::vector<std::vector<std::string>> csvRows(const std::string& text, const std::string& delimiter) {
    static const char* script = R"(
import csv, io, sys
for row in csv.reader(io.StringIO(sys.stdin.buffer.read().decode('latin-1'), newline=''), delimiter=sys.argv[1]):
    print(' '.join('x' + f.encode('latin-1').hex() for f in row))
)";
    tvtest::ProgramOptions options;
    options.input = text;
    const tvtest::ProgramRun run = tvtest::runProgram({tvtest::python3(), "-c", script, delimiter}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::vector<std::string>> rows;
    size_t at = 0;
    while (at < run.out.size()) {
        const size_t end = run.out.find('\n', at);
        const std::string line = run.out.substr(at, end - at);
        at = end == std::string::npos ? run.out.size() : end + 1;
        std::vector<std::string>& row = rows.emplace_back();
        for (size_t f = 0; f < line.size();) {
            size_t stop = line.find(' ', f);
            if (stop == std::string::npos) stop = line.size();
            std::string field;
            for (size_t i = f + 1; i + 1 < stop; i += 2) field += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
            row.push_back(field);
            f = stop + 1;
        }
    }
    return rows;
}

// Values a writer must keep whole: quotes at the start, inside and alone, the delimiters,
// line ends, a code in the spreadsheet form with a quote in it.
inline const std::vector<std::string>& hostileValues() {
    static const std::vector<std::string> values = {
        "\"Main st", "North", "South", "\"Main\" street", "x\"", "\"", "\"\"", "a,b", "a;b",
        "a|b", "tab\there", "line\nend", "cr\rlf\r\n", " lead", "0\"7", "'single'", "=\"007\"", "",
    };
    return values;
}

}  // namespace udrtest
