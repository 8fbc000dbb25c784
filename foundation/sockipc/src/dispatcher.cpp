#include "sockipc/dispatcher.h"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "sockutil.h"
#include "sysutil/reapedchildren.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment traceDispatchable("CV_TRACE_DISPATCHABLE");
CvEnvironment traceDispatcher("CV_DISPATCHER_TRACE");
CvEnvironment traceSelector("CV_SELECTOR_TRACE");

std::string addressText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

}  // namespace

// ---- Dispatchable ----

Dispatchable::Dispatchable(Dispatcher* dispatcher) : _dispatcher(dispatcher) {}

Dispatchable::~Dispatchable() {
    unregister();
}

void Dispatchable::readable() {}

void Dispatchable::handler(char*) {}

bool Dispatchable::gather() {
    return true;
}

int64_t Dispatchable::dueIn() const {
    return -1;
}

void Dispatchable::enregister() {
    if (_dispatcher && fd() >= 0) _dispatcher->enregister(this);
}

void Dispatchable::unregister() {
    if (!_dispatcher) return;
    if (traceDispatchable)
        cvWriteLine(std::cerr, "Dispatchable::unregister(" + addressText(this) + ")");
    _dispatcher->unregister(this);
}

void Dispatchable::selected() {
    const bool traced = traceDispatchable;
    if (traced) cvWriteLine(std::cerr, "Dispatchable::selected()");
    if (select(0) == 0) {
        cvWriteLine(std::cerr,
                    "Error: Dispatchable::select failed after Dispatcher::select! Unregistering.");
        unregister();
        return;
    }
    if (traced) cvWriteLine(std::cerr, "...calling Dispatchable::readable()");
    readable();
}

DispatcherClient::~DispatcherClient() = default;

// ---- Dispatcher ----

Dispatcher::Dispatcher(DispatcherClient* client) : _client(client) {}

Dispatcher::~Dispatcher() {
    std::vector<Dispee*> records;
    for (Olink* l = list.head(); l; l = Olist::liveAfter(l))
        records.push_back(static_cast<Dispee*>(l->item));
    for (Dispee* de : records) {
        Dispatchable* d = de->dispatchable;
        Dispatcher::unregister(d);
        // It outlives this dispatcher: its later unregister must not reach it.
        if (d && !dispee(d)) d->_dispatcher = nullptr;
    }
    list.removeall(1);
}

int Dispatcher::dispatch(int) {
    return 0;
}

void Dispatcher::enregister(Dispatchable* d) {
    enregister(d, d ? d->fd() : -1);
}

void Dispatcher::enregister(Dispatchable* d, int fd) {
    if (traceDispatcher) cvWriteLine(std::cerr, "Dispatcher::remove() " + std::to_string(fd));
    list.append(new Dispee{d, fd});
}

void Dispatcher::unregister(Dispatchable* d) {
    Dispee* de = dispee(d);
    if (!de) return;
    list.remove(de);
    // The descriptor recorded at registration: the object may be half destroyed here.
    if (traceDispatcher) cvWriteLine(std::cerr, "Dispatcher::remove() " + std::to_string(de->fd));
    delete de;
}

void Dispatcher::change(Dispatchable*, int, int) {}

void Dispatcher::throwaway(Dispatchable* d) {
    if (d) d->unregister();
}

Dispee* Dispatcher::dispee(Dispatchable* d) {
    for (Olink* l = list.head(); l; l = Olist::liveAfter(l)) {
        auto* de = static_cast<Dispee*>(l->item);
        if (de && de->dispatchable == d) return de;
    }
    return nullptr;
}

// ---- Selector ----

Selector::Selector(DispatcherClient* client) : Dispatcher(client) {}
Selector::~Selector() = default;

void Selector::preselect() {}
void Selector::postselect() {}

int Selector::dispatch(int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    // The poll set is built once, before the wait; each descriptor once. An object with a
    // partial frame shortens the wait to its frame's time-out.
    std::vector<pollfd> polled;
    int wait = milliseconds;
    for (Olink* l = list.head(); l; l = Olist::liveAfter(l)) {
        const auto* de = static_cast<Dispee*>(l->item);
        if (!de || de->fd < 0) continue;
        if (std::none_of(polled.begin(), polled.end(),
                         [&](const pollfd& p) { return p.fd == de->fd; }))
            polled.push_back(pollfd{de->fd, POLLIN, 0});
        const int64_t due = de->dispatchable ? de->dispatchable->dueIn() : -1;
        if (due >= 0 && due < wait) wait = static_cast<int>(due);
    }
    const bool traced = traceSelector;
    if (traced) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%gs", wait / 1000 + (wait % 1000) * 1000 / 1000000.0);
        cvWriteLine(std::cout, std::string("Selector::dispatch() sleeping for: ") + buf);
    }
    preselect();
    int count = ::poll(polled.data(), polled.size(), wait);
    postselect();
    if (count < 0) count = -1;
    if (count > 0 && traced)
        cvWriteLine(std::cout, "Selector::dispatch() wokeup " + std::to_string(count));

    std::vector<int> ready;
    if (count > 0)
        for (const pollfd& p : polled)
            if (p.revents) ready.push_back(p.fd);
    std::sort(ready.begin(), ready.end());

    if (count > 0 && client()) client()->preDispatch(*this);
    {
        // Removals during the walk are deferred by the list until the walk ends.
        Olist_iterator walk(&list);
        while (auto* de = static_cast<Dispee*>(walk())) {
            Dispatchable* d = de->dispatchable;
            if (de->fd < 0 || !d) continue;
            if (!std::binary_search(ready.begin(), ready.end(), de->fd) && d->dueIn() != 0)
                continue;
            // A partial frame is kept by the object until the rest arrives.
            if (d->gather()) {
                if (traced)
                    cvWriteLine(std::cout,
                                "Selector::dispatch() reading " + std::to_string(d->fd()));
                d->readable();
            }
            if (!d->ok()) throwaway(d);
        }
    }
    if (count > 0 && client()) client()->postDispatch(*this);
    dowait();
    return count;
}

void Selector::dowait() {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        // Owners of the child learn its end from the table (StdioForker).
        ReapedChildren::record(pid, status);
        terminated(pid, status);
    }
}

void Selector::terminated(int pid, int) {
    cvWriteLine(std::cout, "Terminated: " + std::to_string(pid));
}
