// The IPv4 address functions, registered here under keys of the test's own.
#include <gtest/gtest.h>

#include "formula/functionnode.h"
#include "formulatest.h"
#include "functions/ipfunctions.h"

using ftest::run;

namespace {
class IPFunctions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CvExpFunctionTable table;
        using T = CvExpIPIsTestFunctions;
        const struct {
            CvExpFunctionNode* node;
        } nodes[] = {
            {new CvExpIPAddressBytes("ipByte")},
            {new CvExpIPApplyNetmask("ipNetwork", 0)},
            {new CvExpIPApplyNetmask("ipCombine", 1)},
            {new CvExpIPBytesToAddress("ipFromBytes")},
            {new CvExpIPCommonNetmask("ipCommonBits", 1)},
            {new CvExpIPCommonNetmask("ipCommonMask", 0)},
            {new CvExpIPConvert("ipFromInt")},
            {new CvExpIPDefaultNetmask("ipDefaultBits", 1)},
            {new CvExpIPDefaultNetmask("ipDefaultMask", 0)},
            {new T("ipValid", T::IS_VALID)},
            {new T("ipPublic", T::IS_PUBLIC)},
            {new T("ipLoopback", T::IS_LOOPBACK)},
            {new T("ipUnknown", T::IS_UNKNOWN)},
            {new T("ipBroadcast", T::IS_BROADCAST)},
            {new T("ipPrivate", T::IS_PRIVATE)},
            {new T("ipAsInt", T::AS_INTEGER)},
        };
        for (const auto& n : nodes) ASSERT_EQ(CvExpFunctionTable::add(n.node, "IP", "", ""), 1);
    }
};

struct Case {
    const char* text;
    const char* value;
};
void expectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.text).value, c.value) << c.text;
}
}  // namespace

TEST_F(IPFunctions, AddressBytes) {
    expectAll({
        {"ipByte(\"192.168.10.7\", 3)", "INT 7"},
        {"ipByte(\"192.168.10.7\")", "INT 192"},
        {"ipByte(\"192.168.10.7\", nullInt())", "INT 192"},
        {"ipByte(\"192.168.10.7\", 4)", "null"},
        {"ipByte(\"192.168.10.7\", -1)", "null"},
        {"ipByte(\"300.1.1.1\", 0)", "null"},
        {"ipByte(nullString())", "null"},
    });
}

TEST_F(IPFunctions, Netmasks) {
    expectAll({
        {"ipNetwork(\"10.1.2.3\", 24)", "STRING 10.1.2.0"},
        {"ipNetwork(\"10.1.2.3\", \"255.255.0.0\")", "STRING 10.1.0.0"},
        {"ipNetwork(\"10.1.2.3\", \"255.0.255.0\")", "STRING 10.0.2.0"},  // need not be contiguous
        {"ipNetwork(\"10.1.2.3\", 33)", "null"},
        {"ipNetwork(\"10.1.2.3\", -1)", "null"},
        {"ipNetwork(\"10.1.2.3\", \"mask\")", "null"},
        {"ipNetwork(\"10.1.2.3\", nullInt())", "null"},
        {"ipNetwork(\"10.1.2.3\")", "STRING 10.0.0.0"},
        {"ipNetwork(\"224.1.1.1\")", "null"},
        {"ipCombine(\"10.1.2.3\", \"192.168.5.9\", 24)", "STRING 10.1.2.9"},
        {"ipCombine(\"10.1.2.3\")", "STRING 10.0.0.0"},
        {"ipCombine(\"10.1.2.3\", \"192.168.5\", 24)", "null"},
        {"ipCommonBits(\"10.1.2.3\", \"10.1.3.3\")", "INT 23"},
        {"ipCommonMask(\"10.1.2.3\", \"10.1.3.3\")", "STRING 255.255.254.0"},
        {"ipCommonBits(\"10.1.2.3\", nullString())", "null"},
        {"ipDefaultBits(\"172.20.1.1\")", "INT 16"},
        {"ipDefaultMask(\"172.20.1.1\")", "STRING 255.255.0.0"},
        {"ipDefaultMask(\"240.0.0.1\")", "null"},
    });
}

