// The report-definition container: who frees the definition and its date-time scope (the
// sanitizer reports a double free or a leak), shared through SmartPtr.
#include <gtest/gtest.h>

#include "alarmcore/reportdefcontainer.h"
#include "kitext/smartptr.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/reportdef.h"
#include "testing/logsink.h"

TEST(ReportDefContainer, WithoutAScopeOnlyTheDefinitionGoes) {
    tvtest::SinkCapture log;
    auto* def = new ReportDef(log, "42");
    CvSaReportDefContainer container(def);
    EXPECT_EQ(container.reportDef(), def);
    EXPECT_EQ(container.dateTimeScope(), nullptr);
}

TEST(ReportDefContainer, TheScopeGoesToTheDefinitionAndIsFreedOnce) {
    tvtest::SinkCapture log;
    auto* def = new ReportDef(log, "42");
    SmartPtr<CvSaReportDefContainer> shared(new CvSaReportDefContainer(def));
    {
        SmartPtr<CvSaReportDefContainer> executor(shared);
        auto* first = new AbsoluteDateTimeScope("first", 24);
        executor->setDateTimeScope(first);
        EXPECT_EQ(def->dateTimeScope(), first);
        EXPECT_EQ(shared->dateTimeScope(), first);
        // A second scope replaces the first, which the definition frees.
        auto* second = new AbsoluteDateTimeScope("second", 24);
        shared->setDateTimeScope(second);
        EXPECT_EQ(def->dateTimeScope(), second);
        EXPECT_EQ(executor->dateTimeScope(), second);
        // Setting the scope it holds again changes nothing.
        shared->setDateTimeScope(second);
        EXPECT_EQ(def->dateTimeScope(), second);
    }
    shared = nullptr;  // the last holder frees definition and scope
}

TEST(ReportDefContainer, AScopeWithoutADefinitionIsTheContainers) {
    CvSaReportDefContainer container(nullptr);
    auto* first = new AbsoluteDateTimeScope("first", 24);
    container.setDateTimeScope(first);
    EXPECT_EQ(container.dateTimeScope(), first);
    container.setDateTimeScope(first);
    container.setDateTimeScope(new AbsoluteDateTimeScope("second", 24));
    EXPECT_NE(container.dateTimeScope(), nullptr);
}
