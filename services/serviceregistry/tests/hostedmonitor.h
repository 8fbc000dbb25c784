// A service monitor hosted by the test process on a free loopback port.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "serviceregistry/monitor.h"
#include "testing/program.h"

struct HostedMonitor {
    CvServiceMonitor monitor{"0"};
    int port = -1;

    HostedMonitor() {
        monitor.startup();
        EXPECT_TRUE(tvtest::eventually([&] { return monitor.boundPort() > 0; }));
        port = monitor.boundPort();
    }
    std::string address() const { return std::to_string(port) + "@127.0.0.1"; }
    std::string portText() const { return std::to_string(port); }
};
