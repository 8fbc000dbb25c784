// Attribute definitions: envelopes and bodies, qualifiers, copies, types, and the one-line
// text form read from template tokens and written back.
#include <gtest/gtest.h>

#include <sstream>

#include "gatewaytest.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributerelationdef.h"
#include "testing/capture.h"

namespace {

using gwtest::member;

TEST(Definitions, DefaultsOfAnEmptyDefinition) {
    AttributeDef d;
    EXPECT_EQ(d.name(), RWEString("* UNDEFINED *"));
    EXPECT_EQ(d.relatedName(), RWEString("** UNKNOWN **"));
    EXPECT_EQ(d.dictionaryIndex(), -1);
    EXPECT_EQ(d.entries(), 0u);
    EXPECT_EQ(d.regexpString(), RWEString("[A-Za-z0-9_]*"));
    std::ostringstream out;
    d.dprint(0, out, 1);
    EXPECT_EQ(out.str(), "Attribute Name: <NULL>.\n");
    EXPECT_EQ(d.compareTo(nullptr), -1);
    EXPECT_EQ(d.newValue(), nullptr);
    EXPECT_EQ(AttributeRelationDef().reverseName(), RWEString("* UNDEFINED *(rev)"));
}

TEST(Definitions, RangeSettersNeedARange) {
    AttributeDef d(ATT_TYPE_INT);
    tvtest::CaptureStderr err;
    d.lowerInt(5);
    EXPECT_EQ(d.lowerInt(), 0);
    EXPECT_EQ(err.text(), "Internal Warning: AttributeDef::lowerInt( int )\n"
                          "                  Setting range value when range does not apply.\n");
    auto n = member("INT n RANGE 10 1");
    EXPECT_EQ(n->lowerInt(), 1);
    EXPECT_EQ(n->upperInt(), 10);
    n->lowerInt(5);
    EXPECT_EQ(n->lowerInt(), 5);
}

TEST(Definitions, EnumerationListsAndCopies) {
    AttributeDef d(ATT_TYPE_STRING);
    d.addEnumValue("ignored");
    EXPECT_EQ(d.enumeratedValues(), nullptr);
    d.enumApplies(1);
    d.addEnumValue("a");
    EXPECT_EQ(d.enumeratedValues()->entries(), 1u);
    d.enumApplies(0);
    EXPECT_EQ(d.enumeratedValues(), nullptr);

    auto s = member("STRING colour ENUM red green");
    auto copy = std::make_unique<AttributeDef>(*s);
    ASSERT_NE(copy->body(), nullptr);
    EXPECT_NE(copy->body(), s->body());
    s.reset();  // the copy owns its own body
    EXPECT_EQ(copy->name(), RWEString("colour"));
    EXPECT_EQ(copy->enumeratedValues()->entries(), 2u);

    AttributeDef other(ATT_TYPE_INT);
    other.name("colour");
    EXPECT_TRUE(copy->isEqual(&other));
    EXPECT_FALSE(*copy == other);
    AttributeDef aggregate(ATT_TYPE_AGGREGATE);
    AttributeDef group(ATT_TYPE_GROUP);
    aggregate = group;
    EXPECT_EQ(aggregate.type(), ATT_TYPE_AGGREGATE);
}

TEST(Definitions, CopiesKeepTheParentRelation) {
    auto r = member("RELATION owner Site PARENT PROPAGATEDELETE");
    AttributeDef plain(ATT_TYPE_RELATION);
    plain.parentRelation(1);
    plain.propagateDelete(1);
    AttributeDef copy(plain);
    EXPECT_EQ(copy.parentRelation(), 1);
    EXPECT_EQ(copy.propagateDelete(), 1);
    AttributeDef envelope(*r);
    EXPECT_EQ(envelope.parentRelation(), 1);
}

TEST(Definitions, VirtualTypesFollowTheirBindingWithoutLooping) {
    AttributeDef a(ATT_TYPE_VIRTUAL), b(ATT_TYPE_VIRTUAL), c(ATT_TYPE_VIRTUAL), i(ATT_TYPE_INT);
    EXPECT_EQ(a.getAttrType(), AttrType::INCOMPARABLE);
    a.virtualAttributeDef(&a);
    EXPECT_EQ(a.getAttrType(), AttrType::INCOMPARABLE);
    a.virtualAttributeDef(&b);
    b.virtualAttributeDef(&a);
    EXPECT_EQ(a.getAttrType(), AttrType::INCOMPARABLE);
    b.virtualAttributeDef(&c);
    c.virtualAttributeDef(&b);
    EXPECT_EQ(a.getAttrType(), AttrType::INCOMPARABLE);
    c.virtualAttributeDef(&i);
    EXPECT_EQ(a.getAttrType(), AttrType::INT);
    EXPECT_EQ(AttributeDef(ATT_TYPE_RELATIONMANY).getAttrType(), AttrType::INCOMPARABLE);
    EXPECT_EQ(AttributeDef(ATT_TYPE_FLOAT).getAttrType(), AttrType::DOUBLE);
}

TEST(TextForm, DefaultValuesInEveryPlacement) {
    for (const char* text : {"INT count = 5", "INT count=5", "INT count =5", "INT count= 5"}) {
        SCOPED_TRACE(text);
        auto d = member(text);
        EXPECT_EQ(d->type(), ATT_TYPE_INT);
        EXPECT_EQ(d->name(), RWEString("count"));
        int v = 0;
        d->defaultValue(v);
        EXPECT_TRUE(d->defaultValueApplies());
        EXPECT_EQ(v, 5);
    }
    auto label = member("STRING label=\"two words\"");
    RWEString text;
    label->defaultValue(text);
    EXPECT_EQ(text, RWEString("two words"));
    EXPECT_EQ(label->attributeDefAsString(), RWEString("STRING\tlabel=\"two words\""));
    auto again = member(label->attributeDefAsString().data());
    again->defaultValue(text);
    EXPECT_EQ(text, RWEString("two words"));
    auto named = member("STRING \"two words\"");
    EXPECT_EQ(named->name(), RWEString("two words"));
    EXPECT_EQ(member(named->attributeDefAsString().data())->name(), RWEString("two words"));
    // A quoted value that starts with a blank: the opening quote stands alone as a token.
    auto lone = member("STRING s REGEXP \" ab\" ENUM x");
    EXPECT_EQ(lone->regexpString(), RWEString(" ab"));
    EXPECT_EQ(lone->enumeratedValues()->entries(), 1u);
    EXPECT_EQ(lone->attributeDefAsString(), RWEString("STRING\ts\tREGEXP\t\" ab\"\tENUM\tx"));
    EXPECT_EQ(member(lone->attributeDefAsString().data())->regexpString(), RWEString(" ab"));
}

TEST(TextForm, WrittenLines) {
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"INT count=5 RANGE 0 100", "INT\tcount=5\tRANGE\t0\t100"},
        {"FLOAT ratio RANGE 2 0.5", "FLOAT\tratio\tRANGE\t0.500000\t2.000000"},
        {"STRING colour NOREAD ALIAS \"two words\"",
         "STRING\tcolour\tNOREAD\t\tALIAS\t\"two words\""},
        {"RELATION owner Site", "RELATION\towner\tSite\tREVERSE\towner(rev)"},
        {"RELATIONMANY sites Site", "RELATIONMANY\tsites\tSite"},
        {"STRING s REGEXP [A-Z]* ENUM a \"b c\"", "STRING\ts\tREGEXP\t[A-Z]*\tENUM\ta\t\"b c\""},
        {"INT n ALIAS tab.col", "INT\tn\tALIAS\ttab.col"},
        {"VIRTUAL total = a + b", "VIRTUAL\ttotal = a + b"},
        {"DATE d=03/15/99", "DATE\td=03/15/99"},
    };
    for (const Case& c : cases) EXPECT_EQ(member(c.text)->attributeDefAsString(), RWEString(c.line)) << c.text;
}

