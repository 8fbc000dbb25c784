// Attribute values and typed columns: readings through the cell, writes through the value,
// the operator table with its edge cases, conversions from text and the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "formula/literals.h"
#include "formula/valuepool.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "testing/capture.h"
#include "testing/program.h"

namespace {

// A package with one column per stored type and one row.
struct Cells {
    CvPackage package{"Cells", nullptr};
    CvColumn* i = package.addAttributeColumn("i", UINT);
    CvColumn* d = package.addAttributeColumn("d", FLOAT);
    CvColumn* s = package.addAttributeColumn("s", STRING);
    CvColumn* t = package.addAttributeColumn("t", TIME);
    CvColumn* other = package.addAttributeColumn("r", RELATION_ONE);
    CvObjectBody* object = package.createManagedObject();
    CvRowRef row = object->rowRef();

    CvValue value(CvColumn* c) { return CvValue(c->value(row)); }
    CvValue withInt(int v) {
        i->segment(row.segment)->setInt(row.row, v);
        return value(i);
    }
    CvValue withDouble(double v) {
        d->segment(row.segment)->setDouble(row.row, v);
        return value(d);
    }
    CvValue withString(const char* v) {
        s->segment(row.segment)->setString(row.row, v);
        return value(s);
    }
};

// The result of a body operator, owned.
std::unique_ptr<CvValueBody> op(CvValueBody* (CvValueBody::*f)(const CvValueBody*) const,
                                const CvValue& a, CvValueBody* b) {
    std::unique_ptr<CvValueBody> other(b);
    CvValueBody* r = (a.body()->*f)(other.get());
    if (r == CvValueBody::_true_ || r == CvValueBody::_false_) return std::make_unique<CvExpIntAttr>(r->getInt());
    return std::unique_ptr<CvValueBody>(r);
}

std::string show(const std::unique_ptr<CvValueBody>& r) {
    if (!r) return "none";
    return std::string(CvValue::toString(r->type()).data()) + " " + r->getString().data();
}

TEST(Columns, TypesStorageAndRelationOnlyOperations) {
    Cells c;
    EXPECT_EQ(c.i->attributeType(), INT);
    EXPECT_EQ(c.d->attributeType(), DOUBLE);
    EXPECT_EQ(c.t->attributeType(), TIME);
    EXPECT_EQ(c.other->attributeType(), RELATION_ONE);
    EXPECT_EQ(c.other->dataHolder(), nullptr);
    EXPECT_EQ(c.other->value(c.row), nullptr);
    EXPECT_THROW(c.other->segment(0), CvException);
    EXPECT_EQ(c.i->segmentLength(), 1024);
    try {
        c.i->cardinality(c.row);
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "CvColumn::cardinality(). Illegal access - This is not a relationship attribute.");
    }
    EXPECT_THROW(c.i->object(c.row, 0), CvException);
    // New cells are null and print their stored form.
    EXPECT_TRUE(c.value(c.i).isNull());
    EXPECT_EQ(c.value(c.i).body()->getString(), "-2147483647");
    EXPECT_EQ(c.value(c.d).body()->getString(), "8.9884656743116E+307");
    EXPECT_TRUE(c.value(c.s).isNull());
    EXPECT_EQ(c.value(c.t).body()->getString(), "");
}

TEST(Columns, TextLoadsNeverFail) {
    Cells c;
    struct Case {
        CvColumn* Cells::*column;
        const char* text;
        const char* reads;  // getString of the cell; "null" for a null cell
    };
    const std::vector<Case> cases = {
        {&Cells::i, "abc", "0"},        {&Cells::i, "", "0"},
        {&Cells::i, "  42xyz", "42"},   {&Cells::i, "99999999999", "2147483647"},
        {&Cells::d, "2.5e1", "25.0"},   {&Cells::d, "x", "0.0"},
        {&Cells::s, "", "null"},        {&Cells::s, "text", "text"},
        {&Cells::t, "2007/04/09 14:09:43", "null"},
    };
    for (const Case& k : cases) {
        CvColumn* col = c.*k.column;
        col->setUnknownType(c.row, k.text);
        const CvValue v = c.value(col);
        if (std::string(k.reads) == "null")
            EXPECT_TRUE(v.isNull()) << k.text;
        else
            EXPECT_EQ(std::string(v.body()->getString().data()), k.reads) << k.text;
    }
    // stringVal through the value: the same rules; a time cell takes a time literal.
    c.value(c.i).body()->stringVal(RWEString("abc"));
    EXPECT_EQ(c.value(c.i).getInt(), 0);
    EXPECT_FALSE(c.value(c.i).isNull());
    c.value(c.t).body()->stringVal(RWEString("nonsense"));
    EXPECT_TRUE(c.value(c.t).isNull());
}

