// Password attributes and credential-named SET_VALUE values are masked in traced texts.
#include <gtest/gtest.h>

#include "domtree/secretmask.h"

TEST(MaskSecrets, PasswordAttributesAreMasked) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             Case{"<QUERY Type=\"USER\"> <LOGIN Name=\"u&lt;\" Password=\"p&amp;q\"/> </QUERY>",
                  "<QUERY Type=\"USER\"> <LOGIN Name=\"u&lt;\" Password=\"********\"/> </QUERY>"},
             Case{"<QUERY RemoteHost='h' RemotePassword = 'x y' Type='SYSTEM'/>",
                  "<QUERY RemoteHost='h' RemotePassword = '********' Type='SYSTEM'/>"},
             Case{"<Q OldPassword=\"kept\" Password=\"\"/>", "<Q OldPassword=\"kept\" Password=\"********\"/>"},
             Case{"<Q Password=\"never closed", "<Q Password=\"********"},
             Case{"<Q Password=unquoted/>", "<Q Password=unquoted/>"},
             Case{"<QUERY><SET_VALUE Name=\"DB.Password\" Value=\"pw\"/></QUERY>",
                  "<QUERY><SET_VALUE Name=\"DB.Password\" Value=\"********\"/></QUERY>"},
             Case{"a Password in words", "a Password in words"},
         }) {
        EXPECT_EQ(maskSecrets(c.in), c.out) << c.in;
    }
}
