// A message that a forked child completes and writes between fork and exec. Its memory
// is reserved before the fork, so the child needs no allocation and no lock: only
// async-signal-safe calls.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sysutil {

class ChildMessage {
  public:
    explicit ChildMessage(const std::string& prefix, size_t room = 256);
    // Child side: appends as much as fits.
    void append(const char* text);
    void appendInt(long value);
    // Child side: writes the message and starts again from the prefix.
    void writeTo(int fd);
    // Child side: appends "<err> (<text>)" and a line end, writes the message to standard
    // error and ends the child with status 1.
    [[noreturn]] void exitWithError(int err);

  private:
    std::vector<char> buf_;
    size_t prefixLen_;
    size_t len_;
};

}  // namespace sysutil
