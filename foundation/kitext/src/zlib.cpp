#include "kitext/zlib.h"

#include <zlib.h>

#include <atomic>
#include <iostream>
#include <vector>

#include "kitext/exception.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {
std::atomic<size_t> decompressionCap{size_t{256} << 20};

const char compressFailure[] = "ZLIB compression failure";
const char decompressFailure[] = "ZLIB decompression failure";

void reportFailure(const char* text) {
    cvWriteLine(std::cerr, text);
}

// Ends a failed call: raises when asked, else writes the failure line.
void fail(const char* text, int throwOnError, bool* ok) {
    if (ok) *ok = false;
    if (throwOnError) throw CvException(text);
    reportFailure(text);
}
}  // namespace

size_t ZLIB::decompressionLimit() {
    return decompressionCap.load(std::memory_order_relaxed);
}
void ZLIB::decompressionLimit(size_t bytes) {
    decompressionCap.store(bytes, std::memory_order_relaxed);
}

RWCString ZLIB::compress(const RWCString& data, int level, int throwOnError, bool* ok) {
    return compressRaw(data.data(), static_cast<unsigned>(data.length()), level, throwOnError, ok);
}

RWCString ZLIB::decompress(const RWCString& data, int throwOnError, bool* ok) {
    return decompressRaw(data.data(), static_cast<unsigned>(data.length()), throwOnError, ok);
}

RWCString ZLIB::compressRaw(const char* data, unsigned length, int level, int throwOnError,
                            bool* ok) {
    RWCString result;
    if (ok) *ok = true;
    z_stream zs{};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data ? data : ""));
    zs.avail_in = data ? length : 0;
    std::vector<Bytef> buffer(size_t{length} / 4 + 128);

    // An invalid level makes the initialisation fail: no output at all.
    if (deflateInit(&zs, level) != Z_OK) {
        if (ok) *ok = false;
        if (throwOnError) throw CvException(compressFailure);
        return result;
    }
    int rc;
    for (;;) {
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        rc = deflate(&zs, Z_FINISH);
        const size_t produced = buffer.size() - zs.avail_out;
        result.append(reinterpret_cast<const char*>(buffer.data()), produced);
        if (rc == Z_BUF_ERROR) {
            if (produced == 0 && buffer.size() >= length) break;  // no progress possible
            if (buffer.size() < length) buffer.assign(buffer.size() * 2, 0);
            continue;
        }
        if (rc != Z_OK) break;
    }
    const bool good = deflateEnd(&zs) == Z_OK && rc == Z_STREAM_END;
    if (!good) fail(compressFailure, throwOnError, ok);
    return result;
}

RWCString ZLIB::decompressRaw(const char* data, unsigned length, int throwOnError, bool* ok) {
    return decompressRaw(data, length, throwOnError, ok, decompressionLimit());
}

RWCString ZLIB::decompressRaw(const char* data, unsigned length, int throwOnError, bool* ok,
                              size_t cap) {
    return inflateStream(data, length, throwOnError, ok, cap, MAX_WBITS);
}

RWCString ZLIB::gunzip(const char* data, unsigned length, int throwOnError, bool* ok) {
    return inflateStream(data, length, throwOnError, ok, decompressionLimit(), 16 + MAX_WBITS);
}

RWCString ZLIB::inflateStream(const char* data, unsigned length, int throwOnError, bool* ok, size_t cap,
                              int windowBits) {
    RWCString result;
    if (ok) *ok = true;
    if (length == 0 || !data) return result;
    z_stream zs{};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = length;
    // Four times the input plus 500, but never more than the cap allows (plus one byte,
    // so that output past the cap is seen).
    size_t bufferSize = size_t{length} * 4 + 500;
    if (bufferSize > cap + 1) bufferSize = cap + 1;
    std::vector<Bytef> buffer(bufferSize);

    if (inflateInit2(&zs, windowBits) != Z_OK) {
        if (ok) *ok = false;
        if (throwOnError) throw CvException(decompressFailure);
        return result;
    }
    int rc;
    bool tooLong = false;
    for (;;) {
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&zs, Z_FINISH);
        const size_t produced = buffer.size() - zs.avail_out;
        if (result.length() + produced > cap) {
            result.append(reinterpret_cast<const char*>(buffer.data()), cap - result.length());
            tooLong = true;
            break;
        }
        result.append(reinterpret_cast<const char*>(buffer.data()), produced);
        if (produced == 0) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    const bool good = inflateEnd(&zs) == Z_OK && rc == Z_STREAM_END && !tooLong;
    if (!good) fail(decompressFailure, throwOnError, ok);
    return result;
}
