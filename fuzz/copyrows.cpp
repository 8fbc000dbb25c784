// Rows of COPY's text form as the database sends them to the block loads: a row split into
// fields with its escapes undone in place. Input: one row. The fields written back in COPY's
// escaping must split into the same fields again, each a NUL-terminated text no longer than
// its raw form.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "kit/dbosql.h"

namespace {

struct Field {
    std::string bytes;
    bool null;
    bool operator==(const Field&) const = default;
};

std::vector<Field> split(std::string row) {
    const size_t length = row.size();
    std::vector<char> buffer(row.begin(), row.end());
    buffer.push_back('\0');
    const size_t tabs = static_cast<size_t>(std::count(row.begin(), row.end(), '\t'));
    std::vector<rwdb::CopyField> fields(tabs + 1);
    const size_t n = rwdb::splitCopyRow(buffer.data(), length, fields.data(), fields.size());
    fuzz::check(n >= 1 && n <= tabs + 1, "field count");
    std::vector<Field> out;
    for (size_t i = 0; i < n; ++i) {
        const rwdb::CopyField& f = fields[i];
        fuzz::check(f.text >= buffer.data() && f.text + f.length < buffer.data() + buffer.size(),
                    "field outside the row");
        fuzz::check(f.text[f.length] == '\0', "field not NUL-terminated");
        out.push_back({std::string(f.text, f.length), f.null});
    }
    return out;
}

// COPY TO's escaping of a field.
std::string escaped(const Field& f) {
    if (f.null) return "\\N";
    std::string out;
    for (const char c : f.bytes) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\v': out += "\\v"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<Field> fields = split(fuzz::text(data, size));
    std::string again;
    for (size_t i = 0; i < fields.size(); ++i) again += (i ? "\t" : "") + escaped(fields[i]);
    fuzz::check(split(again + "\n") == fields, "escaped fields split differently");
    return 0;
}
