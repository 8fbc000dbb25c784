// The time-trace switch of the report base, with TIME_TRACE set to the empty text in this
// program's environment before the library loaded: present counts, whatever the value.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cfgauditbase/harnexconfigreport.h"

TEST(TimeTraceSwitch, AnEmptyValueTurnsItOn) {
    const char* value = std::getenv("TIME_TRACE");
    ASSERT_NE(value, nullptr) << "run this program with TIME_TRACE set empty";
    EXPECT_STREQ(value, "");
    EXPECT_TRUE(HarnexConfigReport::timeTrace());
}
