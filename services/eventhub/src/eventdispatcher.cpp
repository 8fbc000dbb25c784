#include "eventhub/eventdispatcher.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>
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

std::vector<Dispatchable*> EventServerDispatcher::registered() {
    std::vector<Dispatchable*> devices;
    devices.reserve(static_cast<size_t>(list.count()));
    for (Olink* l = list.head(); l; l = Olist::liveAfter(l))
        if (auto* de = static_cast<Dispee*>(l->item)) devices.push_back(de->dispatchable);
    return devices;
}

bool EventServerDispatcher::awaitInput(int millis) {
    if (millis <= 0) return false;
    std::vector<pollfd> fds;
    for (Dispatchable* d : registered())
        if (d->fd() >= 0) fds.push_back({d->fd(), POLLIN, 0});
    if (fds.empty()) {
        nap(millis);
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int r = ::poll(fds.data(), fds.size(), left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR) continue;
            nap(static_cast<int>(left.count()));
            return false;
        }
        // A descriptor closed under its device wakes every poll: wait on without it.
        std::vector<pollfd> open;
        for (const pollfd& p : fds) {
            if (p.revents != 0 && !(p.revents & POLLNVAL)) return true;
            if (!(p.revents & POLLNVAL)) open.push_back({p.fd, POLLIN, 0});
        }
        fds.swap(open);
        if (fds.empty()) {
            nap(static_cast<int>(left.count()));
            return false;
        }
    }
}

int EventServerDispatcher::dispatch(int timeoutMillis) {
    const time_t start = time(nullptr);
    // Set when the wait ended for input that the next pass did not serve (a device whose
    // descriptor is readable but that has nothing to read): the wait after such a pass is
    // a plain nap, so that the thread cannot spin.
    bool woken = false;
    for (;;) {
        int served = 0;
        // A device may unregister itself (or another) while it reads: walk a copy and skip
        // the devices that are gone meanwhile.
        for (Dispatchable* d : registered()) {
            if (!dispee(d)) continue;
            if (d->select(0) > 0) {
                d->readable();
                ++served;
            }
        }
        if (served == 0) {
            // The nap ends as soon as a registered descriptor has input: an idle server
            // answers a request when it comes, not at the end of its nap.
            if (woken) {
                nap(_napMillis);
                woken = false;
            } else {
                woken = awaitInput(_napMillis);
            }
        }
        if (served > 0 || time(nullptr) - start >= timeoutMillis / 1000) return served;
    }
}
