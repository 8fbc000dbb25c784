// Alarm report results: the packages taken out of a report's gateway, a failed run, the
// hand-over to every task of the report definition, and who deletes the definition, the
// packages and the exception (the last handle; the sanitizer reports a leak or a double
// free).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/reportresult.h"
#include "alarmsupport.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "testing/thrown.h"

namespace {

int deletedDefinitions = 0;

struct CountedReportDef : alarmtest::TestReportDef {
    using TestReportDef::TestReportDef;
    ~CountedReportDef() override { ++deletedDefinitions; }
};

GetDate someTime() { return GetDate(RWTime(RWDate(2, 1, 2024), 10, 30, 0, RWZone::utc())); }

// A job with one task whose definition has one leaf; the log file goes with the fixture.
class Results : public ::testing::Test {
  protected:
    void SetUp() override {
        job = new CvSaJob(20, someTime());
        task = new CvSaTask(job, 3, 3);
        job->addTask(task);
        task->alarmDef(alarmtest::definition({}, {{17, "Calls", 3}}));
        deletedDefinitions = 0;
    }
    void TearDown() override {
        const std::string log = task ? task->logFileName().data() : "";
        delete job;
        if (!log.empty()) std::filesystem::remove(log);
    }
    CvSaJob* job = nullptr;
    CvSaTask* task = nullptr;
};

}  // namespace

TEST_F(Results, ATaskOfTwoReportDefinitionsWaitsForBoth) {
    auto* value = new CountedReportDef(task);
    auto* historical = new CountedReportDef(task, true);
    value->addTask(task);
    historical->addTask(task);
    EXPECT_EQ(task->anyReportsPending(), 2);
    CvGateway gateway;
    CvSaReportResult first(new CvSaReportResultBody(value, &gateway));
    first.setTaskResults();
    EXPECT_EQ(task->anyReportsPending(), 1);
    CvSaReportResult second(new CvSaReportResultBody(historical, new CvException("no data")));
    second.setTaskResults();
    EXPECT_EQ(task->anyReportsPending(), 0);
    EXPECT_EQ(task->errorRunningReport(), 1);
    // The task holds both results; the definitions live as long as their results.
    first = CvSaReportResult();
    second = CvSaReportResult();
    EXPECT_EQ(deletedDefinitions, 0);
    task->setValueReportResult(CvSaReportResult());
    EXPECT_EQ(deletedDefinitions, 1);
    task->setHistoricalReportResult(CvSaReportResult());
    EXPECT_EQ(deletedDefinitions, 2);
}

TEST_F(Results, TheGatewaysPackagesInItsOrderAndTheGatewayLeftEmpty) {
    CvGateway gateway;
    gateway.addPackage("Instance");
    gateway.addPackage("Current");
    gateway.addPackage("Historical");
    RWOrdered before;
    ASSERT_EQ(gateway.getPackages(before), 3);
    CvPackage* a = static_cast<CvPackage*>(before.at(0));
    CvPackage* b = static_cast<CvPackage*>(before.at(1));
    CvPackage* c = static_cast<CvPackage*>(before.at(2));
    CvSaReportResult result(new CvSaReportResultBody(new CountedReportDef(task), &gateway));
    EXPECT_EQ(gateway.nPackages(), 0);
    RWCollectableString already("x");
    RWOrdered out;
    out.insert(&already);
    result.getPackages(out);
    ASSERT_EQ(out.entries(), 4u);
    EXPECT_EQ(out.at(1), a);
    EXPECT_EQ(out.at(2), b);
    EXPECT_EQ(out.at(3), c);
    EXPECT_EQ(result.exception(), nullptr);
    // The packages no longer refer to the gateway, which may go first.
    EXPECT_EQ(a->packageManager(), nullptr);
}

TEST_F(Results, AFailedRunHoldsItsExceptionAndNoPackages) {
    CvSaReportResult result(new CvSaReportResultBody(new CountedReportDef(task), new CvException("run failed")));
    ASSERT_NE(result.exception(), nullptr);
    EXPECT_EQ(RWEString(result.exception()->why()), RWEString("run failed"));
    RWOrdered out;
    result.getPackages(out);
    EXPECT_EQ(out.entries(), 0u);
}

TEST_F(Results, TheLastHandleDeletesTheDefinition) {
    auto* def = new CountedReportDef(task);
    CvGateway gateway;
    gateway.addPackage("Current");
    auto* first = new CvSaReportResult(new CvSaReportResultBody(def, &gateway));
    CvSaReportResult copy(*first);
    EXPECT_EQ(copy.getReportDef(), def);
    delete first;
    EXPECT_EQ(deletedDefinitions, 0);
    EXPECT_EQ(copy.getReportDef(), def);
    copy = CvSaReportResult();
    EXPECT_EQ(deletedDefinitions, 1);
}

TEST_F(Results, AnEmptyHandle) {
    CvSaReportResult empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.getBody(), nullptr);
    RWCollectableString already("x");
    RWOrdered out;
    out.insert(&already);
    empty.getPackages(out);
    EXPECT_EQ(out.entries(), 1u);
    EXPECT_FALSE(tvtest::messageOf([&] { empty.getReportDef(); }).empty());
    EXPECT_FALSE(tvtest::messageOf([&] { empty.setTaskResults(); }).empty());
}
