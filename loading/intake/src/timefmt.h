// Time texts of the commander: the kit's clock (which tests replace) in the kit's local zone.
#pragma once

#include <ctime>
#include <string>

namespace intake {

std::string formatTime(const std::tm& tm, const char* format);
// The kit clock's current local time in `format`.
std::string localTimeText(const char* format);

}  // namespace intake