TEST(Values, ReadThroughTheCellAndWriteThrough) {
    Cells c;
    CvValue v = c.withInt(5);
    c.i->segment(c.row.segment)->setInt(c.row.row, 6);
    EXPECT_EQ(v.getInt(), 6);  // a later write is seen
    v.body()->intVal(7);
    EXPECT_EQ(c.i->segment(c.row.segment)->intValue(c.row.row), 7);
    v.body()->doubleVal(std::nan(""));
    EXPECT_EQ(v.getInt(), 0);
    v.body()->doubleVal(1e12);
    EXPECT_EQ(v.getInt(), 2147483647);
    v.body()->setNull();
    EXPECT_TRUE(v.isNull());
    EXPECT_THROW(v.body()->timeVal(RWTime(5UL)), CvException);

    CvValue sv = c.withString("ab");
    EXPECT_EQ(sv.getString(), "ab");
    EXPECT_EQ(sv.body()->getKey(), "ab");
    try {
        sv.body()->getInt();
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "CvStringAttribute::getInt is inappropriate for type.");
    }
    EXPECT_THROW(sv.body()->getDouble(), CvException);
    // A string value written into an integer cell reads through getInt and throws.
    EXPECT_THROW(c.i->setValue(c.row, sv.body()), CvException);
    c.i->setValue(Filterable(c.object), nullptr);
    EXPECT_THROW(c.i->setValue(Filterable(), nullptr), CvException);
    EXPECT_TRUE(c.value(c.i).isNull());
    CvExpDoubleAttr literal(2.9);
    c.i->setValue(c.row, &literal);
    EXPECT_EQ(c.value(c.i).getInt(), 2);
    sv.body()->doubleVal(3.0);
    EXPECT_EQ(sv.getString(), "3.0");

    CvValue dv = c.withDouble(std::nan(""));
    EXPECT_EQ(dv.getInt(), 0);
    EXPECT_EQ(dv.hash(), 0u);
    EXPECT_EQ(c.withDouble(1e300).getInt(), 2147483647);
    EXPECT_EQ(c.withDouble(1e300).hash(), 0xffffffffu);
    EXPECT_EQ(c.withDouble(-1e300).getInt(), -2147483647 - 1);
    EXPECT_EQ(c.withDouble(-1.0).hash(), 0xffffffffu);
    EXPECT_EQ(c.withDouble(-7.9).getInt(), -7);
}

using Op = CvValueBody* (CvValueBody::*)(const CvValueBody*) const;

