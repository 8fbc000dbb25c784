#include "threadkit/activeobject.h"

#include <exception>

#include "kit/exceptions.h"
#include "tracelog/trace.h"

CvActiveObject::~CvActiveObject() {
    shutdownConditional();
}

void CvActiveObject::startup() {
    if (_started) return;
    _started = true;
    _thread = RWThreadFunction::make([this] {
        try {
            run();
        } catch (const RWCancellation&) {
            throw;
        } catch (const RWxmsg& e) {
            // The failure stays with the thread (failure()); the line tells the host's log.
            CvTraceStatic::output("CvActiveObject::run()", e.why());
            throw;
        }
    });
    _thread.start();
}

void CvActiveObject::shutdown() {
    if (!_started || _stopped) return;
    _stopped = true;
    // Without a time limit the request would not wait: wait until the thread has ended.
    while (_thread.requestCancellation(1000) != RW_THR_COMPLETED) {
    }
    _thread.join();
}

void CvActiveObject::shutdownConditional() {
    if (_started && !_stopped) shutdown();
}

bool CvActiveObject::isRunning() const {
    if (!_started || _stopped) return false;
    RWThread copy = _thread;
    return !copy.join(0);
}

bool CvActiveObject::join(unsigned long millis) {
    if (!_started) return true;
    return _thread.join(millis);
}

RWEString CvActiveObject::failure() const {
    if (!_started) return RWEString();
    try {
        _thread.raise();
    } catch (const RWCancellation&) {
        return RWEString();
    } catch (const RWxmsg& e) {
        return RWEString(e.why());
    } catch (const std::exception& e) {
        return RWEString(e.what());
    } catch (...) {
        return RWEString("unknown failure");
    }
    return RWEString();
}

void CvActiveObject::serviceCancellation() {
    rwServiceCancellation();
}
