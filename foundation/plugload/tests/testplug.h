// What the test plug-ins' creators make: which plug-in and which creator made it.
#pragma once

struct TestPlugObject {
    int plugin;  // 1: testplug, 2: testpeer
    int creator;
};
