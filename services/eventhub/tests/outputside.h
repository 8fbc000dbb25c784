// A running output side for the tests of the event outputs: the event-group queue, the
// distributor and the output monitor, with groups written at the post-processing stage
// (standing in for the input side) and termination requests counted by the hook.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "eventhub/eventdistributor.h"
#include "eventhub/eventgroup.h"
#include "eventhub/eventoutput.h"
#include "eventhub/eventoutputmonitor.h"
#include "eventhub/eventregistrar.h"
#include "eventhub/eventserverhooks.h"
#include "gwmodel/events.h"
#include "testing/peer.h"

namespace outputtest {

inline std::atomic<int> terminateRequests{0};

// Puts a group back on the queue at each new status, as the input side does, so that
// the distributor destroys it once it is scavenged.
class Resubmitter : public EventGroupChangeSubscriber {
  public:
    explicit Resubmitter(EventGroupQueue& q) : _queue(q) {}
    void eventGroupProcessingDone(EventGroup& g, EventGroup::EventGroupStatus) override { _queue.write(&g); }

  private:
    EventGroupQueue& _queue;
};

struct Settings {
    int heartbeat = 60;
    int ioTimeout = 30;
    std::string service = "0";  // any free port
    std::string pipeDirectory;
    bool readOnly = false;

    Settings& every(int seconds) { heartbeat = seconds; return *this; }
    Settings& io(int seconds) { ioTimeout = seconds; return *this; }
    Settings& on(const std::string& port) { service = port; return *this; }
    Settings& pipes(const std::string& directory) { pipeDirectory = directory; return *this; }
    Settings& readOnlyParams() { readOnly = true; return *this; }
};

class OutputSide {
  public:
    explicit OutputSide(const Settings& s) : _resubmit(queue) {
        terminateRequests = 0;
        EventServerHooks::setTerminateHandler([] { ++terminateRequests; });
        params.setHeartbeat(s.heartbeat);
        params.setIoTimeout(s.ioTimeout);
        params.setOutputPort(s.service.c_str());
        params.setPipeDirectory(s.pipeDirectory.c_str());
        params.setReadOnly(s.readOnly);
        distributor.initialise();
    }
    ~OutputSide() {
        monitor.terminate();
        distributor.terminate();
        EventGroup* g = nullptr;
        queue.open();
        while (queue.tryRead(g)) delete g;
        EventServerHooks::setTerminateHandler(nullptr);
    }

    // A group of events with the given ids at the post-processing stage.
    void post(const std::vector<std::string>& ids) {
        auto* g = new EventGroup(EventGroup::EVENT_GROUP_STATUS_POST_PROCESS);
        for (const std::string& id : ids) g->events().append(CvEvent::buildMessage(id.c_str()));
        g->setChangeSubscriber(&_resubmit);
        queue.write(g);
    }

    // The port the processor listens on.
    int port() {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        if (::getsockname(monitor.getEventOutputProcessor()->listenFd(), reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return -1;
        return ntohs(a.sin_port);
    }

    EventGroupQueue queue;
    EventServerParams params;
    EventDistributor distributor{queue, params, EventRegistrar::getInstance()};
    EventOutputMonitor monitor{queue, params, EventRegistrar::getInstance()};

  private:
    Resubmitter _resubmit;
};

inline std::string clientScript() {
    const char* root = std::getenv("TELVORA_SOURCE_DIR");
    return std::string(root ? root : ".") + "/services/eventhub/tests/eventclient.py";
}

// An event client over loopback running the given actions (eventclient.py).
inline tvtest::PythonPeer client(int port, const std::vector<std::string>& actions) {
    std::vector<std::string> args{std::to_string(port)};
    args.insert(args.end(), actions.begin(), actions.end());
    return tvtest::PythonPeer(clientScript(), args);
}

// The client's lines up to one containing `marker` (included); stops early at "DONE" or
// when nothing came within `seconds`.
inline std::vector<std::string> linesUntil(tvtest::Child& c, const std::string& marker, int seconds = 20) {
    std::vector<std::string> lines;
    for (;;) {
        std::string line = c.readLine(seconds);
        if (line.empty()) return lines;
        lines.push_back(line);
        if (line.find(marker) != std::string::npos || line == "DONE") return lines;
    }
}

inline std::string connectRequest(const std::string& idFilter, const std::string& filter) {
    return "<CONNECT Hostname=\"h\" ProcessId=\"1\" Port=\"svc\" IdFilter=\"" + idFilter + "\" Filter=\"" + filter +
           "\"/>";
}

// The EventOutputId of a "FRAME 1 <CONNECTED .../>" line, or "".
inline std::string outputIdOf(const std::string& line) {
    const std::string key = "EventOutputId=\"";
    const size_t at = line.find(key);
    if (line.rfind("FRAME 1 ", 0) != 0 || line.find("<CONNECTED") == std::string::npos || at == std::string::npos)
        return "";
    const size_t end = line.find('"', at + key.size());
    return line.substr(at + key.size(), end - at - key.size());
}

}  // namespace outputtest
