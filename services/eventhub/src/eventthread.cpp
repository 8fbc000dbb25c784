#include "eventthread.h"

namespace eventhub {

namespace {
// Every execution state but initial and starting: the thread is running or past it.
constexpr unsigned kRunningOrLater = 0xFFFC;
}  // namespace

void startAndWait(RWThread& thread) {
    RWRunnableTrap trap = RWRunnableTrap::make();
    trap.setTrap(thread, kRunningOrLater);
    thread.start();
    trap.getNext();
}

}  // namespace eventhub
