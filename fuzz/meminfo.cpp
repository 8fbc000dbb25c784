// The memory figures' text: any bytes give a free percentage from 0 to 100 or -1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "threadkit/systeminfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const double pct = SystemInfo::freePercentOf(std::string(reinterpret_cast<const char*>(data), size));
    if (!(pct == -1.0 || (pct >= 0.0 && pct <= 100.0))) std::abort();
    return 0;
}