// Numbers out of range give null however large they are: none wraps into a byte.
TEST_F(IPFunctions, AddressesFromBytesAndNumbers) {
    expectAll({
        {"ipFromBytes(192, \"168\", 1, 300)", "null"},
        {"ipFromBytes(192, 168)", "STRING 192.168.0.0"},
        {"ipFromBytes()", "STRING 0.0.0.0"},
        {"ipFromBytes(\"4294967551\", 1, 1, 1)", "null"},
        {"ipFromBytes(\"-4294967041\")", "null"},
        {"ipFromBytes(\"99999999999999999999999\")", "null"},
        {"ipFromBytes(2147483647)", "null"},
        {"ipFromBytes(\"-1\")", "null"},
        {"ipFromBytes(1, nullInt())", "null"},
        {"ipFromInt(-1)", "STRING 255.255.255.255"},
        {"ipFromInt(257)", "STRING 0.0.1.1"},
        {"ipFromInt(nullInt())", "null"},
    });
}

TEST_F(IPFunctions, Tests) {
    expectAll({
        {"ipValid(\"300.1.1.1\")", "INT 0"},
        {"ipValid(\"10.0.0.1\")", "INT 1"},
        {"ipValid(nullString())", "null"},
        {"ipLoopback(\"127.0.0.1\")", "INT 1"},
        {"ipAsInt(\"0.0.1.1\")", "INT 257"},
        {"ipAsInt(\"255.255.255.255\")", "INT -1"},
        {"ipAsInt(\"1.2.3\")", "INT 0"},
        {"ipPublic(\"8.8.4.4\")", "INT 1"},
        {"ipPublic(\"10.1.1.1\")", "INT 0"},
        {"ipPublic(\"8.8.0.4\")", "INT 0"},
        {"ipPublic(\"127.1.1.1\")", "INT 0"},
        {"ipPublic(\"224.1.1.1\")", "INT 0"},
        {"ipUnknown(\"8.8.0.4\")", "INT 1"},
        {"ipBroadcast(\"8.255.1.4\")", "INT 1"},
        {"ipPrivate(\"172.31.1.1\")", "INT 1"},
        {"ipPrivate(\"172.32.1.1\")", "INT 0"},
    });
}

TEST_F(IPFunctions, PreparationRefusals) {
    expectAll({
        {"ipFromBytes(1.5)",
         "Argument Type Mismatch: Function ipFromBytes(). STRING or INT expected, not "
         "DOUBLE.\nipFromBytes(1.5)"},
        {"ipNetwork(\"10.1.2.3\", 8.0)",
         "Argument Type Mismatch: Function ipNetwork(). STRING or INT expected, not "
         "DOUBLE.\nipNetwork(\"10.1.2.3\", 8.0)"},
        {"ipCombine(\"10.1.2.3\", 5, 24)",
         "Argument Type Mismatch for arg(1) in function ipCombine(). Expect STRING, not "
         "INT.\nipCombine(\"10.1.2.3\", 5, 24)"},
        {"ipFromInt(\"1\")",
         "Argument Type Mismatch for arg(0) in function ipFromInt(). Expect INT, not "
         "STRING.\nipFromInt(\"1\")"},
        {"ipByte(\"1.2.3.4\", \"0\")",
         "Argument Type Mismatch for arg(1) in function ipByte(). Expect INT, not "
         "STRING.\nipByte(\"1.2.3.4\", \"0\")"},
        {"ipFromBytes(1, 2, 3, 4, 5)",
         "Invalid number of arguments for function ipFromBytes(). Expected 0..4 arguments, "
         "not 5.\nipFromBytes(1, 2, 3, 4, 5)"},
    });
}
