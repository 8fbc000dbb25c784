#include "sysutil/status.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "tracelog/trace.h"

std::ostream* Status::_errorStream = &std::cerr;
Status::ErrorHandler Status::_errorHandler = Status::defaultStatusErrorHandler;

Status::Status(std::ostream* stream) {
    _errorStream = stream;
}

void Status::error(ErrorCode code, const char* text, const char* heading) {
    if (code > _code) _code = code;
    if (text) _text = text;
    if (heading) _heading = heading;
    if (_code != OK && _errorHandler) _errorHandler(*this);
}

void Status::clear() {
    _code = OK;
    _heading = RWCString();
    _text = RWCString();
}

RWCString Status::errorCodeAsString() const {
    switch (_code) {
        case OK:
            return "OK";
        case WARNING:
            return "WARNING";
        case ERROR:
            return "ERROR";
        case FATAL:
            return "FATAL";
    }
    return RWCString();
}

void Status::defaultStatusErrorHandler(const Status& status) {
    std::ostream& os = _errorStream ? *_errorStream : std::cerr;
    const std::string rule(62, '-');
    const RWCString prefix = status.errorCodeAsString() + ": ";
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        os << rule << '\n' << prefix;
        os.flush();
        if (!status.heading().isNull())
            os << status.heading() << '\n' << std::string(prefix.length(), ' ');
        os << status.text() << '\n' << rule << '\n';
        os.flush();
    }
    if (status.code() == FATAL) std::exit(3);
}
