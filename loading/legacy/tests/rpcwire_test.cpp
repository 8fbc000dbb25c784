// The wire forms of the legacy protocols against bytes written out by hand, the bounds of
// the decoders, and the port setting.
#include "logreader.h"
#include "nameservice.h"

#include "legacy/nameservice.h"

#include "testing/program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Words = std::vector<uint32_t>;

std::vector<unsigned char> bytesOf(const Words& words) {
    std::vector<unsigned char> out;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(w >> shift));
    return out;
}

template <class T>
std::vector<unsigned char> encode(xdrproc_t proc, T* value) {
    std::vector<unsigned char> buffer(1 << 16);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(buffer.data()), static_cast<u_int>(buffer.size()), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, value));
    buffer.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buffer;
}

template <class T>
bool decode(xdrproc_t proc, std::vector<unsigned char> bytes, T* out) {
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(bytes.data()), static_cast<u_int>(bytes.size()), XDR_DECODE);
    bool ok = proc(&x, out);
    xdr_destroy(&x);
    return ok;
}

const xdrproc_t kStringList = reinterpret_cast<xdrproc_t>(xdr_tagOfString);

TEST(RpcWire, InitnodeIs332BytesOfOneUnitPerCharacter) {
    initnode n{};
    std::strcpy(n.name, "sys1");
    n.kind = 1;
    n.start = 0x5f5e1000;
    n.end = 2147483647;
    Words expected(83, 0);
    expected[0] = 's';
    expected[1] = 'y';
    expected[2] = 's';
    expected[3] = '1';
    expected[80] = 1;
    expected[81] = 0x5f5e1000;
    expected[82] = 0x7fffffff;
    EXPECT_EQ(encode(reinterpret_cast<xdrproc_t>(xdr_initnode), &n), bytesOf(expected));
}

TEST(RpcWire, RecordHeaderIs68BytesHereAnd236OnTheWire) {
    EXPECT_EQ(sizeof(loghdr), 68u);
    loghdr h{};
    h.time = 1600000000;
    h.pid = 42;
    std::strcpy(h.key, "5f5e100000");
    std::strcpy(h.extra3, "zz");
    auto bytes = encode(reinterpret_cast<xdrproc_t>(xdr_loghdr), &h);
    ASSERT_EQ(bytes.size(), 236u);
    EXPECT_EQ(bytes[12 + 3], '5');
    EXPECT_EQ(bytes[236 - 4 * 9 + 3], 'z');
    loghdr back{};
    ASSERT_TRUE(decode(reinterpret_cast<xdrproc_t>(xdr_loghdr), bytes, &back));
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
}

TEST(RpcWire, StringListIsAChainOfLinksWithTheLastItemFirst) {
    char a[] = "a", b[] = "b";
    char* items[] = {a, b};
    tagOfString list{2, items};
    Words expected = {0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 1, 0x62000000, 1, 1, 0x61000000, 0};
    expected.resize(expected.size() + 14, 0);
    auto bytes = encode(kStringList, &list);
    EXPECT_EQ(bytes, bytesOf(expected));
    EXPECT_EQ(bytes.size(), 120u);

    tagOfString back{};
    ASSERT_TRUE(decode(kStringList, bytes, &back));
    ASSERT_EQ(back.count, 2u);
    EXPECT_STREQ(back.items[0], "a");
    EXPECT_STREQ(back.items[1], "b");
    xdr_free(kStringList, reinterpret_cast<char*>(&back));

    tagOfString empty{};
    auto none = encode(kStringList, &empty);
    EXPECT_EQ(none.size(), (2 * 2 + 2 + 14) * 4u);
    ASSERT_TRUE(decode(kStringList, none, &back));
    EXPECT_EQ(back.count, 0u);
    xdr_free(kStringList, reinterpret_cast<char*>(&back));
}

TEST(RpcWire, DecodersRefuseWhatPassesTheirBounds) {
    // A chain of more links than a list may have.
    Words links;
    for (int i = 0; i < 100003; ++i) links.insert(links.end(), {0, 1});
    tagOfString list{};
    EXPECT_FALSE(decode(kStringList, bytesOf(links), &list));
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.items, nullptr);

    // A string longer than 64 KiB inside a list.
    Words longString = {0, 1, 0, 0, 0, 1, 70000};
    longString.resize(longString.size() + 70000 / 4, 0x41414141);
    EXPECT_FALSE(decode(kStringList, bytesOf(longString), &list));
    EXPECT_EQ(list.items, nullptr);

    // A body over 16 MiB.
    readOut out{};
    EXPECT_FALSE(decode(reinterpret_cast<xdrproc_t>(xdr_readOut), bytesOf({(16u << 20) + 1}), &out));
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_readOut), reinterpret_cast<char*>(&out));

    // A list cut short after its items.
    Words cut = {0, 1, 0, 1, 0, 0, 0, 1, 1, 0x61000000, 0};
    EXPECT_FALSE(decode(kStringList, bytesOf(cut), &list));
    EXPECT_EQ(list.items, nullptr);
}

TEST(RpcWire, ZoneRulesAndZoneListsTravelWhole) {
    node_time_str second{nullptr, 2021, 3, 2, 11, 1};
    node_time_str first{&second, 2020, 4, 1, 10, -1};
    char sys[] = "sys1", zone[] = "EST5EDT";
    node_cvc_tz_info info{sys, zone, 18000, 1, &first};
    tagOfCvcTime list{1, &info};
    auto proc = reinterpret_cast<xdrproc_t>(xdr_tagOfCvcTime);
    auto bytes = encode(proc, &list);
    // Rules: both chain flags, then the last rule's fields before the first's.
    Words rules = {1, 1, 0, 2021, 3, 2, 11, 1, 2020, 4, 1, 10, static_cast<uint32_t>(-1)};
    auto want = bytesOf(rules);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), want.begin(), want.end()), bytes.end());

    tagOfCvcTime back{};
    ASSERT_TRUE(decode(proc, bytes, &back));
    ASSERT_EQ(back.count, 1u);
    EXPECT_STREQ(back.items[0].zone, "EST5EDT");
    ASSERT_NE(back.items[0].rules, nullptr);
    EXPECT_EQ(back.items[0].rules->year, 2020);
    ASSERT_NE(back.items[0].rules->next, nullptr);
    EXPECT_EQ(back.items[0].rules->next->smonth, 3);
    EXPECT_EQ(back.items[0].rules->next->next, nullptr);
    xdr_free(proc, reinterpret_cast<char*>(&back));
}

TEST(RpcWire, PortsComeFromTheSetting) {
    tvtest::EnvVar ports("CVC_RPC_PORTS",
                         "0x22200001/2/udp=40111, 22400001/1/tcp=40112,bad,0x22300001/1/tcp=99999");
    EXPECT_EQ(cvc_rpc_port(0x22200001, 2, "udp", nullptr), 40111);
    EXPECT_EQ(cvc_rpc_port(0x22400001, 1, "tcp", nullptr), 40112);
    EXPECT_EQ(cvc_rpc_port(0x22200001, 2, "tcp", nullptr), 0);
    EXPECT_EQ(cvc_rpc_port(0x22200001, 1, "udp", nullptr), 0);
    EXPECT_EQ(cvc_rpc_port(0x22300001, 1, "tcp", nullptr), 0);  // no such port
}

}  // namespace
