// ReportSpoolFile: one report file, as an output stream; every report file is opened
// through it (the engine's spool, XML, UDR and confidence files, the report control's
// control, data and report files, the matrix files). The file is truncated or appended to
// as the caller says; the last path component is never followed as a link (a link made at
// the path after the request's path was checked fails the open); a new file gets mode 0644
// under the process mask (report files hold network data); the descriptor is closed on
// exec and by the destructor.
#pragma once

#include <ostream>
#include <streambuf>

#include "kitext/rwestring.h"

class ReportSpoolFile : public std::ostream {
  public:
    enum Mode { Truncate, Append };
    // isOpen() tells whether the open succeeded (errno then says why not).
    ReportSpoolFile(const RWEString& path, Mode mode);
    ReportSpoolFile(const ReportSpoolFile&) = delete;
    ReportSpoolFile& operator=(const ReportSpoolFile&) = delete;
    ~ReportSpoolFile() override;

    bool isOpen() const { return _buffer.fd() >= 0; }
    // Writes what is buffered and closes the file; false when a write or the close failed.
    bool close();

  private:
    class Buffer : public std::streambuf {
      public:
        Buffer();
        ~Buffer() override;
        void open(int fd) { _fd = fd; }
        int fd() const { return _fd; }
        bool close();

      protected:
        int_type overflow(int_type c) override;
        int sync() override;

      private:
        bool drain();
        int _fd = -1;
        bool _failed = false;
        char _data[8192];
    };
    Buffer _buffer;
};
