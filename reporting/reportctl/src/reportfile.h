// An output stream over a file the report control library creates: opened write-only,
// created with mode 0644 (the umask applies on top) or truncated, close-on-exec.
#pragma once

#include <ostream>
#include <streambuf>

#include "kitext/rwestring.h"

namespace reportctl {

class ReportFileBuf : public std::streambuf {
  public:
    explicit ReportFileBuf(const RWEString& path);
    ReportFileBuf(const ReportFileBuf&) = delete;
    ReportFileBuf& operator=(const ReportFileBuf&) = delete;
    ~ReportFileBuf() override;

    bool isOpen() const { return _fd >= 0; }
    // Writes what is buffered and closes; false when a write or the close failed.
    bool close();

  protected:
    int_type overflow(int_type c) override;
    int sync() override;

  private:
    bool flushBuffer();

    int _fd = -1;
    bool _failed = false;
    char _buffer[8192];
};

// The stream and its buffer; good() is false when the file could not be created.
class ReportFile : public std::ostream {
  public:
    explicit ReportFile(const RWEString& path);
    bool isOpen() const { return _buf.isOpen(); }
    // Flushes and closes; true when everything reached the file.
    bool close();

  private:
    ReportFileBuf _buf;
};

}  // namespace reportctl
