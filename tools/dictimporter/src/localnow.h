// The current local time as the import's trace and log lines write it.
#pragma once

#include <ctime>

#include "kitext/rwestring.h"

namespace dictimport {

// "%Y/%m/%d %H:%M:%S" in local time.
inline RWEString localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
    return text;
}

}  // namespace dictimport
