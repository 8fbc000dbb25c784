// The channel records: the field count refused with its message, integers read as atol /
// atoi read them but held to 32 bits, texts kept as given, the double of ChanRec index 0.
// A constructor that throws leaves nothing behind (the sanitizer build checks leaks).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cfgaudit/channelrecords.h"
#include "kitext/stringcollection.h"
#include "testing/thrown.h"

namespace {

using tvtest::messageOf;

RWEStringCollection row(const std::vector<std::string>& values) {
    RWEStringCollection out;
    for (const std::string& v : values) out.insert(v.c_str());
    return out;
}

// n values, each "1".
std::vector<std::string> ones(int n) {
    return std::vector<std::string>(static_cast<size_t>(n), "1");
}

TEST(ChannelRecordsTest, WrongCountsAreRefusedWithTheirMessages) {
    struct Case {
        bool use;
        int count;
        const char* message;
    };
    const Case cases[] = {
        {true, 15, "Invalid field count for ChanUse15"},
        {true, 17, "Invalid field count for ChanUse17"},
        {true, 0, "Invalid field count for ChanUse0"},
        {false, 11, "Invalid field count for ChanRec: 11"},
        {false, 9, "Invalid field count for ChanRec: 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RWEStringCollection values = row(ones(c.count));
        EXPECT_EQ(messageOf([&] {
                      if (c.use)
                          ChanUse record(values);
                      else
                          ChanRec record(values);
                  }),
                  c.message);
    }
    RWEStringCollection use = row(ones(16)), rec = row(ones(10));
    EXPECT_EQ(ChanUse(use).mpc, 1);
    EXPECT_EQ(ChanRec(rec).mpc, 1);
}

TEST(ChannelRecordsTest, IntegersReadAsTheCLibraryReadsThemWithin32Bits) {
    const std::pair<const char*, int> cases[] = {
        {" 42abc", 42},          {"", 0},
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
        {"abc", 0},              {"  -7", -7},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"+12 3", 12},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        std::vector<std::string> u = ones(16);
        for (int i : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 15}) u[static_cast<size_t>(i)] = text;
        RWEStringCollection uses = row(u);
        const ChanUse use(uses);
        for (int v : {use.systemId, use.ecp, use.cell, use.antenna, use.sg, use.rowNumber,
                      use.planChannel, use.channel, use.satCode, use.dvccCode, use.transmitAnt,
                      use.mpc})
            EXPECT_EQ(v, expected);

        std::vector<std::string> r = ones(10);
        for (int i : {0, 1, 2, 3, 4, 7, 8, 9}) r[static_cast<size_t>(i)] = text;
        RWEStringCollection recs = row(r);
        const ChanRec rec(recs);
        EXPECT_EQ(rec.planChannel, static_cast<double>(expected));
        for (int v : {rec.channel, rec.satCode, rec.dvccCode, rec.transmitAnt, rec.dcaFirst,
                      rec.dcaSecond, rec.mpc})
            EXPECT_EQ(v, expected);
    }
}

TEST(ChannelRecordsTest, FieldsInIndexOrderAndTextsKeptAsGiven) {
    RWEStringCollection uses = row({"1", "10", "2", "3", "4", " Sl 5 ", "6", "7", "8", "9",
                                    "10", "11", " Amps ", "In Svc", "amps", "15"});
    const ChanUse use(uses);
    EXPECT_EQ(std::vector<int>({use.systemId, use.ecp, use.cell, use.antenna, use.sg,
                                use.rowNumber, use.planChannel, use.channel, use.satCode,
                                use.dvccCode, use.transmitAnt, use.mpc}),
              std::vector<int>({1, 10, 2, 3, 4, 6, 7, 8, 9, 10, 11, 15}));
    EXPECT_EQ(use.rowLabel, " Sl 5 ");
    EXPECT_EQ(use.radioType, " Amps ");
    EXPECT_EQ(use.radioStatus, "In Svc");
    EXPECT_EQ(use.dcaActive, "amps");

    RWEStringCollection recs = row({"17", "17", "2", "3", "4", "AMPS", " off ", "7", "8", "9"});
    const ChanRec rec(recs);
    EXPECT_EQ(rec.planChannel, 17.0);
    EXPECT_EQ(static_cast<int>(rec.planChannel), rec.channel);
    EXPECT_EQ(std::vector<int>({rec.channel, rec.satCode, rec.dvccCode, rec.transmitAnt,
                                rec.dcaFirst, rec.dcaSecond, rec.mpc}),
              std::vector<int>({17, 2, 3, 4, 7, 8, 9}));
    EXPECT_EQ(rec.radioType, "AMPS");
    EXPECT_EQ(rec.radioStatus, " off ");
}

}  // namespace
