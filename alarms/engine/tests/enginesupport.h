// Helpers of the engine's tests: statements on the test database and the engine's
// command socket on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kit/db.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/socket.h"

namespace enginetest {

inline void exec(const std::string& sql) {
    RWDBConnection conn = tvtest::TestDatabase::instance().open().connection();
    RWDBResult r = conn.executeSql(sql.c_str());
    ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
}

inline bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Waits until the engine's command socket takes connections.
inline bool awaitListening(int port, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (accepts(port)) return true;
        tvtest::sleepMillis(100);
    }
    return false;
}

}  // namespace enginetest
