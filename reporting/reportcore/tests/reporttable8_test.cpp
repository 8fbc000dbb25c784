// Report tables with CV_MAX_TASK_THREADS=8 under load: repeated collations equal to the
// single-thread table, and a task that throws an exception other than CvException while
// another is held back: wait returns only after the held task ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "collationtest.h"
#include "perftable/collationdriver.h"

using namespace collationtest;

namespace {

TEST(ReportTable8, EightTasksGiveTheSingleThreadTable) {
    ASSERT_EQ(PerformCollationDriver::taskCount(), 8);
    CvExpReportFunctionTable functions;
    tvtest::SinkCapture log;
    reportgw::RecordingAccess access;
    reportgw::Gateway net(reportgw::cells(10000));
    const Texts expected = singleThread(net);
    ASSERT_EQ(expected.size(), 10000u);
    for (int run = 0; run < 20; ++run) {
        Definition def(net, log, access);
        tvtest::CaptureStderr quiet;
        def.buildTable(nullptr);
        ASSERT_EQ(rows(*def.tableHandle()->table()), expected) << run;
        EXPECT_EQ(def.contexts, 8);
    }
}

// Throws std::runtime_error on instance 1 (first chunk) once instance 1251 (second chunk)
// is held; that one is held until the thrower has gone on for a while.
class ThrowWhileHeld : public PerformRowValidator {
  public:
    int isValid(PerformTableDef&, PerformTableRow& row, Filterable*) override {
        const std::string key = row.keyValue(0).data();
        if (key == "1251") {
            {
                std::unique_lock<std::mutex> lock(_mutex);
                _held = true;
                _changed.notify_all();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            heldEnded = true;
        } else if (key == "1") {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait(lock, [this] { return _held; });
            throw std::runtime_error("not a report failure");
        }
        return 1;
    }
    std::atomic<bool> heldEnded{false};

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _held = false;
};

TEST(ReportTable8, AForeignExceptionWaitsForTheOtherTasks) {
    CvExpReportFunctionTable functions;
    tvtest::SinkCapture log;
    reportgw::RecordingAccess access;
    reportgw::Gateway net(reportgw::cells(10000));
    ThrowWhileHeld validator;
    {
        Definition def(net, log, access, nullptr, &validator);
        tvtest::CaptureStderr quiet;
        try {
            def.buildTable(nullptr);
            FAIL() << "no error";
        } catch (const CvException& e) {
            EXPECT_STREQ(e.what(), "not a report failure");
        }
        EXPECT_TRUE(validator.heldEnded);
        EXPECT_EQ(rows(*def.tableHandle()->table()).size(), 10000u - 1250u);
    }
    EXPECT_EQ(log.count("ReportPerformTableDef::wait - exception caught: not a report failure\n"),
              1u);
}

}  // namespace
