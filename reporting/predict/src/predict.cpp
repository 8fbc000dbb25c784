#include <atomic>
#include <bit>
#include <cstdint>

#include "predict/bhbuilder.h"
#include "predict/bhdata.h"
#include "predict/datatrend.h"

const double BHData::nullValue = std::bit_cast<double>(uint64_t{0x7FDFFFFFFFFFFFFF});

namespace {
std::atomic<int> firstWhenEqual{1};
}

BHData::BHData(const RWEString& instanceId_, const RWEString& keyText_, const RWTime& periodStart_,
               const RWTime& hour_, double value_, double nhValue_)
    : instanceId(instanceId_),
      keyText(keyText_),
      periodStart(periodStart_),
      hour(hour_),
      value(value_),
      nhValue(nhValue_) {}

int BHData::useFirstBHWhenEqual() { return firstWhenEqual.load(std::memory_order_relaxed); }

void BHData::useFirstBHWhenEqual(int on) {
    firstWhenEqual.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

DataTrendAccess::~DataTrendAccess() = default;

BHBuilder::~BHBuilder() = default;
