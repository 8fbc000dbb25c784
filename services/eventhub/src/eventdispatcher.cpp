#include "eventhub/eventdispatcher.h"

#include <time.h>

#include <vector>

EventServerDispatcher::EventServerDispatcher(int napMillis) : _napMillis(napMillis) {}

EventServerDispatcher::~EventServerDispatcher() = default;

namespace {

void nap(int millis) {
    if (millis <= 0) return;
    timespec t{millis / 1000, static_cast<long>(millis % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

}  // namespace

int EventServerDispatcher::dispatch(int timeoutMillis) {
    const time_t start = time(nullptr);
    for (;;) {
        int served = 0;
        // A device may unregister itself (or another) while it reads: walk a copy and skip
        // the devices that are gone meanwhile.
        std::vector<Dispatchable*> devices;
        devices.reserve(static_cast<size_t>(list.count()));
        for (Olink* l = list.head(); l; l = Olist::liveAfter(l))
            if (auto* de = static_cast<Dispee*>(l->item)) devices.push_back(de->dispatchable);
        for (Dispatchable* d : devices) {
            if (!dispee(d)) continue;
            if (d->select(0) > 0) {
                d->readable();
                ++served;
            }
        }
        if (served == 0) nap(_napMillis);
        if (served > 0 || time(nullptr) - start >= timeoutMillis / 1000) return served;
    }
}
