// Starting the event server's own threads.
#pragma once

#include "kit/thread.h"

namespace eventhub {

// Starts the thread and returns once it runs (or has already ended).
void startAndWait(RWThread& thread);

}  // namespace eventhub
