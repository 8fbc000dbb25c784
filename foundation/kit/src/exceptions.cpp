#include "kit/exceptions.h"

#include <utility>

RWxmsg::RWxmsg(const char* msg) : msg_(msg ? msg : "") {}
RWxmsg::RWxmsg(std::string msg) : msg_(std::move(msg)) {}
RWxmsg::~RWxmsg() = default;

RWTHRxmsg::~RWTHRxmsg() = default;
void RWTHRxmsg::raise() const {
    throw RWTHRxmsg(*this);
}
RWTHRxmsg* RWTHRxmsg::clone() const {
    return new RWTHRxmsg(*this);
}

RWBoundsErr::~RWBoundsErr() = default;
RWLengthErr::~RWLengthErr() = default;

RWTHRClosedException::RWTHRClosedException() : RWTHRxmsg("Closed") {}
RWTHRClosedException::~RWTHRClosedException() = default;

RWTHRInvalidPointer::RWTHRInvalidPointer() : RWTHRxmsg("Invalid pointer") {}
RWTHRInvalidPointer::~RWTHRInvalidPointer() = default;

RWCancellation::~RWCancellation() = default;
