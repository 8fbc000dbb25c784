#include "testing/capture.h"

#include <gtest/gtest.h>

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

namespace {

std::unique_ptr<StreamCapture>& open(StreamCapture::Which which) {
    static std::unique_ptr<StreamCapture> captures[2];
    return captures[which];
}

// Ends the captures a test left open, so that later tests write where they should.
class EndOpenCaptures : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        open(StreamCapture::Out).reset();
        open(StreamCapture::Err).reset();
    }
};

void start(StreamCapture::Which which) {
    static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new EndOpenCaptures);
        return true;
    }();
    (void)listening;
    open(which).reset();
    open(which) = std::make_unique<StreamCapture>(which);
}

std::string end(StreamCapture::Which which) {
    std::unique_ptr<StreamCapture> c = std::move(open(which));
    if (!c) return std::string();
    c->stop();
    return c->text();
}

}  // namespace

void captureStdout() {
    start(StreamCapture::Out);
}
std::string capturedStdout() {
    return end(StreamCapture::Out);
}
void captureStderr() {
    start(StreamCapture::Err);
}
std::string capturedStderr() {
    return end(StreamCapture::Err);
}

}  // namespace tvtest
