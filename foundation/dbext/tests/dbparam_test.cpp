// Typed procedure parameters and the value texts (no database needed).
#include "dbext/dbparam.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "kitext/exception.h"
#include "pooltest.h"

namespace {

using Param = std::unique_ptr<DbParam>;

TEST(DbParam, TypeNamesMapOntoValueKinds) {
    const struct {
        const char* text;
        RWDBValue::ValueType type;
    } names[] = {
        {"string", RWDBValue::String},     {"Integer", RWDBValue::Int},
        {"int", RWDBValue::Int},           {"REAL", RWDBValue::Double},
        {"float", RWDBValue::Double},      {"double", RWDBValue::Double},
        {"date", RWDBValue::Date},         {"TIME", RWDBValue::DateTime},
        {"datetime", RWDBValue::DateTime}, {"number", RWDBValue::NoType},
        {"", RWDBValue::NoType},
    };
    for (const auto& n : names) EXPECT_EQ(DbParam::typeFromString(n.text), n.type) << n.text;

    const struct {
        RWDBValue::ValueType type;
        const char* name;
    } kinds[] = {
        {RWDBValue::Decimal, "FLOAT"},       {RWDBValue::Blob, "STRING"},
        {RWDBValue::Tiny, "UNKNOWN"},        {RWDBValue::UnsignedLong, "INT"},
        {RWDBValue::LongLong, "UNKNOWN"},    {RWDBValue::Date, "DATE"},
        {RWDBValue::DateTime, "DATETIME"},   {RWDBValue::NoType, "UNKNOWN"},
        {RWDBValue::UserDefined, "UNKNOWN"},
    };
    for (const auto& k : kinds) EXPECT_EQ(DbParam::typeToString(k.type), k.name) << k.type;
    EXPECT_EQ(&DbParam::typeToString(RWDBValue::Int), &DbParam::typeToString(RWDBValue::Short));
}

TEST(DbParam, EachKindGetsItsClassAndWideIntegersKeepTheirValue) {
    const struct {
        RWDBValue::ValueType type;
        const std::type_info* made;  // null: no parameter
    } kinds[] = {
        {RWDBValue::Short, &typeid(DbTypeParam<int>)},
        {RWDBValue::Int, &typeid(DbTypeParam<int>)},
        {RWDBValue::Long, &typeid(DbTypeParam<long>)},
        {RWDBValue::UnsignedInt, &typeid(DbTypeParam<long>)},
        {RWDBValue::Decimal, &typeid(DbTypeParam<double>)},
        {RWDBValue::Date, &typeid(DbTypeParam<RWDBDateTime>)},
        {RWDBValue::Blob, &typeid(DbTypeParam<RWCString>)},
        {RWDBValue::Tiny, nullptr},
        {RWDBValue::Duration, nullptr},
        {RWDBValue::NoType, nullptr},
    };
    for (const auto& k : kinds) {
        const Param p(DbParam::createType(k.type));
        if (!k.made) {
            EXPECT_FALSE(p) << k.type;
            continue;
        }
        ASSERT_TRUE(p) << k.type;
        const DbParam& made = *p;  // typeid of a named object: no side effects
        EXPECT_EQ(typeid(made), *k.made) << k.type;
        EXPECT_FALSE(p->isNull());
        EXPECT_FALSE(p->isOutput());
    }
    const Param big(DbParam::createType(RWDBValue::Long));
    big->valueFromString("9000000000");
    EXPECT_EQ(big->valueAsString(), "9000000000");

    const Param bound(DbParam::createOSql(RWDBValue::Int));
    const DbParam& boundParam = *bound;
    EXPECT_EQ(typeid(boundParam), typeid(DbOSqlParam<int>));
    EXPECT_FALSE(DbParam::createOSql(RWDBValue::Duration));
}

TEST(DbParam, ProcedureColumnsMarkOutputs) {
    for (auto direction :
         {RWDBColumn::inParameter, RWDBColumn::outParameter, RWDBColumn::inOutParameter}) {
        const Param p(
            DbParam::createType(RWDBColumn("c", RWDBValue::Int, RWDBColumn::noLength, direction)));
        EXPECT_EQ(p->isOutput(), direction != RWDBColumn::inParameter);
    }
}

TEST(DbParam, CreationIsTracedWhenSwitchedOn) {
    TraceCapture log;
    {
        const Switch on("CV_TRACE_DBPARAM", "1");
        Param(DbParam::createType(RWDBValue::Double));
        Param(DbParam::createOSql(RWDBValue::String));
    }
    Param(DbParam::createType(RWDBValue::Int));
    EXPECT_TRUE(log.has("DbParam::CreateType()"));
    EXPECT_TRUE(log.has("double"));
    EXPECT_TRUE(log.has("DbParam::CreateOSql()"));
    EXPECT_TRUE(log.has("RWCString"));
    EXPECT_EQ(log.count("DbParam::"), 2u);
}

TEST(DbParam, ValuesReadAndPrintTheirTexts) {
    const struct {
        RWDBValue::ValueType type;
        const char* in;
        const char* out;
    } cases[] = {
        {RWDBValue::Int, " -2147483648 ", "-2147483648"},
        {RWDBValue::Int, "", "0"},
        {RWDBValue::Long, "99999999999", "99999999999"},
        {RWDBValue::Double, "0.1", "0.1"},
        {RWDBValue::Double, "1e20", "1E+20"},
        {RWDBValue::Double, "3", "3"},
        {RWDBValue::String, "  blanks kept  ", "  blanks kept  "},
        {RWDBValue::DateTime, "2005/03/01 12:30:00", "2005/03/01 12:30:00"},
        {RWDBValue::Date, "2005-03-01 07:05:09", "2005/03/01 07:05:09"},
        {RWDBValue::DateTime, "", ""},
    };
    for (const auto& c : cases) {
        const Param p(DbParam::createType(c.type));
        p->valueFromString(c.in);
        EXPECT_EQ(p->valueAsString(), c.out) << c.in;
        // The format is never looked at.
        const Param q(DbParam::createType(c.type));
        q->valueFromString(c.in, "%d.%m.%Y");
        EXPECT_EQ(q->valueAsString(), p->valueAsString()) << c.in;
    }
}

// A value the parameter cannot hold is refused, never cut or read as 0 or NULL.
TEST(DbParam, RefusesTextsItsTypeCannotHold) {
    const struct {
        RWDBValue::ValueType type;
        const char* in;
        const char* why;
    } cases[] = {
        {RWDBValue::Int, "99999999999", "\"99999999999\" is out of range for int"},
        {RWDBValue::Int, "-2147483649", "\"-2147483649\" is out of range for int"},
        {RWDBValue::Int, "42abc", "\"42abc\" is not a number"},
        {RWDBValue::Int, "x", "\"x\" is not a number"},
        {RWDBValue::Long, "99999999999999999999",
         "\"99999999999999999999\" is out of range for long"},
        {RWDBValue::Double, "1e999", "\"1e999\" is out of range for double"},
        {RWDBValue::Double, "nan", "\"nan\" is not a number"},
        {RWDBValue::DateTime, "garbage", "\"garbage\" is not a readable date-time"},
        {RWDBValue::Date, "2005/02/30", "\"2005/02/30\" is not a readable date-time"},
    };
    for (const auto& c : cases) {
        for (const Param& p :
             {Param(DbParam::createType(c.type)), Param(DbParam::createOSql(c.type))}) {
            try {
                p->valueFromString(c.in);
                ADD_FAILURE() << c.in << " was taken as " << p->valueAsString();
            } catch (const CvException& e) {
                EXPECT_STREQ(e.why(), c.why);
            }
        }
    }
}

TEST(RWEToString, ValueTextsKeepEveryValueOfItsKind) {
    const struct {
        RWDBValue value;
        const char* text;
    } cases[] = {
        {RWDBValue(RWDBValue::Int, "-7"), "-7"},
        {RWDBValue(RWDBValue::UnsignedInt, "4000000000"), "4000000000"},
        {RWDBValue(RWDBValue::UnsignedShort, "65535"), "65535"},
        {RWDBValue(RWDBValue::Long, "-9000000000"), "-9000000000"},
        {RWDBValue(RWDBValue::UnsignedLong, "18000000000000000000"), "18000000000000000000"},
        {RWDBValue(RWDBValue::LongLong, "9223372036854775807"), "9223372036854775807"},
        {RWDBValue(RWDBValue::UnsignedLongLong, "12"), "12"},
        {RWDBValue(RWDBValue::UnsignedChar, "A"), "A"},
        {RWDBValue(RWDBValue::Double, "0.1"), "0.1"},
        {RWDBValue(RWDBValue::Float, "1e20"), "1E+20"},
        {RWDBValue(RWDBValue::Decimal, "12345678901234567890.5"), "12345678901234567890.5"},
        {RWDBValue(RWDBValue::Date, "2005-03-01"), "2005/03/01"},
        {RWDBValue(RWDBValue::DateTime, "2005-03-01 12:30:05"), "2005/03/01 12:30:05"},
        {RWDBValue(RWDBValue::Duration, "P1DT2H"), "P1DT2H"},
        {RWDBValue(RWDBValue::String, "text"), "text"},
        {RWDBValue(RWDBValue::Blob, "\\x00"), ""},
        {RWDBValue(RWDBValue::UserDefined, "x"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RWEToString<RWDBValue>().toString(c.value), c.text) << c.value.asString();

    EXPECT_EQ(RWEToString<RWDBDateTime>().toString(RWDBDateTime()), "");
    EXPECT_EQ(RWEToString<RWDate>().toString(RWDate(0UL)), "");
    EXPECT_EQ(RWEToString<RWDate>().toString(RWDate(1, 3, 2005)), "2005/03/01");
    EXPECT_EQ(RWEToString<RWTime>().toString(RWTime(RWDate(1, 3, 2005), 23, 59, 58)),
              "2005/03/01 23:59:58");
    EXPECT_EQ(RWEToString<RWDateTime>().toString(RWDateTime(RWDateTime::invalid)), "");
    EXPECT_EQ(RWEFromString<RWDate>().fromString("2005/03/01 10:00:00"), RWDate(1, 3, 2005));
    EXPECT_EQ(RWEFromString<RWTime>().fromString("25:99").isValid(), false);
    // A year beyond the kit's date range is no date, not a wrapped-around one.
    EXPECT_FALSE(RWEFromString<RWDate>().fromString("2588808881/1/1").isValid());
}

}  // namespace
