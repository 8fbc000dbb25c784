// QueueListener: the receiver of the messages a queue agent takes from the database.
#pragma once

#include "taskagent/queuemessage.h"

class QueueAgent;

class QueueListener {
  public:
    virtual ~QueueListener() = default;
    // One message; `agent` tells which agent it comes from. Exceptions pass to the agent's
    // caller.
    virtual void message(QueueMessage message, QueueAgent* agent) = 0;
};
