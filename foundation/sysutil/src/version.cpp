#include "sysutil/version.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#ifndef TELVORA_BUILD_SYSTEM
#define TELVORA_BUILD_SYSTEM "unknown"
#endif
#ifndef TELVORA_BUILD_HOST
#define TELVORA_BUILD_HOST "unknown"
#endif

namespace {

// The program's build stamp; this file's compile time until a program sets its own.
const char* stampDate = __DATE__;
const char* stampTime = __TIME__;

// A date "Mmm dd yyyy" and a time "hh:mm:ss" as a point in local time.
std::time_t buildTime() {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char month[4] = {};
    struct tm t {};
    if (std::sscanf(stampDate, "%3s %d %d", month, &t.tm_mday, &t.tm_year) != 3) return 0;
    if (std::sscanf(stampTime, "%d:%d:%d", &t.tm_hour, &t.tm_min, &t.tm_sec) != 3) return 0;
    const char* at = std::strstr(months, month);
    t.tm_mon = at ? static_cast<int>(at - months) / 3 : 0;
    t.tm_year -= 1900;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

}  // namespace

void setProgramBuildTime(const char* date, const char* time) {
    if (!date || !time) return;
    stampDate = date;
    stampTime = time;
}

RWCString versionString(RWCString program, RWCString timeFormat) {
    RWCString text = "Corvane ";
    if (program.isNull()) {
        text += " ";
    } else {
        text += program;
        text += " for ";
    }
    text += "Telvora 8.0.7.10.01 (built ";
    text += TELVORA_BUILD_SYSTEM;
    text += ", ";
    text += TELVORA_BUILD_HOST;
    text += " ";
    const std::time_t when = buildTime();
    struct tm local {};
    localtime_r(&when, &local);
    char stamp[128] = {};
    std::strftime(stamp, sizeof stamp, timeFormat.data(), &local);
    text += stamp;
    text += ")";
    return text;
}
