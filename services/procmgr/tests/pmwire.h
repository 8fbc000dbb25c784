// The wire of the manager tests: frames written and read back on the far end of a socket
// pair, elements from text, and a manager attached to a client connection over a pair.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"
#include "testing/socket.h"

namespace pmwire {

// The payloads of the whole frames in the bytes; `rest` gets the bytes of a cut frame.
inline std::vector<std::string> frames(const std::string& bytes, std::string* rest = nullptr) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint32_t length;
        std::memcpy(&length, bytes.data() + at + 4, 4);
        length = ntohl(length);
        if (at + 8 + length > bytes.size()) break;
        out.push_back(bytes.substr(at + 8, length));
        at += 8 + length;
    }
    if (rest) *rest = bytes.substr(at);
    return out;
}

// What arrives at the far end within the time.
inline std::string arrivedWithin(int fd, int millis) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, millis) <= 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

inline std::string frame(const std::string& text) {
    const uint32_t n = htonl(static_cast<uint32_t>(text.size()));
    return std::string{'\4', '\0', '\0', '\0'} + std::string(reinterpret_cast<const char*>(&n), 4) + text;
}

inline SmartPtr<CvXMLElement> element(const std::string& text) {
    CvXMLElement* e = CvXMLio::elementFromString(text.c_str());
    EXPECT_NE(e, nullptr) << text;
    return SmartPtr<CvXMLElement>(e);
}

// A client connection of a manager over a socket pair; the manager is detached before
// the connection goes, as the process manager does.
struct Attached {
    Attached(CvManagedProcess& m, CvProcessManager& pm) : manager(m) {
        connection = std::make_unique<CvProcessConnection>(pair.releaseNear(), &pm.dispatcher(), pm);
        connection->setManagedProcess(&manager);
        manager.setConnection(connection.get());
        greeting = pair.received();
    }
    ~Attached() { detach(); }
    // As the loop does for a connection that has gone.
    void detach() {
        if (manager.connection() == connection.get()) manager.setConnection(nullptr);
    }
    std::vector<std::string> answers(int millis = 300) { return frames(arrivedWithin(pair.far, millis)); }
    // Writes the element as a frame from the client and lets the process manager serve it.
    void fromClient(CvProcessManager& pm, const std::string& text) {
        pair.send(frame(text));
        pm.dispatch(500);
    }

    CvManagedProcess& manager;
    tvtest::Pair pair;
    std::unique_ptr<CvProcessConnection> connection;
    std::string greeting;
};

}  // namespace pmwire
