// The enterprise harvester's reading of a remote data server's download answer: any text
// gives the file's data or a CvException, and the data never hold more than the answer.
#include <string>

#include "erplug/erfileharvester.h"
#include "fuzzinput.h"
#include "kitext/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const RWEString out = ERFileHarvester::answerData(RWEString(text.c_str()));
        fuzz::check(out.length() <= text.size(), "data longer than the answer");
    } catch (const CvException&) {
    }
    return 0;
}
