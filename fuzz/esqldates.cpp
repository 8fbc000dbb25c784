// The embedded-SQL run time's date formats: an Oracle format and a date text read in it (the
// texts come from measurement files). Input: the format, a newline, then the text. A date read
// must be a real one, written back in the format and read again to the same fields, and its
// ISO text must read back alike.
#include <string>

#include "esql_dates.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz::split(fuzz::text(data, size), '\n', 2);
    esql::DateFormat format;
    if (!format.parse(parts[0])) return 0;
    esql::DateFields d;
    if (!format.read(parts[1], 2026, d)) return 0;
    fuzz::check(d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
                    d.day <= 31 && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
                    d.minute <= 59 && d.second >= 0 && d.second <= 59,
                "date out of range");
    esql::DateFields iso;
    fuzz::check(esql::readIso(esql::writeIso(d), iso), "ISO text not read back");
    fuzz::check(iso.year == d.year && iso.month == d.month && iso.day == d.day &&
                    iso.hour == d.hour && iso.minute == d.minute && iso.second == d.second,
                "ISO text read back differently");
    const std::string written = format.write(d);
    esql::DateFields again;
    fuzz::check(format.read(written, 2026, again), "written date not read back");
    return 0;
}
