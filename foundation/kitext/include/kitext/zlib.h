// Compression of byte strings as zlib streams (RFC 1950: two-byte header, deflate data,
// Adler-32 check), the form of every compressed text that travels between processes.
#pragma once

#include <cstddef>

#include "kit/cstring.h"

class ZLIB {
  public:
    // Each call returns a new string. With throwOnError non-zero a failure raises
    // CvException ("ZLIB compression failure" / "ZLIB decompression failure"); with zero
    // the failure line goes to the standard error stream and the output produced so far
    // is returned. When `ok` is given it receives whether the call succeeded.
    static RWCString compress(const RWCString& data, int level, int throwOnError,
                              bool* ok = nullptr);
    static RWCString compressRaw(const char* data, unsigned length, int level, int throwOnError,
                                 bool* ok = nullptr);
    static RWCString decompress(const RWCString& data, int throwOnError, bool* ok = nullptr);
    static RWCString decompressRaw(const char* data, unsigned length, int throwOnError,
                                   bool* ok = nullptr);
    // The same with a limit of its own in place of the process-wide one.
    static RWCString decompressRaw(const char* data, unsigned length, int throwOnError,
                                   bool* ok, size_t limit);

    // A gzip stream (RFC 1952, one member), under the same limit as decompressRaw.
    static RWCString gunzip(const char* data, unsigned length, int throwOnError, bool* ok = nullptr);

    // The most bytes one decompression may produce; a stream that decodes to more is a
    // decompression failure. Process-wide; 256 MiB unless set.
    static size_t decompressionLimit();
    static void decompressionLimit(size_t bytes);

  private:
    // windowBits as inflateInit2 takes them: a zlib stream, or 16 more for gzip.
    static RWCString inflateStream(const char* data, unsigned length, int throwOnError, bool* ok, size_t cap,
                                   int windowBits);
};
