// External-data-source ASCII files: the first byte is the separator, the rest the file.
// The repository's maps know the keys "A|7" and "B|9" and one time; a line becomes an
// object exactly when its first two fields form a known key and its third reads as that
// time, and its fifth field is the object's label. ISO 8601 texts that read as a time
// read back the same from their written form.
#include <string>
#include <vector>

#include "edsrepo/edsasciirepository.h"
#include "edsrepo/isodatetime.h"
#include "fuzzinput.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "gwmodel/stdrepositories.h"

namespace {

const char* const kTime = "2007-04-09T10:00:00";

// A repository whose definition and maps are set here instead of read from a database.
class FuzzRepository : public CvEDSAsciiRepository {
  public:
    explicit FuzzRepository(CvPackage* p) : CvEDSAsciiRepository(p, 0) {
        for (const char* f : {"instance_id", "tstamp_id", "count", "label", "seen"})
            addField(f, CvNamedValuePairs());
        registerPrimaryKey("A", 1);
        registerPrimaryKey("B", 2);
        registerTimestamp("TS", 3);
        registerDataColumn("count", "CNT", 4);
        registerDataColumn("label", "LBL", 5);
        registerDataColumn("seen", "SEEN", 6);
        instanceMap.emplace("A|7", "1001");
        instanceMap.emplace("B|9", "1002");
        timeMap.emplace(cvParseIso8601(kTime), "31");
        isTimeSeries = 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char separator = static_cast<char>(data[0]);
    const std::string content = fuzz::text(data + 1, size - 1);
    if (separator == '\n' || separator == '\0' || content.find('\0') != std::string::npos) return 0;

    // The reader of times: what it accepts it writes back to the same second.
    const RWDateTime t = cvParseIso8601(RWCString(content.c_str()), RWZone::utc());
    if (t.isValid()) {
        const RWDateTime again = cvParseIso8601(cvIso8601(t, RWZone::utc()), RWZone::utc());
        fuzz::check(again.isValid() && again.milliSeconds() == t.milliSeconds() - t.milliSecond(),
                    "a time read back from its written form");
    }

    if (content.empty()) return 0;
    fuzz::MemFile file(content);
    CvPackage p("EDS_1", nullptr);
    p.addAttributeColumn("instance_id", INT);
    p.addAttributeColumn("tstamp_id", INT);
    p.addAttributeColumn("count", INT);
    p.addAttributeColumn("label", STRING);
    p.addAttributeColumn("seen", TIME);
    FuzzRepository r(&p);
    CvDataFileTokenizer tokenizer(file.path().c_str(), separator);
    RWOrdered columns;
    for (const char* f : {"instance_id", "tstamp_id", "count", "label", "seen"})
        columns.append(p.column(f));
    r.readFromBuffer(tokenizer, columns, "fuzz");

    std::vector<std::string> labels;
    const RWDateTime known = cvParseIso8601(kTime);
    for (const auto& f : fuzz::delimitedLines(content, separator)) {
        if (f.size() < 3) continue;
        const std::string key = f[0] + "|" + f[1];
        if (key != "A|7" && key != "B|9") continue;
        if (cvParseIso8601(RWCString(f[2].c_str())) != known) continue;
        labels.push_back(f.size() > 4 ? f[4] : std::string());
    }
    const int n = r.objectList().entries();
    fuzz::check(n == static_cast<int>(labels.size()), "one object per matching line");
    CvColumn* label = p.column("label");
    for (int i = 0; i < n; ++i) {
        const CvRowRef at = r.objectList()[i]->rowRef();
        const RWEString& got = label->segment(at.segment)->stringValue(at.row);
        fuzz::check(std::string(got.data(), got.length()) == labels[static_cast<size_t>(i)],
                    "the fifth field is the label");
    }
    r.tidy();
    return 0;
}
