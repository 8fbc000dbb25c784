// The fixture of the day log and alarm store tests: a scratch legacy root with a system
// "sys1" and an alarm display "d1", a zone file, and the library's clock standing at
// `fakeNow` until a test moves it.
#pragma once

#include "legacy/timezone.h"

#include "clock.h"

#include "testing/program.h"
#include "testing/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

inline long fakeNow = 1600000000;
inline long fakeClock() { return fakeNow; }

struct LegacyRoot : ::testing::Test {
    tvtest::ScratchDir root;
    tvtest::EnvVar cvc{"CVC", root.str()};
    tvtest::EnvVar qmv{"QMV", std::nullopt};
    void SetUp() override {
        for (const char* d : {"systems", "systems/sys1", "alarms", "alarms/displays",
                              "alarms/displays/d1"})
            ::mkdir(root.file(d).c_str(), 0755);
        zones("sys1 EST5EDT\nd1 EST5EDT\nCVC GMT\n");
        fakeNow = 1600000000;
        legacy::setClock(fakeClock);
    }
    void TearDown() override {
        legacy::setClock(nullptr);
        bt_drop_list();
    }
    void zones(const std::string& text) {
        root.write("Timezones", text);
        bt_drop_list();
    }
};