TEST(Values, OperatorTable) {
    Cells c;
    struct Case {
        const char* name;
        std::function<CvValue(Cells&)> cell;
        Op op;
        std::function<CvValueBody*()> other;
        const char* result;
    };
    auto I = [](int v) { return [v](Cells& c) { return c.withInt(v); }; };
    auto D = [](double v) { return [v](Cells& c) { return c.withDouble(v); }; };
    auto S = [](const char* v) { return [v](Cells& c) { return c.withString(v); }; };
    auto i = [](int v) { return [v]() -> CvValueBody* { return new CvExpIntAttr(v); }; };
    auto d = [](double v) { return [v]() -> CvValueBody* { return new CvExpDoubleAttr(v); }; };
    auto s = [](const char* v) { return [v]() -> CvValueBody* { return new CvExpStringAttr(v); }; };
    const std::vector<Case> cases = {
        {"int add overflow", I(2147483647), &CvValueBody::ADD, i(1), "DOUBLE 2147483648.0"},
        {"int sub below margin", I(-2147483644), &CvValueBody::SUB, i(1), "DOUBLE -2147483645.0"},
        {"int add fraction cut", I(3), &CvValueBody::ADD, d(0.5), "INT 3"},
        {"int mul", I(-4), &CvValueBody::MUL, i(5), "INT -20"},
        {"int div", I(7), &CvValueBody::DIV, i(2), "DOUBLE 3.5"},
        {"int div by double", I(7), &CvValueBody::DIV, d(2.5), "DOUBLE 2.8"},
        {"int div zero", I(7), &CvValueBody::DIV, i(0), "none"},
        {"int mod sign", I(-7), &CvValueBody::MOD, i(3), "INT -1"},
        {"int mod zero", I(7), &CvValueBody::MOD, i(0), "none"},
        {"int min mod -1", I(-2147483647 - 1), &CvValueBody::MOD, i(-1), "INT 0"},
        {"int pow 31", I(2), &CvValueBody::POW, i(31), "none"},
        {"int pow 30", I(2), &CvValueBody::POW, i(30), "INT 1073741824"},
        {"int pow low", I(-2), &CvValueBody::POW, i(33), "INT -2147483648"},
        {"int and", I(2), &CvValueBody::AND, i(0), "INT 0"},
        {"int or", I(2), &CvValueBody::OR, i(0), "INT 1"},
        {"int lt", I(-3), &CvValueBody::LT, i(2), "INT 1"},
        {"int eq double", I(3), &CvValueBody::EQ, d(3.7), "INT 1"},
        {"double eq tolerance", D(1.0), &CvValueBody::EQ, d(1.000001), "INT 1"},
        {"double gt exact", D(1.000001), &CvValueBody::GT, d(1.0), "INT 1"},
        {"double eq nan", D(std::nan("")), &CvValueBody::EQ, d(1.0), "INT 0"},
        {"double ne nan", D(std::nan("")), &CvValueBody::NE, d(1.0), "INT 0"},
        {"double gt nan", D(std::nan("")), &CvValueBody::GT, d(1.0), "INT 0"},
        {"double div zero", D(1.0), &CvValueBody::DIV, d(0.0), "none"},
        {"double add", D(1.5), &CvValueBody::ADD, i(2), "DOUBLE 3.5"},
        {"double mod", D(1.5), &CvValueBody::MOD, i(2), "none"},
        {"double and", D(1.5), &CvValueBody::AND, i(2), "none"},
        {"double pow", D(2.0), &CvValueBody::POW, d(0.5), "DOUBLE 1.4142135623731"},
        {"string gt prefix", S("ab"), &CvValueBody::GT, s("abc"), "INT 0"},
        {"string lt prefix", S("ab"), &CvValueBody::LT, s("abc"), "INT 1"},
        {"string add", S("ab"), &CvValueBody::ADD, s("c"), "STRING abc"},
        {"string sub", S("ab"), &CvValueBody::SUB, s("c"), "none"},
        {"string eq", S("ab"), &CvValueBody::EQ, s("ab"), "INT 1"},
        {"string ne", S("ab"), &CvValueBody::NE, s("abc"), "INT 1"},
    };
    for (const Case& k : cases) {
        const CvValue v = k.cell(c);
        EXPECT_EQ(show(op(k.op, v, k.other())), k.result) << k.name;
    }
    EXPECT_EQ(show(std::unique_ptr<CvValueBody>(c.withInt(-2147483647 - 1).body()->negate())),
              "DOUBLE 2147483648.0");
    EXPECT_EQ(show(std::unique_ptr<CvValueBody>(c.withInt(5).body()->negate())), "INT -5");
    EXPECT_EQ(show(std::unique_ptr<CvValueBody>(c.withString("x").body()->negate())), "none");
    const CvValue a = c.withString("ab");
    const CvExpStringAttr abc("abc");
    EXPECT_LT(a.body()->compareTo(&abc), 0);
}

