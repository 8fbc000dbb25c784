// The channel records (ChanUse, ChanRec, ChanRecKivarro): the field count refused with its
// message, integers read as atol / atoi read them but held to 32 bits, texts kept as given,
// the double of ChanRec index 0.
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
    enum Kind { Use, Rec, Kivarro };
    struct Case {
        Kind kind;
        int count;
        const char* message;
    };
    const Case cases[] = {
        {Use, 15, "Invalid field count for ChanUse15"},
        {Use, 17, "Invalid field count for ChanUse17"},
        {Use, 0, "Invalid field count for ChanUse0"},
        {Rec, 11, "Invalid field count for ChanRec: 11"},
        {Rec, 9, "Invalid field count for ChanRec: 9"},
        {Kivarro, 15, "Invalid field count for ChanRecKivarro: 15"},
        {Kivarro, 17, "Invalid field count for ChanRecKivarro: 17"},
        {Kivarro, 10, "Invalid field count for ChanRecKivarro: 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RWEStringCollection values = row(ones(c.count));
        EXPECT_EQ(messageOf([&] {
                      if (c.kind == Use)
                          ChanUse record(values);
                      else if (c.kind == Rec)
                          ChanRec record(values);
                      else
                          ChanRecKivarro record(values);
                  }),
                  c.message);
    }
    RWEStringCollection use = row(ones(16)), rec = row(ones(10)), kivarro = row(ones(16));
    EXPECT_EQ(ChanUse(use).mpc, 1);
    EXPECT_EQ(ChanRec(rec).mpc, 1);
    EXPECT_EQ(ChanRecKivarro(kivarro).mpc, 1);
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
        for (int v : {use.systemId, use.ecp, use.cell, use.antenna, use.sg, use.channelSet,
                      use.checkChannel, use.channel, use.satCode, use.dvcc, use.transmitAntenna,
                      use.mpc})
            EXPECT_EQ(v, expected);

        std::vector<std::string> r = ones(10);
        for (int i : {0, 1, 2, 3, 4, 7, 8, 9}) r[static_cast<size_t>(i)] = text;
        RWEStringCollection recs = row(r);
        const ChanRec rec(recs);
        EXPECT_EQ(rec.checkChannel, static_cast<double>(expected));
        for (int v : {rec.channel, rec.satCode, rec.dvcc, rec.transmitAntenna, rec.vrg,
                      rec.vrno, rec.mpc})
            EXPECT_EQ(v, expected);

        std::vector<std::string> k = ones(16);
        for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14}) k[static_cast<size_t>(i)] = text;
        RWEStringCollection kivarros = row(k);
        const ChanRecKivarro kiv(kivarros);
        for (int v : {kiv.checkChannel, kiv.channel, kiv.satCode, kiv.transmitAntenna,
                      kiv.column5, kiv.column6, kiv.column7, kiv.column8, kiv.mpc,
                      kiv.column11, kiv.column12, kiv.dvcc})
            EXPECT_EQ(v, expected);
    }
}

TEST(ChannelRecordsTest, FieldsInIndexOrderAndTextsKeptAsGiven) {
    RWEStringCollection uses = row({"1", "10", "2", "3", "4", " Sl 5 ", "6", "7", "8", "9",
                                    "10", "11", " Amps ", "In Svc", "amps", "15"});
    const ChanUse use(uses);
    EXPECT_EQ(std::vector<int>({use.systemId, use.ecp, use.cell, use.antenna, use.sg,
                                use.channelSet, use.checkChannel, use.channel, use.satCode,
                                use.dvcc, use.transmitAntenna, use.mpc}),
              std::vector<int>({1, 10, 2, 3, 4, 6, 7, 8, 9, 10, 11, 15}));
    EXPECT_EQ(use.channelSetName, " Sl 5 ");
    EXPECT_EQ(use.radioType, " Amps ");
    EXPECT_EQ(use.radioStatus, "In Svc");
    EXPECT_EQ(use.dcaActive, "amps");

    RWEStringCollection recs = row({"17", "17", "2", "3", "4", "AMPS", " off ", "7", "8", "9"});
    const ChanRec rec(recs);
    EXPECT_EQ(rec.checkChannel, 17.0);
    EXPECT_EQ(static_cast<int>(rec.checkChannel), rec.channel);
    EXPECT_EQ(std::vector<int>({rec.channel, rec.satCode, rec.dvcc, rec.transmitAntenna,
                                rec.vrg, rec.vrno, rec.mpc}),
              std::vector<int>({17, 2, 3, 4, 7, 8, 9}));
    EXPECT_EQ(rec.radioType, "AMPS");
    EXPECT_EQ(rec.radioStatus, " off ");

    RWEStringCollection kivarros = row({"1", "2", "3", "4", "5", "6", "7", "8", " Amps ", "10",
                                        "11", "12", "In Svc", "A", "15", " y"});
    const ChanRecKivarro kiv(kivarros);
    EXPECT_EQ(std::vector<int>({kiv.checkChannel, kiv.channel, kiv.satCode,
                                kiv.transmitAntenna, kiv.column5, kiv.column6, kiv.column7,
                                kiv.column8, kiv.mpc, kiv.column11, kiv.column12, kiv.dvcc}),
              std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 15}));
    EXPECT_EQ(kiv.radioType, " Amps ");
    EXPECT_EQ(kiv.radioStatus, "In Svc");
    EXPECT_EQ(kiv.radioTypeCode, "A");
    EXPECT_EQ(kiv.dcaActive, " y");
}

}  // namespace
