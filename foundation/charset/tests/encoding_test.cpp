#include "charset/encoding.h"

#include <gtest/gtest.h>

#include "kitext/exception.h"

TEST(CvEncoding, NonePassesBytesThrough) {
    CvEncoding none(CvEncoding::NONE, CvEncoding::NONE);
    ASSERT_TRUE(none.valid());
    const std::string bytes("a\0\xff\x80z", 5);
    EXPECT_EQ(none.translate(bytes.data(), 5).str(), bytes);
    EXPECT_EQ(none.translate("abc", -1), "abc");
}

TEST(CvEncoding, Latin1ToUtf8AndBack) {
    CvEncoding enc(CvEncoding::ISO_8859_1, CvEncoding::UTF_8);
    ASSERT_TRUE(enc.valid());
    EXPECT_EQ(enc.translate("caf\xe9", -1), "caf\xc3\xa9");
    CvEncoding back(CvEncoding::UTF_8, CvEncoding::ISO_8859_1);
    EXPECT_EQ(back.translate(RWEString("caf\xc3\xa9")), "caf\xe9");

    // Every byte 1..255 round-trips, converted in several chunks.
    std::string all;
    for (int r = 0; r < 10; ++r)
        for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    const RWEString utf8 = enc.translate(RWEString(all));
    EXPECT_GT(utf8.length(), 506u);
    EXPECT_EQ(back.translate(utf8).str(), all);
}

TEST(CvEncoding, NulBytesAndWideSetsSurvive) {
    CvEncoding toWide(CvEncoding::UTF_8, "UTF-16LE");
    ASSERT_TRUE(toWide.valid());
    const RWEString wide = toWide.translate("a\0b", 3);
    EXPECT_EQ(wide.str(), std::string("a\0\0\0b\0", 6));
    CvEncoding fromWide("UTF-16LE", CvEncoding::UTF_8);
    EXPECT_EQ(fromWide.translate(wide).str(), std::string("a\0b", 3));
}

TEST(CvEncoding, StatefulEncodingIsFlushedAtTheEnd) {
    CvEncoding toJis(CvEncoding::UTF_8, "ISO-2022-JP");
    ASSERT_TRUE(toJis.valid());
    // Japanese text switches to JIS X 0208; the converter must switch back to ASCII.
    const RWEString jis = toJis.translate("\xe6\x97\xa5", -1);
    ASSERT_GE(jis.length(), 3u);
    EXPECT_EQ(jis.str().substr(jis.length() - 3), "\x1b(B");
    CvEncoding fromJis("ISO-2022-JP", CvEncoding::UTF_8);
    EXPECT_EQ(fromJis.translate(jis), "\xe6\x97\xa5");
}

TEST(CvEncoding, BadInputThrowsWithTheSystemsMessages) {
    CvEncoding enc(CvEncoding::UTF_8, CvEncoding::ISO_8859_1);
    try {
        enc.translate("ok \xff here", -1);
        FAIL();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Invalid character sequence occurred.");
    }
    try {
        enc.translate("end \xc3", -1);
        FAIL();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Incomplete character sequence occurred.");
    }
    EXPECT_EQ(enc.translate("after \xc3\xa9", -1), "after \xe9");  // usable again

    CvEncoding toLatin1(CvEncoding::UTF_8, CvEncoding::ISO_8859_1);
    EXPECT_THROW(toLatin1.translate("\xe2\x82\xac", -1), CvException);  // no euro in Latin-1
}

TEST(CvEncoding, UnknownNamesGiveNoTranslator) {
    CvEncoding bad("NO-SUCH-SET", CvEncoding::UTF_8);
    EXPECT_FALSE(bad.valid());
    try {
        bad.translate("x", -1);
        FAIL();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "CvEncoding::translate() called with nonexistant encoding.");
    }
    CvEncoding mixed(CvEncoding::NONE, CvEncoding::UTF_8);
    EXPECT_FALSE(mixed.valid());
    CvEncoding empty("", "");
    EXPECT_FALSE(empty.valid());

    mixed.set(CvEncoding::UTF_8, CvEncoding::UTF_8);
    EXPECT_TRUE(mixed.valid());
    EXPECT_EQ(mixed.translate("same", -1), "same");
}
