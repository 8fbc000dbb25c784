#include "sysutil/progressvalue.h"

Progress::Progress(double minimum, double maximum)
    : value_(minimum), minimum_(minimum), maximum_(maximum) {}

Progress::~Progress() = default;

void Progress::progress(double value) {
    if (minimum_ <= value && value <= maximum_) value_ = value;
}

void Progress::reset() {
    progress(minimum_);
    aborted_ = 0;
    step_ = noStep;
}

Progress& Progress::operator++() {
    if (step_ != noStep) progress(value_ + step_);
    return *this;
}
