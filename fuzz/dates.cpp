// The date readers: GetDate (free text, and text with a strptime format), the strict
// readers of CvStringToDate in both families with every field order, the kit's locale
// readers and RWETimeIO. Input: text, a newline, then the format or field order.
#include <ctime>
#include <string>

#include "fuzzinput.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"

namespace {

// A valid result must be a real instant of the kit's date range.
void checkRange(const RWDateTime& dt) {
    if (!dt.isValid()) return;
    std::tm tm{};
    dt.extract(&tm);
    fuzz::check(tm.tm_year + 1900 >= 1 && tm.tm_year + 1900 <= 9999, "date out of range");
}

template <class Read>
void guarded(Read read) {
    try {
        checkRange(read());
    } catch (const CvException&) {
        // the setters' documented failures
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\n', 2);
    const std::string text = fuzz::cstr(parts[0]);
    const std::string format = fuzz::cstr(parts[1]);
    const RWEString t(text.c_str());

    GetDate free(text.c_str());
    GetDate formatted(text.c_str(), format.c_str());
    (void)free.isValid();
    (void)formatted.mktime();

    guarded([&] { return CvStringToDate::cv::date(t); });
    guarded([&] { return CvStringToDate::cv::time(t); });
    guarded([&] { return CvStringToDate::cv::datetime(t); });
    guarded([&] { return CvStringToDate::rwe::date(t); });
    guarded([&] { return CvStringToDate::rwe::time(t); });
    guarded([&] { return CvStringToDate::rwe::datetime(t); });
    guarded([&] {
        RWDateTime dt(RWDateTime::invalid);
        CvStringToDate::setDateAll(dt, t, format.c_str());
        return dt;
    });
    guarded([&] {
        RWDateTime dt(RWDateTime::invalid);
        CvStringToDate::setDateYYYYMMDD(dt, t);
        return dt;
    });

    (void)RWDate(RWCString(text.c_str())).isValid();
    for (auto what : {RWDateTime::setDate, RWDateTime::setTime, RWDateTime::setBoth})
        checkRange(RWDateTime(RWCString(text.c_str()), what));
    const RWEString back = RWETimeIO(t, RWZone::local());
    (void)back;
    return 0;
}
