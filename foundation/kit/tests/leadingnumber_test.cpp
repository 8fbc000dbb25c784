#include "kit/leadingnumber.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

// One row per text, with what each caller's rule makes of it:
//  - saturating int (atoi without its overflow): gateway cells and index keys, criteria,
//    the expression language, the old gateway, geometry files, lookup timeouts, parameter
//    sets, named variables, the dictionary's context ids, report settings, file types,
//    the loader's options;
//  - refusing int (the number only when it is there and fits, else nothing): the date-time
//    scope rows (they then read 0) and the bulk columns (they raise);
//  - the date parser's fields, kept within +-10^9;
//  - the file cracker's long numbers (saturating at the long range).
struct Row {
    const char* text;
    int saturated;
    bool fits;
    std::optional<int> refused;
    long long dateField;
    long long asLong;
    size_t length;
};

const Row kRows[] = {
    {"12abc", 12, true, 12, 12, 12, 2},
    {" -5", -5, true, -5, -5, -5, 3},
    {"\t\n+7;", 7, true, 7, 7, 7, 4},
    {"abc", 0, true, std::nullopt, 0, 0, 0},
    {"", 0, true, std::nullopt, 0, 0, 0},
    {"-", 0, true, std::nullopt, 0, 0, 0},
    {"- 5", 0, true, std::nullopt, 0, 0, 0},
    {"0x1A", 0, true, 0, 0, 0, 1},
    {"007", 7, true, 7, 7, 7, 3},
    {"2147483647", INT_MAX, true, INT_MAX, 1000000000, 2147483647LL, 10},
    {"2147483648", INT_MAX, false, std::nullopt, 1000000000, 2147483648LL, 10},
    {"-2147483648", INT_MIN, true, INT_MIN, -1000000000, -2147483648LL, 11},
    {"-2147483649", INT_MIN, false, std::nullopt, -1000000000, -2147483649LL, 11},
    {"9223372036854775807", INT_MAX, false, std::nullopt, 1000000000, LLONG_MAX, 19},
    {"9223372036854775808", INT_MAX, false, std::nullopt, 1000000000, LLONG_MAX, 19},
    {"-9223372036854775808", INT_MIN, false, std::nullopt, -1000000000, LLONG_MIN, 20},
    {"-9223372036854775809", INT_MIN, false, std::nullopt, -1000000000, LLONG_MIN, 20},
    {"123456789012345678901234567890x", INT_MAX, false, std::nullopt, 1000000000, LLONG_MAX,
     30},
};

TEST(LeadingNumber, EveryCallersRuleOnOneTable) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.text);
        bool fits = false;
        EXPECT_EQ(rwLeadingInt(r.text, &fits), r.saturated);
        EXPECT_EQ(fits, r.fits);

        const RWLeadingInteger n = rwLeadingInteger(r.text);
        EXPECT_EQ(n.valid() ? std::optional<int>(static_cast<int>(n.value)) : std::nullopt,
                  r.refused);
        EXPECT_EQ(n.length, r.length);

        EXPECT_EQ(rwLeadingInteger(r.text, -1000000000, 1000000000).value, r.dateField);
        EXPECT_EQ(rwLeadingInteger(r.text, LLONG_MIN, LLONG_MAX).value, r.asLong);
    }
}

TEST(LeadingNumber, NullTextAndNarrowRanges) {
    EXPECT_FALSE(rwLeadingInteger(nullptr).found);
    EXPECT_EQ(rwLeadingInt(nullptr), 0);
    // The range of an unsigned char: 255 fits, 256 and -1 are out and take the nearest limit.
    EXPECT_TRUE(rwLeadingInteger("255", 0, 255).valid());
    const RWLeadingInteger over = rwLeadingInteger("256", 0, 255);
    EXPECT_TRUE(over.found);
    EXPECT_FALSE(over.inRange);
    EXPECT_EQ(over.value, 255);
    EXPECT_EQ(rwLeadingInteger("-1", 0, 255).value, 0);
    EXPECT_FALSE(rwLeadingInteger("-1", 0, 255).inRange);
}

}  // namespace