TEST(TextForm, QualifiersAndWhereTheyEnd) {
    auto alias = member("INT n ALIAS tab");
    EXPECT_EQ(alias->table(), RWEString("tab"));
    EXPECT_EQ(alias->column(), RWEString(""));
    auto noAlias = member("INT n ALIAS RANGE 1 2");
    EXPECT_FALSE(noAlias->aliasApplies());
    EXPECT_EQ(noAlias->upperInt(), 2);

    RWETokenizer tokens{RWCString("INT n NOWRITE NOREAD")};
    AttributeDef n(1, tokens);
    EXPECT_TRUE(n.noWriteApplies());
    EXPECT_FALSE(n.noReadApplies());
    EXPECT_EQ(RWEString(RWCString(tokens())), RWEString("NOREAD"));  // left in the stream

    RWETokenizer list{RWCString("STRING s ENUM a b c } rest")};
    AttributeDef s(1, list);
    EXPECT_EQ(s.enumeratedValues()->entries(), 3u);
    EXPECT_EQ(RWEString(RWCString(list())), RWEString("}"));

    // RELATIONMANY ends an ENUM list and a virtual expression like every definition.
    RWETokenizer many{RWCString("STRING s ENUM a RELATIONMANY m Site")};
    AttributeDef e(1, many);
    EXPECT_EQ(e.enumeratedValues()->entries(), 1u);
    AttributeDef m(1, many);
    EXPECT_EQ(m.type(), ATT_TYPE_RELATIONMANY);
    RWETokenizer virt{RWCString("VIRTUAL v = x\nRELATIONMANY m Site")};
    AttributeDef v(1, virt);
    EXPECT_EQ(v.virtualMap(), RWEString("x"));
    EXPECT_EQ(AttributeDef(1, virt).relatedName(), RWEString("Site"));

    AttributeDef unknown(1, *std::make_unique<RWETokenizer>(RWCString("AGGREGATE x")));
    EXPECT_EQ(unknown.type(), ATT_TYPE_UNKNOWN);
    AttributeDef byProgram(3, ATT_TYPE_INT, "n=4", "RANGE 1 3");
    EXPECT_EQ(byProgram.position(), 3);
    EXPECT_EQ(byProgram.upperInt(), 3);
    int four = 0;
    byProgram.defaultValue(four);
    EXPECT_EQ(four, 4);
}

