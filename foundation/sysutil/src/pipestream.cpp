#include "sysutil/pipestream.h"

#include <signal.h>

#include "shellpipe.h"

PipeStream::PipeStream(const char* command, const char* mode)
    : _pipe(std::make_unique<sysutil::ShellPipe>()) {
    _pipe->open(command, mode);
}

PipeStream::~PipeStream() = default;

int PipeStream::good() {
    return _pipe->isOpen() ? 1 : 0;
}

int PipeStream::close() {
    return _pipe->isOpen() ? _pipe->close() : 0;
}

FILE* PipeStream::stream() {
    return _pipe->stream();
}

int PipeStream::descriptor() const {
    return _pipe->fd();
}

PipeIFStream::PipeIFStream(const char* command) : PipeStream(command, "r"), std::istream(nullptr) {
    if (PipeStream::good()) {
        _buf = std::make_unique<sysutil::FdStreamBuf>(descriptor());
        rdbuf(_buf.get());
    } else {
        setstate(std::ios::failbit);
    }
}

PipeIFStream::~PipeIFStream() {
    PipeIFStream::close();
}

int PipeIFStream::good() {
    return PipeStream::good() && !(rdstate() & (std::ios::badbit | std::ios::eofbit)) && !fail()
               ? 1
               : 0;
}

int PipeIFStream::close() {
    // The buffer must not read a descriptor number that a later open may reuse.
    if (_buf) {
        rdbuf(nullptr);
        _buf.reset();
    }
    return PipeStream::close();
}

void handlepipe() {
    ::signal(SIGPIPE, SIG_IGN);
}
