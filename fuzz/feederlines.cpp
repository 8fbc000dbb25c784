// samplefeeder's line conversions over any sample text: the first byte picks the file type,
// the rest is the sample. Every line of a converted type gives one line of output.
#include <sstream>
#include <string>

#include "fuzzinput.h"
#include "samplefeeder/dataenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    static DataEnv* env = [] {
        auto* e = new DataEnv;
        e->frequency = 15;
        e->setHourMinute(RWTime(RWDate(16, 12, 2026), 10, 30, 0));
        return e;
    }();
    const DataEnv::FileType type = static_cast<DataEnv::FileType>(data[0] % 9);
    if (type == DataEnv::CPH || type == DataEnv::IWF || type == DataEnv::DBS) return 0;  // messages only
    const std::string text = fuzz::text(data + 1, size - 1);
    std::istringstream in(text);
    std::ostringstream out;
    env->convert(type, in, out);
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i) lines += text[i] == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;
    size_t written = 0;
    for (char c : out.str()) written += c == '\n';
    fuzz::check(written == lines, "a line was lost or added");
    return 0;
}
