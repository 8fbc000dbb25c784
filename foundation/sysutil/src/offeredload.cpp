#include "sysutil/offeredload.h"

#include <cfloat>
#include <climits>

EPUsage::~EPUsage() = default;

// The rows around a usage inside the table: `lower` at or below it, `upper` at or above
// it; `exact` when lower stands at the usage itself.
struct OfferedLoad::Bracket {
    const EPUsage* lower;
    const EPUsage* upper;
    bool exact;
};

OfferedLoad::OfferedLoad(int key)
    : RWCollectableInt(key), rows_(64), min_(INT_MAX), max_(INT_MIN), maxPoisson_(DBL_MIN) {}

OfferedLoad::~OfferedLoad() {
    rows_.clearAndDestroy();
}

void OfferedLoad::addUsage(int usage, double erlang, double poisson) {
    if (!findUsage(usage)) rows_.insert(new EPUsage(usage, erlang, poisson));
    if (usage < min_) min_ = usage;
    if (usage > max_) max_ = usage;
    if (poisson > maxPoisson_) maxPoisson_ = poisson;
}

EPUsage* OfferedLoad::findUsage(int usage) const {
    const RWCollectableInt probe(usage);
    return static_cast<EPUsage*>(rows_.find(&probe));
}

OfferedLoad::Bracket OfferedLoad::bracket(int usage, int step) const {
    if (step < 1) step = 1;
    // The step boundary at or below the usage (rounding down for negative usages too).
    long long k = usage / step;
    if (usage % step != 0 && usage < 0) --k;
    k *= step;
    const EPUsage* atK = k >= INT_MIN ? findUsage(static_cast<int>(k)) : nullptr;
    if (atK && k == usage) return {atK, atK, true};
    const long long next = k + step;
    const EPUsage* atNext = next <= INT_MAX ? findUsage(static_cast<int>(next)) : nullptr;
    if (atK && atNext) return {atK, atNext, false};

    // A gap in the table: the nearest existing rows around the usage.
    const RWCollectableInt probe(usage);
    const size_t i = rows_.rank(&probe);  // rows below the usage
    const auto* above = i < rows_.entries() ? static_cast<const EPUsage*>(rows_(i)) : nullptr;
    if (above && above->usage() == usage) return {above, above, true};
    const auto* below = i > 0 ? static_cast<const EPUsage*>(rows_(i - 1)) : above;
    if (!above) above = below;
    return {atK ? atK : below, atNext ? atNext : above, false};
}

DoubleValue OfferedLoad::offeredLoadE(int usage, int step) const {
    if (rows_.entries() == 0 || usage < min_) return DoubleValue(static_cast<double>(usage));
    if (usage > max_) return DoubleValue(findUsage(max_)->erlang());
    const Bracket b = bracket(usage, step);
    const double lo = b.lower->erlang();
    if (b.exact || b.upper->usage() == b.lower->usage()) return DoubleValue(lo);
    const double span = static_cast<double>(b.upper->usage()) - b.lower->usage();
    return DoubleValue(lo + (b.upper->erlang() - lo) * (usage - b.lower->usage()) / span);
}

DoubleValue OfferedLoad::offeredLoadP(int usage, int step) const {
    if (rows_.entries() == 0 || usage < min_) return DoubleValue(static_cast<double>(usage));
    auto orLargest = [this](double p) { return p == -1.0 ? maxPoisson_ : p; };
    if (usage > max_) return DoubleValue(orLargest(findUsage(max_)->poisson()));
    const Bracket b = bracket(usage, step);
    const double lo = b.lower->poisson();
    if (b.exact) return DoubleValue(orLargest(lo));
    if (lo == -1.0) return DoubleValue(maxPoisson_);
    const double hi = b.upper->poisson();
    if (hi == -1.0 || b.upper->usage() == b.lower->usage()) return DoubleValue(lo);
    const double span = static_cast<double>(b.upper->usage()) - b.lower->usage();
    return DoubleValue(lo + (hi - lo) * (usage - b.lower->usage()) / span);
}
