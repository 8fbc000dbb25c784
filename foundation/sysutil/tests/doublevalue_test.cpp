#include "sysutil/doublevalue.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kitext/exception.h"

TEST(DoubleValue, NullAndValues) {
    DoubleValue none;
    EXPECT_TRUE(none.isNull());
    try {
        (void)none.value();
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "DoubleValue. Access not allowed to a null value.");
    }
    EXPECT_THROW((void)static_cast<double>(none), CvException);

    DoubleValue seven(7);
    EXPECT_FALSE(seven.isNull());
    EXPECT_EQ(seven.value(), 7.0);
    none = 2.5;
    EXPECT_FALSE(none.isNull());
    EXPECT_EQ(static_cast<double>(none), 2.5);
}

TEST(DoubleValue, Text) {
    EXPECT_EQ(DoubleValue(3.5).asString(), " 3.500000");
    EXPECT_EQ(DoubleValue(-1234.5).asString(), "-1234.500000");
    EXPECT_EQ(DoubleValue().asString(), "   <null>");
}

TEST(DoubleValue, ArithmeticPropagatesNull) {
    EXPECT_TRUE((DoubleValue() + DoubleValue(2)).isNull());
    EXPECT_TRUE((DoubleValue(2) * DoubleValue()).isNull());
    EXPECT_EQ((DoubleValue(6) / DoubleValue(4)).value(), 1.5);
    EXPECT_EQ((DoubleValue(6) - DoubleValue(4)).value(), 2.0);
    const DoubleValue inf = DoubleValue(1) / DoubleValue(0);
    EXPECT_FALSE(inf.isNull());
    EXPECT_TRUE(std::isinf(inf.value()) && inf.value() > 0);
}

TEST(DataContent, Words) {
    EXPECT_EQ(DataContent::formatFromString("ffe"), DataContent::FFE);
    EXPECT_EQ(DataContent::formatFromString("xml"), DataContent::XML);
    EXPECT_EQ(DataContent::formatFromString(""), DataContent::XML);
    EXPECT_EQ(DataContent::stringFromFormat(DataContent::FFE), "FFE");
    EXPECT_EQ(DataContent::stringFromFormat(static_cast<DataContent::Format>(2)), "XML");
    EXPECT_EQ(DataContent::contentFromString("Schema"), DataContent::SCHEMA);
    EXPECT_EQ(DataContent::contentFromString("data"), DataContent::DATA);
    EXPECT_EQ(DataContent::contentFromString("rows"), DataContent::BOTH);
    EXPECT_EQ(DataContent::contentFromString(""), DataContent::BOTH);
    EXPECT_EQ(DataContent::stringFromContent(static_cast<DataContent::Content>(0)), "BOTH");
    EXPECT_EQ(DataContent::stringFromContent(DataContent::SCHEMA), "SCHEMA");
    EXPECT_EQ(DataContent::stringFromContent(DataContent::DATA), "DATA");
}