TEST(Values, DoublePowerWarnings) {
    Cells c;
    struct Case {
        double base, exponent;
        const char* first;
        const char* second;
    };
    const std::vector<Case> cases = {
        {1e300, 2.0, "Expression Warning: In 1e+300 ^ 2", "Numerical result out of range"},
        {-8.0, 0.5, "Expression Warning: In -8 ^ 0.5", "Numerical argument out of domain"},
    };
    for (const Case& k : cases) {
        tvtest::CaptureStderr err;
        const CvValue v = c.withDouble(k.base);
        EXPECT_EQ(show(op(&CvValueBody::POW, v, new CvExpDoubleAttr(k.exponent))), "none");
        EXPECT_EQ(err.take(), std::string(k.first) + "\n" + k.second + "\n");
    }
    // A negative base with an integral exponent is fine and silent.
    tvtest::CaptureStderr err;
    EXPECT_EQ(show(op(&CvValueBody::POW, c.withDouble(-2.0), new CvExpIntAttr(3))), "DOUBLE -8.0");
    EXPECT_EQ(err.take(), "");
}

TEST(Values, TimeCells) {
    struct Utc {
        const RWZone* old = RWZone::local(&RWZone::utc());
        ~Utc() { RWZone::local(old); }
    } utc;
    Cells c;
    CvValue t = c.value(c.t);
    t.body()->stringVal(RWEString("2007/04/09 14:09:43"));
    EXPECT_EQ(t.getInt(), -941386713);
    EXPECT_EQ(t.getString(), "2007/04/09 14:09:43");
    EXPECT_EQ(t.type(), TIME);
    const CvExpIntAttr sixty(60);
    std::unique_ptr<CvValueBody> later(t.body()->ADD(&sixty));
    RWEString text;
    later->valueAsString(text);
    EXPECT_EQ(text, "2007/04/09 14:10:43");
    std::unique_ptr<CvValueBody> earlier(t.body()->SUB(&sixty));
    earlier->valueAsString(text);
    EXPECT_EQ(text, "2007/04/09 14:08:43");
    EXPECT_EQ(t.body()->getDouble(), -941386713.0);
    EXPECT_EQ(t.body()->getTime().seconds(), 3353580583UL);
    // A null time stays null.
    t.body()->setNull();
    std::unique_ptr<CvValueBody> stillNull(t.body()->ADD(&sixty));
    EXPECT_FALSE(stillNull->getTime().isValid());
    t.body()->timeVal(RWTime(3353580583UL));
    EXPECT_EQ(t.getInt(), -941386713);
    CvValue sv = c.value(c.s);
    sv.body()->timeVal(RWTime(3353580583UL));
    EXPECT_EQ(sv.getString(), "2007/04/09 14:09:43");
    // A double gives the seconds truncated, over the whole unsigned range.
    const struct {
        double seconds;
        const char* text;
    } doubles[] = {{3353580583.0, "2007/04/09 14:09:43"}, {3353580583.9, "2007/04/09 14:09:43"},
                   {60.5, "1901/01/01 00:01:00"}, {4294967295.0, "2037/02/06 06:28:15"},
                   {1e12, "2037/02/06 06:28:15"}};
    for (const auto& d : doubles) {
        t.body()->doubleVal(d.seconds);
        EXPECT_EQ(t.getString(), d.text) << d.seconds;
    }
    for (double none : {-5.0, 0.0, std::nan("")}) {
        t.body()->doubleVal(none);
        EXPECT_TRUE(t.isNull()) << none;
    }
}

TEST(Values, ComeFromThePackagePool) {
    Cells c;
    CvValueBody* first;
    {
        const CvValue v = c.value(c.i);
        first = v.body();
        EXPECT_NE(first->pool(), nullptr);
    }
    // Released, then handed out again from the same sub-pool.
    const CvValue again = c.value(c.i);
    EXPECT_EQ(again.body(), first);
    auto* threaded = dynamic_cast<CvThreadedValuePool*>(c.package.valuePool());
    ASSERT_NE(threaded, nullptr);
    EXPECT_EQ(threaded->count(), 11);
    auto* sub = dynamic_cast<CvBlockValuePool*>(first->pool());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->blockSize(), 512);
    CvAttributeFactory factory;
    EXPECT_EQ(factory.newValue(RELATION_MANY, nullptr), nullptr);
    std::unique_ptr<CvValueBody> unbound(factory.newValue(STRING, nullptr));
    EXPECT_THROW(unbound->getString(), CvException);
}

}  // namespace
