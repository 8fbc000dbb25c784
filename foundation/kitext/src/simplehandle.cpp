#include "kitext/simplehandle.h"

CvSimpleBody::~CvSimpleBody() = default;

int CvSimpleBody::references() const {
    RWMutexLock::LockGuard guard(monitor_);
    return references_;
}

void CvSimpleBody::addReference() {
    RWMutexLock::LockGuard guard(monitor_);
    ++references_;
}

int CvSimpleBody::removeReference() {
    RWMutexLock::LockGuard guard(monitor_);
    return --references_;
}

CvSimpleHandle::CvSimpleHandle(CvSimpleBody* body) : body_(body) {
    if (body_) body_->addReference();
}

CvSimpleHandle::CvSimpleHandle(const CvSimpleHandle& other) : body_(other.body_) {
    if (body_) body_->addReference();
}

CvSimpleHandle::~CvSimpleHandle() {
    release();
}

// The body goes after its lock is released, when no handle holds it any more.
void CvSimpleHandle::release() {
    CvSimpleBody* body = body_;
    body_ = nullptr;
    if (body && body->removeReference() == 0) delete body;
}

CvSimpleHandle& CvSimpleHandle::operator=(const CvSimpleHandle& other) {
    if (this == &other || body_ == other.body_) return *this;
    CvSimpleBody* next = other.body_;
    if (next) next->addReference();  // before the release, which may destroy `other`
    release();
    body_ = next;
    return *this;
}
