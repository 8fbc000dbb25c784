// Relation values: the list form of one-to-many keys, the one-to-one key, their states,
// key operations and comparison.
#include <gtest/gtest.h>

#include <vector>

#include "gatewaytest.h"
#include "oldgateway/attrelation.h"
#include "testing/capture.h"

namespace {

std::vector<std::string> keys(const AttRelationMany& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.relationIdEntries(); ++i) out.push_back(v.relationId(i).str());
    return out;
}

AttRelationMany many(const char* field) {
    RWETokenizer line{RWCString(field)};
    return AttRelationMany(line, nullptr);
}

TEST(RelationMany, ListFormsOfADataLine) {
    using K = std::vector<std::string>;
    struct Case {
        const char* field;
        K keys;
        const char* printed;
    } cases[] = {
        {"{3,a,b,c}", {"a", "b", "c"}, "{3,a,b,c}"},
        {"{3,a}", {"a", "0", "0"}, "{3,a,0,0}"},
        {"{1,a,b}", {"a"}, "{1,a}"},
        {"a,b", {}, "{0}"},
        {"{2,a b,c}", {"a b", "c"}, "{2,a b,c}"},
        {"{2,a,a}", {"a", "a"}, "{2,a,a}"},
        {"", {}, "{0}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        AttRelationMany v = many(c.field);
        EXPECT_EQ(keys(v), c.keys);
        EXPECT_TRUE(v.valid());
        EXPECT_EQ(v.valueAsString(), RWEString(c.printed));
    }
}

TEST(RelationMany, ACountFarBeyondTheKeysIsRefused) {
    AttRelationMany v = many("{2000000000}");
    EXPECT_FALSE(v.valid());
    EXPECT_EQ(v.relationIdEntries(), 0);
    EXPECT_EQ(v.valueAsString(), RWEString(""));
    EXPECT_TRUE(many("{10002,a,b}").valid());  // within the allowance: padded with "0"
    EXPECT_EQ(many("{10002,a,b}").relationIdEntries(), 10002);
}

TEST(RelationMany, KeyOperationsFlagsAndComparison) {
    AttRelationMany v = many("{2,a,a}");
    EXPECT_FALSE(v.addRelation("a"));
    EXPECT_TRUE(v.addRelation("b"));
    EXPECT_TRUE(v.removeRelation("a"));
    EXPECT_EQ(keys(v), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(static_cast<RWEString>(v), RWEString("a, b"));
    v.valid(0);
    EXPECT_EQ(v.valueAsString(), RWEString(""));
    EXPECT_EQ(v.relationIdEntries(), 2);

    AttRelationMany ab = many("{2,a,b}"), aa = many("{2,a,a}");
    EXPECT_TRUE(ab == aa);
    EXPECT_FALSE(aa == ab);

    AttributeDef def(ATT_TYPE_RELATIONMANY);
    def.name("owners");
    tvtest::CaptureStderr err;
    ab.stringVal(def, "{1,x}");
    EXPECT_EQ(err.text(),
              "Internal Error: AttRelationMany::stringVal ( const char* ) called for attribute, "
              "owners.\n                Sorry not implemented.\n");
    EXPECT_EQ(keys(ab), (std::vector<std::string>{"a", "b"}));
}

TEST(RelationOne, KeysStatesAndPatterns) {
    RWETokenizer line{RWCString("{1,abc}\t{}\tab12")};
    AttRelationOne one(line, nullptr), none(line, nullptr), key(line, nullptr);
    EXPECT_EQ(one.valueAsString(), RWEString("abc"));
    EXPECT_EQ(none.relationIdEntries(), 0);
    EXPECT_EQ(none.valueAsString(), RWEString(""));
    AttributeDef def(ATT_TYPE_RELATION);
    AttRelationOne plain;
    plain.stringVal(def, "{1,x}");  // braces are not read here
    EXPECT_EQ(plain.relationId(0), RWEString("{1,x}"));

    none.isNull(1);
    EXPECT_EQ(none.relationIdEntries(), 1);
    EXPECT_EQ(none.relationId(0), RWEString("\x01"));

    AttRelationOne pattern, partial;
    pattern.stringVal(def, "ab.*");
    partial.stringVal(def, "ab");
    EXPECT_EQ(key.EQ(pattern), 1);
    EXPECT_EQ(key.EQ(partial), 0);
    EXPECT_TRUE(key.valueIsEqual(&pattern));
    EXPECT_TRUE(key.removeRelation("ab12"));
    EXPECT_EQ(key.relationIdEntries(), 0);
}

}  // namespace
