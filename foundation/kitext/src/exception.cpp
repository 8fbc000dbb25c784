#include "kitext/exception.h"

#include "tracelog/trace.h"

namespace {
CvEnvironment exceptionTrace("CV_EXCEPTION_TRACE");

void endLine(RWEString& s) {
    if (s.isNull() || s.str().back() != '\n') s += '\n';
}
}  // namespace

CvException::CvException(const RWCString& message) : RWTHRxmsg(message.str()) {
    traceConstruction();
}
CvException::CvException(const char* message) : RWTHRxmsg(message) {
    traceConstruction();
}
CvException::CvException(const RWxmsg& kitError)
    : RWTHRxmsg(kitError.message()), _originator("RogueWave") {
    traceConstruction();
}
CvException::~CvException() = default;
CvUsageException::~CvUsageException() = default;

void CvException::traceConstruction() const {
    if (exceptionTrace) CvTraceStatic::output("CvException::CvException()", why());
}

void CvException::raise() const {
    throw CvException(*this);
}
RWTHRxmsg* CvException::clone() const {
    return new CvException(*this);
}

void CvException::context(const RWEString& line) {
    _context += line;
    endLine(_context);
}

RWEString CvException::asString() const {
    RWEString out;
    out += "Exception : ";
    out.append(message().data(), message().size());
    endLine(out);
    const struct {
        const char* label;
        const RWEString& text;
    } fields[] = {
        {"Originator: ", _originator},    {"Code      : ", _code},
        {"Vendor    : ", _vendorMessage}, {"Trace     : ", _traceMessage},
        {"Context   : ", _context},
    };
    for (const auto& f : fields) {
        if (f.text.isNull()) continue;
        out += f.label;
        out += f.text;
        endLine(out);
    }
    return out;
}
