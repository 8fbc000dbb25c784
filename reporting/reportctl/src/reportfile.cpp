#include "reportfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace reportctl {

ReportFileBuf::ReportFileBuf(const RWEString& path) {
    if (!path.isNull()) {
        do {
            _fd = ::open(path.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        } while (_fd < 0 && errno == EINTR);
    }
    setp(_buffer, _buffer + sizeof _buffer);
}

ReportFileBuf::~ReportFileBuf() { close(); }

bool ReportFileBuf::flushBuffer() {
    const char* p = pbase();
    size_t left = static_cast<size_t>(pptr() - pbase());
    while (left > 0 && !_failed) {
        const ssize_t n = ::write(_fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            _failed = true;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    setp(_buffer, _buffer + sizeof _buffer);
    return !_failed;
}

ReportFileBuf::int_type ReportFileBuf::overflow(int_type c) {
    if (_fd < 0 || !flushBuffer()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int ReportFileBuf::sync() { return _fd >= 0 && flushBuffer() ? 0 : -1; }

bool ReportFileBuf::close() {
    if (_fd < 0) return false;
    const bool flushed = flushBuffer();
    const bool closed = ::close(_fd) == 0;
    _fd = -1;
    return flushed && closed;
}

ReportFile::ReportFile(const RWEString& path) : std::ostream(nullptr), _buf(path) {
    rdbuf(&_buf);
    if (!_buf.isOpen()) setstate(std::ios::badbit);
}

bool ReportFile::close() {
    if (!_buf.isOpen()) return false;
    flush();
    const bool ok = good();
    return _buf.close() && ok;
}

}  // namespace reportctl
