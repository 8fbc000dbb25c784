// A report engine configured in a process whose dictionary manager never built its
// dictionaries (a program of its own: the manager is the process's one).
#include <gtest/gtest.h>

#include <string>

#include "configurefixture.h"
#include "testing/thrown.h"

namespace {
using NoDictionary = configtest::ConfigureDb;
}  // namespace

TEST_F(NoDictionary, TheConfigurationFails) {
    ASSERT_EQ(DDManager::instance()->configured(), 0);
    auto def = source("12");
    auto e = engine("12");
    EXPECT_EQ(tvtest::messageOf([&] { e->configureReportDef(configtest::dataset(*def).c_str()); }),
              "Data Dictionary is not configured.");
    EXPECT_NE(log.traces.str().find("|Data Dictionary is not configured."), std::string::npos) << log.traces.str();
    // The definition read before the failure stays with the engine.
    ASSERT_NE(e->_reportDef, nullptr);
    EXPECT_EQ(e->_reportDef->reportName(), "R12");
    EXPECT_EQ(e->_contextResolver, nullptr);
}
