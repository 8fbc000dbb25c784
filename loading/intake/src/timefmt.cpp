#include "timefmt.h"

#include "kit/time.h"

namespace intake {

std::string formatTime(const std::tm& tm, const char* format) {
    char text[128];
    const size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

std::string localTimeText(const char* format) {
    std::tm local{};
    RWZone::local().toLocal(rwClockMicros() / 1000000, local);
    return formatTime(local, format);
}

}  // namespace intake
