#include "procmgr/vmmonitor.h"

#include <cstdio>

#include "threadkit/systeminfo.h"
#include "tracelog/trace.h"

CvVMSampler::~CvVMSampler() = default;

namespace {

// The host's sampler, on its own thread.
class HostSampler : public CvVMSampler {
  public:
    HostSampler() { _info.startup(); }
    double getFreeMemoryPct() override { return _info.getFreeMemoryPct(); }

  private:
    SystemInfo _info;
};

RWEString formatted(const char* format, double value) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

CvVMMonitor::CvVMMonitor(CvProcessManager& pm, double criticalFreePercent, StopAll stopAll,
                         std::unique_ptr<CvVMSampler> sampler)
    : CvSystemMonitor("vmCheck", pm),
      _critical(criticalFreePercent),
      _stopAll(std::move(stopAll)),
      _sampler(sampler ? std::move(sampler) : std::make_unique<HostSampler>()) {
    const char* function = "CvVMMonitor::CvVMMonitor()";
    // A NaN counts as too low.
    const bool low = !(_critical >= lowestCritical);
    if (low || _critical > highestCritical) {
        CvTraceStatic::output(function,
                              formatted("Error: Invalid value for low vm - %f", _critical).data());
        _critical = low ? lowestCritical : highestCritical;
        CvTraceStatic::output(function, formatted("Info: low vm - %f", _critical).data());
    }
}

CvVMMonitor::~CvVMMonitor() = default;

int CvVMMonitor::check() {
    ++_calls;
    if (_calls % sampleEvery != 0) return 1;
    const double use = 100.0 - _sampler->getFreeMemoryPct();
    if (use > 100.0 - _critical) {
        log(formatted("Virtual memory usage: broke %f%% free critical threshold. Telvora "
                      "shutting down.\n",
                      _critical));
        if (_stopAll) _stopAll();
        return 0;
    }
    if (use > warningUse) {
        log("Virtual memory usage: Warning, exceeding 80% usage threshold. " +
            formatted("%5.1lf%%", use) + "\n");
        return 0;
    }
    if (_calls % reportEvery == 0) log("Virtual memory usage: " + formatted("%5.1lf%%", use) + "\n");
    return 1;
}
