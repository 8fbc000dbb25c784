// fileunpack's transport decoder over any bytes: three bytes for every four characters, and
// one, one or two for a last group of one, two or three.
#include <string>

#include "fileunpack/fileunpack.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out;
    fileunpack::decode(data, size, out);
    static const size_t tail[] = {0, 1, 1, 2};
    fuzz::check(out.size() == size / 4 * 3 + tail[size % 4], "decoded length");
    return 0;
}