TEST(TextForm, TimeRangesDoNotReadBack) {
    auto t = member("TIME t RANGE 03/15/99 03/16/99");
    EXPECT_EQ(t->lowerTime(), RWTime(RWDate(2451253UL)));
    const RWEString line = t->attributeDefAsString();
    EXPECT_EQ(line, RWEString("TIME\tt\tRANGE\t03/15/99 00:00:00\t03/16/99 00:00:00"));
    EXPECT_NE(member(line.data())->upperTime(), t->upperTime());
}

// A float range whose bounds are zeros of both signs reads back to itself: the zeros keep
// the order they were read in. The first is a fuzzed definition, whose bytes after "-00"
// are no part of the number.
TEST(TextForm, FloatRangesOfZerosOfBothSignsReadBack) {
    const struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"FLOAT  t=5 RANGE 0 -00\311\350&\010.25", "FLOAT\tt=5.000000\tRANGE\t0.000000\t-0.000000"},
        {"FLOAT z RANGE -0 0", "FLOAT\tz\tRANGE\t-0.000000\t0.000000"},
        {"FLOAT z RANGE 0.0000001 -0.0000001", "FLOAT\tz\tRANGE\t-0.000000\t0.000000"},
    };
    for (const Case& c : cases) {
        const RWEString line = member(c.text)->attributeDefAsString();
        EXPECT_EQ(line, RWEString(c.line)) << c.text;
        EXPECT_EQ(member(line.data())->attributeDefAsString(), line) << c.text;
    }
}

TEST(TextForm, ValuesMadeByTheDefinition) {
    auto d = member("INT n=3");
    RWETokenizer line{RWCString("8")};
    std::unique_ptr<Attribute> fromLine(d->newValue(line)), empty(d->newValue());
    EXPECT_EQ(fromLine->getInt(), 8);
    EXPECT_EQ(empty->getInt(), 3);
    EXPECT_EQ(empty->type(), ATT_TYPE_INT);
}

}  // namespace
