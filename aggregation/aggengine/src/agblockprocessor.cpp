#include "aggengine/agblockprocessor.h"

#include <cstdlib>
#include <exception>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggcore/agpackage.h"
#include "aggcore/agserverpool.h"
#include "agonexit.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kit/thread.h"
#include "tracelog/trace.h"

namespace {

const bool processorTrace = std::getenv("CV_AG_BLOCKPROCESSOR_TRACE") != nullptr;

const char* const runLabel = "CvAgBlockProcessor::runAggregation()";


}  // namespace

CvAgBlockProcessorResult::CvAgBlockProcessorResult(CvAgTask* task, CvAgColDef* column,
                                                   CvAgBlockResult result)
    : task_(task), result_(result), column_(column) {}

CvAgBlockProcessorResult::~CvAgBlockProcessorResult() = default;

void CvAgBlockProcessorResult::finishedBlock() {
    task_->finishedBlock(result_);
}

CvAgBlockProcessor::CvAgBlockProcessor(CvAgServerPool& pool) : pool_(pool) {
    CvTraceStatic::output("CvAgBlockProcessor::CvAgBlockProcessor()", "");
}

CvAgBlockProcessor::~CvAgBlockProcessor() {
    CvTraceStatic::output("CvAgBlockProcessor::~CvAgBlockProcessor()", "Shut down");
}

void CvAgBlockProcessor::startup() {
    CvTraceStatic::output("CvAgBlockProcessor::startup()", "");
}

void CvAgBlockProcessor::shutdown(int timeout) {
    CvTraceStatic::output("CvAgBlockProcessor::shutdown()", "");
    pool_.waitForAggregation(timeout);
}

RWTIOUResult<CvAgBlockProcessorResult*> CvAgBlockProcessor::processBlock(CvAgTask* task,
                                                                         CvAgColDef* column,
                                                                         CvAgBlockResult result) {
    if (processorTrace)
        cvAgTraceAndLog(task, "CvAgBlockProcessor::processBlock()",
                    "Enqueuing result for Task " + RWEString(task->taskId()) + ", Block " +
                        RWEString(result.isValid() && result.getBlockDef()
                                      ? result.getBlockDef()->blockId()
                                      : 0) +
                        ", Column " + column->name());
    auto runnable = RWTRunnableIOUFunction<CvAgBlockProcessorResult*>::make(
        [this, task, column, result] { return runAggregation(task, column, result); });
    pool_.enqueueAggregation(runnable, column);
    return runnable.result();
}

CvAgBlockProcessorResult* CvAgBlockProcessor::runAggregation(CvAgTask* task, CvAgColDef* column,
                                                             CvAgBlockResult result) {
    pool_.startedAggregation(column);
    CvAgOnExit finished([this, column] { pool_.finishedAggregation(column); });
    if (task->exception()) return new CvAgBlockProcessorResult(task, column, result);

    CvAgDef* def = task->aggrDef();
    const RWEString taskBlockColumn =
        RWEString(task->taskId()) + "/B:" +
        RWEString(result.isValid() && result.getBlockDef() ? result.getBlockDef()->blockId() : 0) +
        "/C:" + column->name();
    if (processorTrace)
        cvAgTraceAndLog(task, runLabel,
                    "Starting aggr for T:" + taskBlockColumn + "  Filename = " + def->fileName());
    int objects = 0;
    auto failed = [&](CvException& e) {
        e.context("While aggregating data for T: " + taskBlockColumn + "\nFilename = " +
                  def->fileName());
        cvAgTraceAndLog(task, runLabel, e.asString());
        if (result.isValid()) result.setException(e);
        // The task fails as a whole: its other units skip their work and nothing of it is
        // written (the first failure recorded wins).
        task->exception(e);
    };
    try {
        CvGatewayHandle input = result.getGateway();
        CvPackage* source = input.isValid() ? input.findPackage(def->entity()) : nullptr;
        if (!source)
            throw CvException("Unable to find source Entity " + def->entity() + " Task " +
                              RWEString(task->taskId()) + ", column " + column->name());
        CvGatewayHandle output = task->resultGateway();
        auto* destination = dynamic_cast<CvAgPackage*>(
            output.isValid() ? output.findPackage(def->outEntity()) : nullptr);
        if (!destination)
            throw CvException("Unable to find destination Entity " + def->outEntity() +
                              " Task " + RWEString(task->taskId()) + ", column " +
                              column->name());
        objects = source->nFilterables();
        column->aggregate(source, destination, result);
    } catch (const RWCancellation&) {
        throw;
    } catch (CvException& e) {
        failed(e);
    } catch (const RWxmsg& e) {
        CvException c(e);
        failed(c);
    } catch (const std::exception& e) {
        // Outside the kit's family (an allocation failure, a library error): the same.
        CvException c(e.what());
        failed(c);
    }
    if (processorTrace)
        cvAgTraceAndLog(task, runLabel,
                    "Finished aggr for T:" + taskBlockColumn + " (" + RWEString(objects) +
                        " objects)");
    return new CvAgBlockProcessorResult(task, column, result);
}
