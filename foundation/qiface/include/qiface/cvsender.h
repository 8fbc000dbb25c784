// CvSender: sends one query text to whoever answers it (the data-server connection, the
// process-manager client), so that senders need not know the transport.
#pragma once

#include "kitext/rwestring.h"

class CvSender {
  public:
    virtual ~CvSender();
    // Sends the text; failures are raised as CvException.
    virtual void send(RWEString text) = 0;
};
