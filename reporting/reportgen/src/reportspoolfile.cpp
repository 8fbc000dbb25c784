#include "reportgen/reportspoolfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

ReportSpoolFile::Buffer::Buffer() { setp(_data, _data + sizeof _data); }

ReportSpoolFile::Buffer::~Buffer() { close(); }

bool ReportSpoolFile::Buffer::drain() {
    const char* p = pbase();
    while (p < pptr()) {
        const ssize_t n = ::write(_fd, p, static_cast<size_t>(pptr() - p));
        if (n < 0) {
            if (errno == EINTR) continue;
            _failed = true;
            break;
        }
        p += n;
    }
    setp(_data, _data + sizeof _data);
    return !_failed;
}

ReportSpoolFile::Buffer::int_type ReportSpoolFile::Buffer::overflow(int_type c) {
    if (_fd < 0 || !drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int ReportSpoolFile::Buffer::sync() { return _fd >= 0 && drain() ? 0 : -1; }

bool ReportSpoolFile::Buffer::close() {
    if (_fd < 0) return !_failed;
    drain();
    if (::close(_fd) != 0) _failed = true;
    _fd = -1;
    return !_failed;
}

ReportSpoolFile::ReportSpoolFile(const RWEString& path, Mode mode) : std::ostream(nullptr) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == Append ? O_APPEND : O_TRUNC);
    int fd;
    do {
        fd = ::open(path.data(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    _buffer.open(fd);
    rdbuf(&_buffer);
    if (fd < 0) setstate(std::ios::badbit);
}

ReportSpoolFile::~ReportSpoolFile() { _buffer.close(); }

bool ReportSpoolFile::close() {
    flush();
    const bool ok = _buffer.close() && !fail();
    if (!ok) setstate(std::ios::badbit);
    return ok;
}
