#include "sysutil/socketaddress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(SocketAddress, ServiceAtHost) {
    struct Case {
        const char* text;
        const char* service;
        const char* host;
        int valid;
        const char* combined;
    };
    for (const Case& c : {Case{"4711@host1", "4711", "host1", 1, "4711@host1"},
                          Case{"4711@", "4711", "", 0, ""}, Case{"@host1", "", "host1", 0, ""},
                          Case{"a@b@c", "a", "b@c", 1, "a@b@c"}, Case{"nohost", "", "", 0, ""}}) {
        SocketAddress a(c.text);
        EXPECT_EQ(a.service(), c.service) << c.text;
        EXPECT_EQ(a.host(), c.host) << c.text;
        EXPECT_EQ(a.isValid(), c.valid) << c.text;
        EXPECT_EQ(a.address(), c.combined) << c.text;
    }
}

TEST(SocketAddress, PartialTextsKeepWhatTheyDoNotName) {
    SocketAddress a("4711@host1");
    EXPECT_EQ(a.address("4712@"), 1);  // the old host stays
    EXPECT_EQ(a.address(), "4712@host1");
    EXPECT_EQ(a.address("without"), 1);  // no "@": rebuilt from the old parts
    EXPECT_EQ(a.address(), "4712@host1");

    EXPECT_EQ(a.address(""), 0);  // not valid, but the old text stays
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(a.address(), "4712@host1");

    EXPECT_EQ(a.host("other"), 1);
    std::ostringstream os;
    os << a;
    EXPECT_EQ(os.str(), "4712@other");
    EXPECT_EQ(a.service(""), 0);
    EXPECT_EQ(a.address(), "");
}

TEST(SocketAddress, ConstructorsAndCopies) {
    SocketAddress none(nullptr, nullptr);
    EXPECT_FALSE(none.isValid());
    SocketAddress two("svc", "h");
    EXPECT_EQ(two.address(), "svc@h");
    SocketAddress copy(two);
    EXPECT_EQ(copy.address(), "svc@h");
    EXPECT_TRUE(copy.isValid());
    SocketAddress nullText(static_cast<const char*>(nullptr));
    EXPECT_FALSE(nullText.isValid());
}

}  // namespace
