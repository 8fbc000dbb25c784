// XDR integers: a signed 32-bit integer as 4 bytes, most significant first.
#pragma once

class XDRUtil {
  public:
    // Decodes the 4 bytes at buffer; 1 on success.
    static int xdrtoint(int* value, const char* buffer);
    // Encodes *value into the 4 bytes at buffer; 1 on success.
    static int inttoxdr(const int* value, char* buffer);
};
