// fileunpack: a Vell measurement file in transport form (compressed with `compress`, then
// written four printable characters for every three bytes) turned back into plain text in
// place. The steps are plain functions; every failure is reported and ends the process.
#pragma once

#include <string>

// The whole conversion of the file at `path`; 1 after success. A plain Vell file is left
// alone ("File %s is already in ASCII format", status 0).
int unhex_and_decompress(const char* path);
// Decodes the encoded file into the decoded file (created, never through a link); 1 when
// the input is exhausted, -1 after a reported read or write error.
int unhex(const char* encodedPath, const char* decodedPath);
// 1 when the first 10 bytes can be read and begin "VELL", 0 when they can be read and do
// not, -1 when the file cannot be opened or is shorter than 10 bytes.
int validVellHdr(const char* path);
// The part of the path after its last slash (the whole path without one).
const char* fileBaseName(const char* path);
// "\nError Code %ld, %s%s\n" on standard output.
void ErrorMsg(long code, const char* text, const char* subject);
// The same report, then the working files are removed and the process ends with 255.
[[noreturn]] void FatalError(long code, const char* text, const char* subject);

namespace fileunpack {

// Decodes a stream: each group of four characters (digit = character - 32, lowest six bits
// first) gives three bytes; a last group of one, two or three characters gives one, one or
// two bytes. Every input byte is a character; digits are taken as eight-bit values.
void decode(const unsigned char* text, size_t length, std::string& out);

}  // namespace fileunpack
