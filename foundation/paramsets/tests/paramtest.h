// Helpers of the parameter-set tests: capture of a standard stream, and parameter-set
// texts read into a manager.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "../../sysutil/tests/test_support.h"

// Takes over a standard stream's buffer for its lifetime and keeps what is written.
class Captured {
  public:
    explicit Captured(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(text_.rdbuf())) {}
    ~Captured() { stream_.rdbuf(old_); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    std::string str() const { return text_.str(); }
    void clear() { text_.str(""); }

  private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* old_;
};
