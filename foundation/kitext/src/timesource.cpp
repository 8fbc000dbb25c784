#include "kitext/timesource.h"

namespace kitext {

namespace {

class Steady final : public TimeSource {
  public:
    Instant now() const override { return SteadyClock::now(); }
};

}  // namespace

const TimeSource& steadyTime() {
    static const Steady steady;
    return steady;
}

}  // namespace kitext
