#include "sysutil/stacktracer.h"

#include <iostream>
#include <string>

#include "tracelog/trace.h"

namespace {

CvEnvironment stackTracerSwitch("CV_STACKTRACER");

}  // namespace

StackTracer& __stackTracer = *new StackTracer;

StackTracer::StackTracer() : _stream(&std::cerr) {}

StackTracer::~StackTracer() = default;

bool StackTracer::enabled() const {
    return stackTracerSwitch.isSet();
}

void StackTracer::indent(int leaving) {
    *_stream << std::string(static_cast<size_t>(_depth * _indentWidth), '|')
             << (leaving ? '<' : '>');
}

// The depth is only touched under the output lock, so threads never race on it.
void StackTracer::traceIn(const char* name) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    indent(0);
    *_stream << (name ? name : "") << '\n';
    ++_depth;
}

void StackTracer::traceOut(const char* name) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    if (--_depth < 0) {
        _depth = 0;
        *_stream << " ***Program Error! StackTracer::traceOut has negative stack depth."
                 << std::endl;
    }
    indent(1);
    *_stream << (name ? name : "") << '\n';
}

void StackTracer::indentedWrite(const char* text) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    indent(0);
    *_stream << (text ? text : "") << std::endl;
}

void StackTracer::logStream(std::ostream* stream) {
    _stream = stream ? stream : &std::cerr;
}

StackTrack::StackTrack(const char* name) : _name(name), _traced(__stackTracer.enabled()) {
    if (_traced) __stackTracer.traceIn(_name.data());
}

StackTrack::~StackTrack() {
    if (_traced) __stackTracer.traceOut(_name.data());
}
