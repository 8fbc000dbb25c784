// KPI value texts of the external alarm path: the legality check never fails on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "alarmdelivery/extkpitable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool plain = CvSaExtKpiTable::isLegalValue(text.c_str(), false);
    const bool leZero = CvSaExtKpiTable::isLegalValue(text.c_str(), true);
    if (plain && !leZero) __builtin_trap();
    return 0;
}
