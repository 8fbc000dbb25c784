#include "testing/capture.h"

#include <iostream>

#include "tracelog/logstream.h"
#include "tracelog/trace.h"

namespace tvtest {

StreamCapture::StreamCapture(Which which) : StreamCapture(which, nullptr) {}

StreamCapture::StreamCapture(Which which, std::streambuf* sink) : _sink(sink ? sink : &_own) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::vector<std::ostream*> streams;
    if (which == Out) {
        streams.push_back(&std::cout);
    } else {
        streams.push_back(&std::cerr);
        streams.push_back(&std::clog);
        // Trace lines go to the installed log stream when there is one.
        std::ostream* log = CvLogStream::_ostream;
        if (log && log != &std::cout && log != &std::cerr && log != &std::clog)
            streams.push_back(log);
    }
    for (std::ostream* s : streams) {
        s->flush();
        _saved.emplace_back(s, s->rdbuf(_sink));
    }
}

StreamCapture::~StreamCapture() {
    stop();
}

void StreamCapture::stop() {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    for (auto& [stream, buffer] : _saved) {
        if (stream->rdbuf() != _sink) continue;
        stream->flush();
        stream->rdbuf(buffer);
        stream->clear();
    }
    _saved.clear();
}

std::string StreamCapture::text() const {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    return _own.str();
}

std::string StreamCapture::take() {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::string text = _own.str();
    _own.str(std::string());
    return text;
}

}  // namespace tvtest
