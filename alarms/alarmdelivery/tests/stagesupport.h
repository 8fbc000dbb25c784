// Shared by the tests of the delivery stages behind the alarm generator: a feeding stage,
// jobs whose status frames go to a socket pair, tasks with alarms built in memory, the
// tasks a stage forwards, and the task logs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/alarmtemplate.h"
#include "alarmcore/taskproducer.h"
#include "deliverysupport.h"
#include "kitext/getdate.h"
#include "testing/socket.h"

namespace stagetest {

// The stage before the one under test: tasks are put into its queue by the test.
class Feed : public CvSaTaskProducer {
  protected:
    void run() override {}
};

// 2000-01-01 00:00:00 UTC as a kit time.
inline GetDate y2k() { return GetDate(RWTime(3124137600UL)); }

inline GetDate localDay(const char* day) {
    return GetDate((std::string(day) + " 00:00:00").c_str(), "%Y/%m/%d %H:%M:%S");
}

// A job whose status frames go to `client` (when given).
inline CvSaJob* job(int id, const GetDate& time, tvtest::Pair* client = nullptr) {
    auto* j = new CvSaJob(id, time);
    if (client) j->remoteClientFD(client->releaseNear());
    return j;
}

// A task of the job with a definition of entity 7 ("Cell") and template 9 (alarm type 2,
// cause 5, summary "High drop rate").
inline CvSaTask* task(CvSaJob* j, int taskId) {
    auto* t = new CvSaTask(j, taskId, taskId);
    j->addTask(t);
    deliverytest::DefSpec spec;
    spec.id = taskId;
    spec.taskId = taskId;
    CvSaDef* def = deliverytest::definition(spec);
    def->entityId = 7;
    def->entityName = "Cell";
    def->alarmTemplate->templateId = 9;
    def->alarmTemplate->alarmTypeId = 2;
    def->alarmTemplate->causeId = 5;
    def->alarmTemplate->summary = "High drop rate";
    t->alarmDef(def);
    return t;
}

struct AlarmSpec {
    int instance = 12;
    int severity = 3;
    std::string text = "x";
    std::string fdn = "A=1";
    std::string name = "cell 1";
};

inline CvSaAlarm* alarm(CvSaTask* t, const AlarmSpec& s = {}, const GetDate& generated = y2k()) {
    auto* a = new CvSaAlarm(t->alarmDef(), s.instance, s.severity, t->job(), generated);
    a->additionalText = s.text.c_str();
    a->fdn = s.fdn.c_str();
    a->instanceName = s.name.c_str();
    t->addAlarm(a);
    return a;
}

// The tasks the stage forwards, in order, waiting at most `millis` for all `n`.
inline std::vector<CvSaTask*> forwarded(CvSaTaskProducer& stage, size_t n, int millis = 20000) {
    std::vector<CvSaTask*> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        if (CvSaTask* t = stage.dequeueTask(0)) {
            out.push_back(t);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return out;
}

// What the job's client received until `text` came (at most `millis`).
inline std::string framesUntil(const tvtest::Pair& client, const std::string& text, int millis = 20000) {
    std::string frames;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (frames.find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
        frames += client.received();
    return frames;
}

inline std::string logOf(const CvSaTask* t) {
    std::ifstream in(t->logFileName().data(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Empties the task-log folder (the test programs run their tests one after the other).
inline void clearLogs() {
    const char* dir = std::getenv("CV_SA_LOG_DIR");
    if (!dir) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(entry.path(), ec);
}

}  // namespace stagetest
