// Helpers of the definition loader's tests: a column kind with a plain action, the loader's
// input queue, definition files and the task logs the loader writes.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "testing/scratch.h"

namespace agtest {

class NoteAction : public CvAgFilteredActionDef {
  public:
    using CvAgFilteredActionDef::CvAgFilteredActionDef;
    void aggregate(CvPackage*, CvAgPackage*, CvAgColumnMap*, CvAgBlockResult, CvObjectList*,
                   CvExpState*) override {}
};

class NoteColumn : public CvAgColDef {
  public:
    CvAgActionDef* createAction() override { return new NoteAction(this); }
    CvAgColDef* clone() override { return new NoteColumn; }
    CvValue getNullReplacement(RWEString) override { return CvValue(); }
};

// A stage whose queue only holds jobs.
class JobQueue : public CvAgJobProducer {
  protected:
    void run() override {}
};

// The next job of a producer, waiting at most `seconds`; null when none came.
inline CvAgJob* nextJob(CvAgJobProducer& producer, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (CvAgJob* job = producer.dequeueJob(0)) return job;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// A definition of one SUM column `name` with the counter `counter`, read through its action.
inline std::string defFile(const std::string& name, const std::string& counter) {
    return "<AGGR OutputEntity=\"OUT\"><COLUMNS><COLUMN AggregationType=\"SUM\" Name=\"" + name +
           "\"><COUNTER Name=\"" + counter +
           "\" Change=\"1\"><INITAL>0</INITAL></COUNTER>"
           "<ACTION><CHANGE_COUNTER Name=\"" +
           counter + "\"/></ACTION></COLUMN></COLUMNS></AGGR>";
}

}  // namespace agtest
