#include "sysutil/ipaddress.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(IPv4Address, ParsesDottedText) {
    CvIPv4Address a(RWEString("192.168.001.010"));
    ASSERT_TRUE(a.isValid());
    EXPECT_EQ(a.toString(), "192.168.1.10");
    EXPECT_EQ(a.isPrivate(), 1);
    EXPECT_EQ(a.netClass(), 'C');
    for (const char* bad :
         {"256.1.1.1", "1.2.3", "1.2.3.4.5", "", "1..2.3", "a.b.c.d", "1.2.3.4 ", "1234.1.1.1"})
        EXPECT_FALSE(CvIPv4Address(RWEString(bad)).isValid()) << bad;
}

TEST(IPv4Address, ClassifiesAddresses) {
    struct Case {
        const char* text;
        char netClass;
        int priv, loopback, broadcast, unknown;
    };
    for (const Case& c : std::vector<Case>{{"172.15.0.1", 'B', 0, 0, 0, 1},
                                           {"172.16.0.1", 'B', 1, 0, 0, 1},
                                           {"172.31.255.255", 'B', 1, 0, 1, 0},
                                           {"172.32.1.1", 'B', 0, 0, 0, 0},
                                           {"10.255.3.1", 'A', 1, 0, 1, 0},
                                           {"127.0.0.1", 'A', 0, 1, 0, 1},
                                           {"230.1.2.3", 'D', 0, 0, 0, 0},
                                           {"240.1.2.3", 'E', 0, 0, 0, 0}}) {
        CvIPv4Address a(RWEString(c.text));
        ASSERT_TRUE(a.isValid()) << c.text;
        EXPECT_EQ(a.netClass(), c.netClass) << c.text;
        EXPECT_EQ(a.isPrivate(), c.priv) << c.text;
        EXPECT_EQ(a.isLoopback(), c.loopback) << c.text;
        EXPECT_EQ(a.isBroadcast(), c.broadcast) << c.text;
        EXPECT_EQ(a.isUnknown(), c.unknown) << c.text;
    }
}

TEST(IPv4Address, ConvertsIntegersBytesAndCopies) {
    CvIPv4Address a(3232235777u);
    EXPECT_EQ(a.toString(), "192.168.1.1");
    EXPECT_EQ(a.toInt(), 3232235777u);
    const unsigned char bytes[4] = {10, 1, 2, 3};
    CvIPv4Address b(bytes);
    EXPECT_EQ(b.byteAt(3), 3);
    EXPECT_EQ(b.byteAt(4), 0);
    EXPECT_EQ(b.byteAt(-1), 0);
    EXPECT_EQ(b.version(), "4");
    EXPECT_EQ(b.byteCount(), 4);

    // An invalid source copies only its flag.
    CvIPv4Address invalid(RWEString("x"));
    CvIPv4Address c(b);
    c = invalid;
    EXPECT_FALSE(c.isValid());
    EXPECT_EQ(c.toString(), "10.1.2.3");

    std::unique_ptr<CvIPAddress> clone(b.clone());
    EXPECT_EQ(clone->toString(), "10.1.2.3");
}

TEST(IPv4Netmask, PrefixesTextsAndClasses) {
    EXPECT_EQ(CvIPv4Netmask(20).toString(), "255.255.240.0");
    EXPECT_EQ(CvIPv4Netmask(20).bits(), 20);
    EXPECT_EQ(CvIPv4Netmask(RWEString("255.255.240.0")).bits(), 20);
    CvIPv4Netmask holes(RWEString("255.0.255.0"));
    EXPECT_FALSE(holes.isValid());
    EXPECT_EQ(holes.bits(), 0);

    CvIPv4Netmask zero(0);
    EXPECT_TRUE(zero.isValid());
    EXPECT_EQ(zero.toString(), "0.0.0.0");
    EXPECT_EQ(zero.bits(), 0);
    EXPECT_EQ(CvIPv4Netmask(32).toString(), "255.255.255.255");
    EXPECT_FALSE(CvIPv4Netmask(33).isValid());
    EXPECT_FALSE(CvIPv4Netmask(-1).isValid());

    EXPECT_EQ(CvIPv4Netmask(CvIPv4Address(RWEString("150.1.2.3"))).toString(), "255.255.0.0");
    EXPECT_EQ(CvIPv4Netmask(CvIPv4Address(RWEString("10.1.2.3"))).bits(), 8);
    EXPECT_FALSE(CvIPv4Netmask(CvIPv4Address(RWEString("230.1.2.3"))).isValid());
}

TEST(IPv4Netmask, CommonPrefixOfTwoAddresses) {
    struct Case {
        const char *a, *b, *mask;
    };
    for (const Case& c : std::vector<Case>{{"10.1.2.3", "10.1.3.3", "255.255.254.0"},
                                           {"10.1.2.3", "10.1.2.3", "255.255.255.255"},
                                           {"10.1.2.3", "138.1.2.3", "0.0.0.0"},
                                           {"192.168.1.1", "192.168.1.128", "255.255.255.0"}}) {
        CvIPv4Netmask m{CvIPv4Address(RWEString(c.a)), CvIPv4Address(RWEString(c.b))};
        EXPECT_TRUE(m.isValid());
        EXPECT_EQ(m.toString(), c.mask) << c.a << " " << c.b;
    }
}

TEST(IPv4Netmask, AppliesNetworkAndHostBits) {
    CvIPv4Netmask m(RWEString("255.255.255.0"));
    const CvIPv4Address a(RWEString("192.168.1.77"));
    EXPECT_EQ(m.apply(a, CvIPv4Address(RWEString("0.0.0.5"))).toString(), "192.168.1.5");
    const CvIPv4Address net = m.apply(a);
    EXPECT_TRUE(net.isValid());
    EXPECT_EQ(net.toString(), "192.168.1.0");
    std::unique_ptr<CvIPAddress> clone(m.clone());
    EXPECT_NE(dynamic_cast<CvIPv4Netmask*>(clone.get()), nullptr);
}

}  // namespace
