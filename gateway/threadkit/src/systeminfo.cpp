#include "threadkit/systeminfo.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

SystemInfo::SystemInfo(std::string meminfo, int intervalSeconds)
    : _meminfo(std::move(meminfo)), _interval(intervalSeconds < 1 ? 1 : intervalSeconds) {}

SystemInfo::~SystemInfo() { shutdownConditional(); }

void SystemInfo::startup() {
    sample();
    CvActiveObject::startup();
}

double SystemInfo::freePercentOf(const std::string& text) {
    long long total = -1, available = -1, swapTotal = 0, swapFree = 0;
    std::istringstream in(text);
    std::string key;
    long long value = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> value) || value < 0) continue;
        if (key == "MemTotal:") total = value;
        else if (key == "MemAvailable:") available = value;
        else if (key == "SwapTotal:") swapTotal = value;
        else if (key == "SwapFree:") swapFree = value;
    }
    if (total <= 0 || available < 0) return -1.0;
    const double all = static_cast<double>(total) + static_cast<double>(swapTotal);
    double pct = 100.0 * (static_cast<double>(available) + static_cast<double>(swapFree)) / all;
    if (pct < 0.0) pct = 0.0;
    if (pct > 100.0) pct = 100.0;
    return pct;
}

bool SystemInfo::sample() {
    std::ifstream in(_meminfo);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    const double pct = freePercentOf(text.str());
    if (pct < 0.0) return false;
    _freePct.store(pct);
    return true;
}

void SystemInfo::run() {
    for (;;) {
        // Short steps, so that shutdown() is answered quickly.
        for (int i = 0; i < _interval * 10; ++i) {
            serviceCancellation();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        sample();
    }
}
