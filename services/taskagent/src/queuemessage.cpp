#include "taskagent/queuemessage.h"

QueueMessageDetail::~QueueMessageDetail() = default;

QueueMessage::QueueMessage(QueueMessageDetail* detail) : _detail(detail) {
    if (_detail) _detail->addReference();
}

QueueMessage::QueueMessage(const QueueMessage& other) : _detail(other._detail) {
    if (_detail) _detail->addReference();
}

QueueMessage& QueueMessage::operator=(const QueueMessage& other) {
    // Take the new reference first, so that assigning a handle to itself changes nothing.
    QueueMessageDetail* old = _detail;
    _detail = other._detail;
    if (_detail) _detail->addReference();
    release(old);
    return *this;
}

QueueMessage::~QueueMessage() {
    release(_detail);
}

void QueueMessage::release(QueueMessageDetail* detail) {
    if (detail && detail->removeReference() <= 0) delete detail;
}
