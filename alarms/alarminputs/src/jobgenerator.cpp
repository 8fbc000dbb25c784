#include "alarminputs/jobgenerator.h"

#include <cstdlib>
#include <exception>

#include "alarmcore/alarmtask.h"
#include "kit/collections.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {
const bool generatorTrace = std::getenv("CV_SA_JOBGENERATOR_TRACE") != nullptr;
}  // namespace

CvSaJobGenerator::CvSaJobGenerator() {
    if (generatorTrace) CvTraceStatic::output("CvSaJobGenerator::CvSaJobGenerator()", "");
}

CvSaJobGenerator::~CvSaJobGenerator() {
    if (generatorTrace) CvTraceStatic::output("CvSaJobGenerator::~CvSaJobGenerator()", "Shut down");
    // The thread serves the inputs: it ends before they go.
    shutdown();
    _inputs.clear();
}

void CvSaJobGenerator::addInput(CvSaInput* input) {
    if (!input) return;
    _inputs.emplace_back(input);
    if (generatorTrace)
        CvTraceStatic::output("CvSaJobGenerator::addInput()",
                              ("Num  inputs = " + RWEString(numInputs())).data());
}

void CvSaJobGenerator::dowait() {}

void CvSaJobGenerator::run() {
    if (generatorTrace) CvTraceStatic::output("CvSaJobGenerator::run()", "");
    for (;;) {
        rwServiceCancellation();
        try {
            dispatch(1000);
        } catch (const RWCancellation&) {
            throw;
        } catch (const CvException& e) {
            CvTraceStatic::output("CvSaJobGenerator::run()", e.asString().data());
        } catch (const std::exception& e) {
            CvTraceStatic::output("CvSaJobGenerator::run()", e.what());
        }
        for (auto& input : _inputs) input->dispatched();
    }
}

void CvSaJobGenerator::processJob(CvSaJob* job) {
    if (!job) return;
    job->sendFileDir();
    job->sendStatusMsg("Job Starting", 1, 0);
    RWOrdered tasks;
    job->getTasks(tasks);
    for (size_t i = 0; i < tasks.entries(); ++i)
        job->sendStatusMsg("Task Starting", 1, static_cast<CvSaTask*>(tasks.at(i))->taskId());
    enqueueJob(job);
}
