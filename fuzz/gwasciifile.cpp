// ASCII repository data files: the first byte is the separator, the rest the file. Every
// line gives one object (a last line without newline once), and the STRING column holds
// the line's third field exactly (null when empty).
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"

namespace {

// The third field of each line, split independently of the reader.
std::vector<std::string> thirdFields(const std::string& content, char separator) {
    std::vector<std::string> out;
    for (const auto& fields : fuzz::delimitedLines(content, separator))
        out.push_back(fields.size() > 2 ? fields[2] : "");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char separator = static_cast<char>(data[0]);
    if (separator == '\n') return 0;
    const std::string content = fuzz::text(data + 1, size - 1);
    fuzz::MemFile file(content);

    CvPackage p("P", nullptr);
    p.addAttributeColumn("I", INT);
    p.addAttributeColumn("D", DOUBLE);
    p.addAttributeColumn("S", STRING);
    p.addAttributeColumn("T", TIME);
    CvASCIIRepository r(&p);
    CvNamedValuePairs config;
    config.add("File", file.path().c_str());
    config.add("Separator", RWEString(separator));
    r.configure(config);
    for (const char* f : {"I", "D", "S", "T"}) r.addField(f, CvNamedValuePairs());
    int n = 0;
    try {
        n = r.read();
    } catch (const CvException&) {
        fuzz::check(content.empty(), "only an empty file fails");
        return 0;
    }
    const std::vector<std::string> expected = thirdFields(content, separator);
    fuzz::check(n == static_cast<int>(expected.size()), "one object per line");
    CvColumn* s = p.column("S");
    for (int i = 0; i < n; ++i) {
        const CvRowRef at = r.objectList()[i]->rowRef();
        const RWEString& got = s->segment(at.segment)->stringValue(at.row);
        fuzz::check(std::string(got.data(), got.length()) == expected[static_cast<size_t>(i)],
                    "the third field is the STRING cell");
    }
    r.tidy();
    return 0;
}
