#include "procmgr/pmclock.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<CvPMClock::Source> installed{nullptr};

}  // namespace

double CvPMClock::monotonicSeconds() {
    if (Source s = installed.load()) return s();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CvPMClock::Source CvPMClock::setMonotonicSource(Source source) {
    return installed.exchange(source);
}

void CvPMStopwatch::start() {
    _begun = CvPMClock::monotonicSeconds();
    _running = 1;
}

double CvPMStopwatch::elapsed() const {
    return _running ? CvPMClock::monotonicSeconds() - _begun : 0.0;
}
