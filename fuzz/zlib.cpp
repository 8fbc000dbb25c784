// zlib decompression of a peer's compressed text, bounded by the decompression limit; what
// decompresses must compress and decompress back to itself.
#include "kitext/zlib.h"
#include "fuzzinput.h"
#include "kitext/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZLIB::decompressionLimit(16u << 20);
    bool ok = false;
    const RWCString plain = ZLIB::decompressRaw(reinterpret_cast<const char*>(data),
                                                static_cast<unsigned>(size), 0, &ok);
    fuzz::check(plain.length() <= ZLIB::decompressionLimit(), "decompression limit passed");
    try {
        (void)ZLIB::decompressRaw(reinterpret_cast<const char*>(data), static_cast<unsigned>(size),
                                  1);
    } catch (const CvException&) {
    }
    if (!ok) return 0;
    const RWCString packed = ZLIB::compress(plain, 6, 1);
    fuzz::check(ZLIB::decompress(packed, 1) == plain, "compression does not round-trip");
    return 0;
}
