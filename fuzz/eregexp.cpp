// The kit's extended regular expressions: a pattern and a subject, both from the input (cut
// at the first newline), as the feeder's and the database functions' patterns come.
#include <string>

#include "fuzzinput.h"
#include "kit/regexp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\n', 2);
    const RWTRegex<char> re(RWCString(parts[0].data(), parts[0].size()));
    if (re.status() != RWTRegex<char>::OK) return 0;
    const RWCString subject(parts[1].data(), parts[1].size());
    size_t len = 0;
    const size_t at = re.index(subject, &len);
    if (at != RW_NPOS) {
        fuzz::check(at <= subject.length() && len <= subject.length() - at, "match outside the subject");
        fuzz::check(re.matchAt(subject, at) == len, "the match is not found where it begins");
    }
    if (subject.length() > 0) (void)re.index(subject, &len, subject.length() / 2);
    (void)re.matchesWhole(subject);
    return 0;
}
