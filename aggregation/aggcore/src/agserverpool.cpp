#include "aggcore/agserverpool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "aggcore/agblock.h"
#include "aggcore/agdef.h"
#include "kit/thread.h"
#include "tracelog/trace.h"

namespace {

const bool schedulerTrace = std::getenv("CV_AG_SCHEDULER_TRACE") != nullptr;

constexpr auto kWaitSlice = std::chrono::milliseconds(500);

void trace(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

RWEString blockText(CvAgBlockDef* block) {
    return RWEString::format("BlockId=%i", block ? block->blockId() : 0);
}

RWEString columnText(CvAgColDef* column) {
    return column ? column->name() : RWEString();
}

}  // namespace

// ---- work details

void CvAgServerPool::WorkDetail::workReceived(const RWRunnable& runnable, const void* item) {
    queue_.push_back(runnable);
    items_.push_back(item);
}

void CvAgServerPool::WorkDetail::finishedProcessing(const void* item) {
    auto it = active_.find(item);
    if (it != active_.end()) active_.erase(it);
}

RWRunnable CvAgServerPool::WorkDetail::getWork(int exclusive) {
    size_t at = 0;
    if (exclusive) {
        while (at < items_.size() && active_.count(items_[at]) != 0) ++at;
    }
    if (at >= queue_.size()) return RWRunnable();
    RWRunnable out = queue_[at];
    const void* item = items_[at];
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(at));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
    active_.insert(item);
    return out;
}

// ---- the pool

CvAgServerPool::CvAgServerPool(int poolSize, int maxLoaders, double maxLoad)
    : maxLoad_(maxLoad), poolSize_(poolSize < 1 ? 1 : poolSize), maxLoaders_(maxLoaders) {}

CvAgServerPool::~CvAgServerPool() = default;

void CvAgServerPool::startup() {
    trace("CvAgServerPool::startup()", "Poolsize = " + RWEString(poolSize_) +
                                           ", MaxLoaders = " + RWEString(maxLoaders_) +
                                           ", MaxLoad = " + RWEString(maxLoad_));
    CvRequestServerPool made =
        CvRequestServerPool::make(poolSize_, [this] { return getNextRunnable(); });
    requestServerPool_ = made;
    requestServerPool_.start();
}

void CvAgServerPool::shutdown() {
    trace("CvAgServerPool::shutdown()", "Shutting down");
    requestServerPool_.stop();
    requestServerPool_.join(0);
}

int CvAgServerPool::isWorkAvailable() {
    std::lock_guard<std::mutex> lock(monitor_);
    return (dl_.waiting() || ag_.waiting() || pa_.waiting()) ? 1 : 0;
}

RWEString CvAgServerPool::statusMessage() {
    std::lock_guard<std::mutex> lock(monitor_);
    return statusLocked();
}

RWEString CvAgServerPool::statusLocked() const {
    return RWEString::format("(DL<W:%d, A:%d> AG<W:%d, A:%d> PA<W:%d, A:%d>)", dl_.waiting(),
                             dl_.active(), ag_.waiting(), ag_.active(), pa_.waiting(),
                             pa_.active());
}

RWRunnable CvAgServerPool::getNextRunnable() {
    const char* function = "CvAgServerPool::getNextRunnable()";
    std::unique_lock<std::mutex> lock(monitor_);
    // Waits one slice on the condition, then passes the caller's cancellation point with
    // the monitor released.
    auto pause = [&] {
        condition_.wait_for(lock, kWaitSlice);
        lock.unlock();
        rwServiceCancellation();
        lock.lock();
    };
    for (;;) {
        while (!(dl_.waiting() || ag_.waiting() || pa_.waiting())) {
            if (schedulerTrace) trace(function, "Waiting for work..." + statusLocked());
            pause();
        }
        const double load = static_cast<double>(ag_.waiting()) / poolSize_;
        RWRunnable work;
        RWEString kind;
        RWEString reason;
        if (dl_.waiting() > 0 && dl_.active() == 0 && load < maxLoad_) {
            work = dl_.getWork(0);
            kind = "Data Load";
            reason = "Data to load, but no loads running";
        } else if (pa_.waiting() > 0) {
            work = pa_.getWork(0);
            kind = "Post Aggregation";
            reason = "Columns to post aggregate";
        } else if (dl_.waiting() > 0 && dl_.active() < maxLoaders_ && load < maxLoad_) {
            reason = "Active = " + RWEString(dl_.active()) + ", load < maxLoad (" +
                     RWEString(load) + " < " + RWEString(maxLoad_) + ")";
            work = dl_.getWork(0);
            kind = "Data Load";
        } else if (ag_.waiting() > 0) {
            reason = "Waiting = " + RWEString(ag_.waiting());
            work = ag_.getWork(1);
            kind = "Aggregation";
        }
        if (work.isValid()) {
            if (schedulerTrace) trace(function, kind + " => " + reason + " " + statusLocked());
            return work;
        }
        if (schedulerTrace) trace(function, "Can't do anything right now..." + statusLocked());
        pause();
    }
}

