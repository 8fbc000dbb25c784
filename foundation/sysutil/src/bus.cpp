#include "sysutil/bus.h"

#include <algorithm>
#include <iostream>
#include <mutex>

#include "childsupport.h"
#include "tracelog/output.h"

struct Bus::Guard {
    std::recursive_mutex mutex;
};

// ---- BusClient ----

BusClient::~BusClient() = default;

bool BusClient::operator==(const BusClient& other) const {
    return this == &other;
}

// ---- Bus ----

Bus::Bus(const char* name) : _guard(std::make_unique<Guard>()), _name(name ? name : "") {
    _clientList.reserve(64);
}

Bus::~Bus() {
    if (!_clientList.empty())
        cvWriteLine(std::cerr, "Program Error! Bus::~Bus(). _clientList not empty.");
}

void Bus::hopOn(BusClient* client) {
    std::lock_guard<std::recursive_mutex> hold(_guard->mutex);
    _clientList.push_back(client);
}

void Bus::hopOff(BusClient* client) {
    if (!client) return;
    std::lock_guard<std::recursive_mutex> hold(_guard->mutex);
    const auto it = std::find_if(_clientList.begin(), _clientList.end(),
                                 [client](BusClient* c) { return c && *c == *client; });
    if (it != _clientList.end()) _clientList.erase(it);
}

int Bus::isAboard(BusClient* client) const {
    std::lock_guard<std::recursive_mutex> hold(_guard->mutex);
    return std::find(_clientList.begin(), _clientList.end(), client) != _clientList.end() ? 1 : 0;
}

int Bus::clientCount() const {
    std::lock_guard<std::recursive_mutex> hold(_guard->mutex);
    return static_cast<int>(_clientList.size());
}

int Bus::notify(int event, void* data) {
    std::lock_guard<std::recursive_mutex> hold(_guard->mutex);
    // The clients aboard when the call began; one that hopped off meanwhile (from inside
    // a notification) is skipped.
    const std::vector<BusClient*> riders = _clientList;
    for (BusClient* c : riders) {
        if (!c || !isAboard(c)) continue;
        if (const int claimed = c->notification(this, event, data)) return claimed;
    }
    return 0;
}

void Bus::clearClients() {
    std::lock_guard<std::recursive_mutex> hold(_guard->mutex);
    _clientList.clear();
    _clientList.shrink_to_fit();
    _clientList.reserve(64);
}

// ---- child bus ----

int ChildBusClient::notification(Bus* bus, int event, void* data) {
    return childHasDied(bus, event, data ? *static_cast<int*>(data) : 0);
}

ChildBus::ChildBus(const char* name) : Bus(name) {}

ChildBus::~ChildBus() {
    clearClients();
}

int ChildBus::notifyChildDeath(int pid, int status) {
    int copy = status;
    return notify(pid, &copy);
}
