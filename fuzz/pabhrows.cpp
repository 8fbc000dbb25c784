// Stored projected busy-hour rows: the fields after the time stamp (hour and seven weekday
// values) either fail with CvException or fill one hour of the dataset, whose forecast is then
// a number no larger than the largest value read.
#include <cmath>
#include <string>

#include "fuzzinput.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "predict/pabh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    const std::string raw = fuzz::text(data, size);
    PABHDataset dataset{CvTimeAggregation(TimeAggWeek)};
    PABHBuilder builder(&dataset, 7);
    const RWTime week = dataset.weekStart(RWTime(RWDate(4, 3, 2024), 0));
    Tokenizer rest(RWEString(raw.data(), raw.size()), 0);
    try {
        builder.read(7, week, week, rest, '|');
    } catch (const CvException&) {
        fuzz::check(dataset.instances().empty(), "a refused row changed the dataset");
        return 0;
    }
    const int hour = dataset.busiestHour(7, week);
    const DoubleValue f = dataset.forecastPABH(7, week, 3);
    if (hour < 0) {
        fuzz::check(f.isNull(), "a forecast without values");
        return 0;
    }
    double largest = -HUGE_VAL;
    for (const DoubleValue& v : dataset.weekdayValues(7, week, hour))
        if (!v.isNull()) largest = std::fmax(largest, v.value());
    fuzz::check(!f.isNull() && std::isfinite(f.value()) && f.value() <= largest + std::fabs(largest) * 1e-12, "forecast out of range");
    return 0;
}