void CvAgServerPool::enqueueDataLoad(const RWRunnable& runnable, CvAgBlockDef* block) {
    std::lock_guard<std::mutex> lock(monitor_);
    if (schedulerTrace) trace("CvAgServerPool::enqueueDataLoad()", blockText(block));
    dl_.workReceived(runnable, block);
    condition_.notify_all();
}

void CvAgServerPool::enqueueAggregation(const RWRunnable& runnable, CvAgColDef* column) {
    std::lock_guard<std::mutex> lock(monitor_);
    if (schedulerTrace) trace("CvAgServerPool::enqueueAggregation()", columnText(column));
    ag_.workReceived(runnable, column);
    condition_.notify_all();
}

void CvAgServerPool::enqueuePostAggregation(const RWRunnable& runnable, CvAgColDef* column) {
    std::lock_guard<std::mutex> lock(monitor_);
    if (schedulerTrace) trace("CvAgServerPool::enqueuePostAggregation()", columnText(column));
    pa_.workReceived(runnable, column);
    condition_.notify_all();
}

void CvAgServerPool::startedDataLoad(CvAgBlockDef* block) {
    std::lock_guard<std::mutex> lock(monitor_);
    if (schedulerTrace) trace("CvAgServerPool::startedDataLoad()", blockText(block));
    dl_.startedProcessing(block);
}

void CvAgServerPool::startedAggregation(CvAgColDef* column) {
    std::lock_guard<std::mutex> lock(monitor_);
    if (schedulerTrace) trace("CvAgServerPool::startedAggregation()", columnText(column));
    ag_.startedProcessing(column);
}

void CvAgServerPool::startedPostAggregation(CvAgColDef* column) {
    std::lock_guard<std::mutex> lock(monitor_);
    if (schedulerTrace) trace("CvAgServerPool::startedPostAggregation()", columnText(column));
    pa_.startedProcessing(column);
}

void CvAgServerPool::finishedDataLoad(CvAgBlockDef* block) {
    std::lock_guard<std::mutex> lock(monitor_);
    if (schedulerTrace) trace("CvAgServerPool::finishedDataLoad()", blockText(block));
    dl_.finishedProcessing(block);
    condition_.notify_all();
}

void CvAgServerPool::finishedAggregation(CvAgColDef* column) {
    std::lock_guard<std::mutex> lock(monitor_);
    if (schedulerTrace) trace("CvAgServerPool::finishedAggregation()", columnText(column));
    ag_.finishedProcessing(column);
    condition_.notify_all();
}

void CvAgServerPool::finishedPostAggregation(CvAgColDef* column) {
    std::lock_guard<std::mutex> lock(monitor_);
    if (schedulerTrace) trace("CvAgServerPool::finishedPostAggregation()", columnText(column));
    pa_.finishedProcessing(column);
    condition_.notify_all();
}

void CvAgServerPool::waitFor(WorkDetail& detail, int timeout) {
    std::unique_lock<std::mutex> lock(monitor_);
    while (detail.waiting() > 0) {
        if (timeout > 0) {
            if (condition_.wait_for(lock, std::chrono::milliseconds(timeout)) ==
                std::cv_status::timeout)
                return;
        } else {
            condition_.wait(lock);
        }
    }
}

void CvAgServerPool::waitForDataLoad(int timeout) {
    waitFor(dl_, timeout);
}

void CvAgServerPool::waitForAggregation(int timeout) {
    waitFor(ag_, timeout);
}

void CvAgServerPool::waitForPostAggregation(int timeout) {
    waitFor(pa_, timeout);
}
