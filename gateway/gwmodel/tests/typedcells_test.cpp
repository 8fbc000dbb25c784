// Compiled expressions reading package cells as plain numbers (CvObjectBody::ownNumber)
// against evaluation through the attribute bodies: the same results, warnings included,
// for ints, doubles, nulls, division by zero, % and ^ with negatives and the int limits.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formula/expnode.h"
#include "formula/expression.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "formula/valuepool.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "testing/capture.h"

namespace {

// Type, nullness and the exact value (bits of a double).
std::string exact(const CvValue& v) {
    if (v.isNull()) return v.isEmpty() ? "empty" : "null body";
    std::string text = v.typeAsString().data();
    if (v.type() == INT) return text + " " + std::to_string(v.getInt());
    if (v.type() != DOUBLE) return text + " " + v.getString().data();
    const double d = v.getDouble();
    // Which NaN operand an operation passes on is the compiler's choice.
    if (std::isnan(d)) return text + " nan";
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return text + " " + std::to_string(bits) + " (" + std::to_string(d) + ")";
}

const int intCells[] = {0,       1,           -1,      2,       -3,         7,
                        46341,   -46341,      INT_MAX, INT_MIN, -2147483646, 1000000,
                        -65536,  cvNullIntCell};
const double doubleCells[] = {0.0,     -0.0,     0.5,     -2.5,  3.0,
                              1e308,   -1e308,   1e-310,  -7.25, std::numeric_limits<double>::infinity(),
                              std::nan(""), 2147483648.0, cvNullDoubleCell};

// Cells: a and b INT, x and y DOUBLE, t TIME; objects over the edge values above.
struct Cells {
    CvPackage package{"Cells", nullptr};
    CvColumn* a = package.addAttributeColumn("a", INT);
    CvColumn* b = package.addAttributeColumn("b", UINT);
    CvColumn* x = package.addAttributeColumn("x", DOUBLE);
    CvColumn* y = package.addAttributeColumn("y", FLOAT);
    CvColumn* t = package.addAttributeColumn("t", TIME);
    std::vector<Filterable> objects;

    CvObjectBody* add(int ai, int bi, double xd, double yd) {
        CvObjectBody* o = package.createManagedObject();
        const CvRowRef r = o->rowRef();
        a->segment(r.segment)->setInt(r.row, ai);
        b->segment(r.segment)->setInt(r.row, bi);
        x->segment(r.segment)->setDouble(r.row, xd);
        y->segment(r.segment)->setDouble(r.row, yd);
        t->segment(r.segment)->setInt(r.row, 1000);
        objects.emplace_back(o);
        return o;
    }
    explicit Cells(unsigned seed) {
        std::mt19937 random(seed);
        auto i = [&] { return intCells[random() % std::size(intCells)]; };
        auto d = [&] { return doubleCells[random() % std::size(doubleCells)]; };
        // Every int beside every int once, then random rows.
        for (int p : intCells)
            for (int q : intCells) add(p, q, d(), d());
        for (int n = 0; n < 200; ++n) add(i(), i(), d(), d());
    }

    // Each object's result with what was written, in the evaluation mode asked for.
    std::vector<std::string> run(const std::string& text, bool bodies) {
        CvExpNode::unboxedEvaluation(!bodies);
        std::vector<std::string> out;
        {
            tvtest::CaptureStdout output;
            tvtest::CaptureStderr errors;
            CvExpression e(text.c_str(), nullptr, &package, nullptr, 0, nullptr, nullptr, nullptr);
            if (!e.isValid()) out.push_back(e.errorString().data());
            for (size_t n = 0; e.isValid() && n < objects.size(); ++n) {
                out.push_back(exact(e.evaluate(&objects[n], nullptr)));
                std::cout << "(" << n << ")" << std::endl;  // places the warnings
                std::cerr << "(" << n << ")" << std::endl;
            }
            out.push_back(output.take());
            out.push_back(errors.take());
        }
        CvExpNode::unboxedEvaluation(true);
        return out;
    }
};

// Random expression texts over the cells and a few constants.
class Generator {
  public:
    explicit Generator(unsigned seed) : random_(seed) {}
    std::string of(int depth) {
        if (depth == 0 || pick(4) == 0) {
            static const char* const leaves[] = {"a", "b", "x", "y", "0", "2", "-1", "0.5", "3.0"};
            return leaves[pick(static_cast<int>(std::size(leaves)))];
        }
        static const char* const binary[] = {" + ", " - ", " * ", " / ", " % ", " ^ ", " < ",
                                             " <= ", " > ", " >= ", " == ", " != ", " && ", " || "};
        const int k = pick(static_cast<int>(std::size(binary)) + 2);
        // Appended, not joined: GCC's -Wrestrict misreads a short literal + string.
        const int unary = k - static_cast<int>(std::size(binary));
        std::string text(unary == 0 ? "-(" : unary == 1 ? "!(" : "(");
        if (unary >= 0) {
            text.append(of(depth - 1));
        } else {
            text.append(of(depth - 1));
            text.append(binary[k]);
            text.append(of(depth - 1));
        }
        text.append(")");
        return text;
    }

  private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
    std::mt19937 random_;
};

TEST(TypedCells, ReadAsNumbersOnlyFromPlainColumns) {
    Cells cells(1);
    CvObjectBody* o = cells.add(5, cvNullIntCell, -1.5, cvNullDoubleCell);
    const auto index = [&](const char* name) { return cells.package.attrIndex(name); };
    int i = 0;
    double d = 0;
    EXPECT_EQ(o->ownNumber(index("a"), i, d), CvScalar::Int);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(o->ownNumber(index("b"), i, d), CvScalar::Null);
    EXPECT_EQ(o->ownNumber(index("x"), i, d), CvScalar::Double);
    EXPECT_EQ(d, -1.5);
    EXPECT_EQ(o->ownNumber(index("y"), i, d), CvScalar::Null);
    // A time cell is an int with operators of its own; outside the columns nothing.
    EXPECT_EQ(o->ownNumber(index("t"), i, d), CvScalar::Boxed);
    EXPECT_EQ(o->ownNumber(-1, i, d), CvScalar::Boxed);
    EXPECT_EQ(o->ownNumber(cells.package.nAttributes(), i, d), CvScalar::Boxed);
}

// A pool whose values are attribute bodies of other classes: the cells are asked through
// those bodies, whose operators are their own.
TEST(TypedCells, APoolOfOtherBodiesIsAskedThroughTheBodies) {
    struct OwnInt : CvIntAttribute {
        CvValueBody* ADD(const CvValueBody*) const override { return new CvExpIntAttr(-1); }
    };
    struct OwnDouble : CvDoubleAttribute {
        CvValueBody* ADD(const CvValueBody*) const override { return new CvExpDoubleAttr(-2); }
    };
    struct Own : CvValuePool {
        Own() : CvValuePool(nullptr) {}
        CvValueBody* allocate(AttributeType type) override {
            if (type == INT) return new OwnInt;
            if (type == DOUBLE) return new OwnDouble;
            return nullptr;
        }
        void free(CvValueBody* body) override { delete body; }
    };
    Cells cells(2);
    CvObjectBody* o = cells.add(5, 6, 1.0, 2.0);
    int i = 0;
    double d = 0;
    ASSERT_EQ(o->ownNumber(cells.package.attrIndex("a"), i, d), CvScalar::Int);
    cells.package.valuePool(new Own);
    EXPECT_EQ(o->ownNumber(cells.package.attrIndex("a"), i, d), CvScalar::Boxed);
    EXPECT_EQ(o->ownNumber(cells.package.attrIndex("x"), i, d), CvScalar::Boxed);
    Filterable f(o);
    CvExpression ints("a + 1", nullptr, &cells.package, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(exact(ints.evaluate(&f, nullptr)), "INT -1");
    CvExpression doubles("x + 1.5", nullptr, &cells.package, nullptr, 0, nullptr, nullptr,
                         nullptr);
    EXPECT_EQ(exact(doubles.evaluate(&f, nullptr)).substr(0, 6), "DOUBLE");
    EXPECT_NE(exact(doubles.evaluate(&f, nullptr)).find("(-2.0"), std::string::npos);
}

// With the plain attribute bodies a number-only expression reads its cells without making a
// body (the pool is asked once per column, whether its values are the plain ones).
TEST(TypedCells, NumberOnlyExpressionsMakeNoBodies) {
    struct Counting : CvValuePool {
        Counting() : CvValuePool(nullptr) {}
        int made = 0;
        CvValueBody* allocate(AttributeType type) override {
            ++made;
            if (type == INT) return new CvIntAttribute;
            if (type == DOUBLE) return new CvDoubleAttribute;
            return nullptr;
        }
        void free(CvValueBody* body) override { delete body; }
    };
    Cells cells(4);
    std::vector<Filterable> objects;
    for (int n = 0; n < 10; ++n) objects.emplace_back(cells.add(n, 2 * n + 1, n / 4.0, 1.5));
    auto* pool = new Counting;
    cells.package.valuePool(pool);
    CvExpression e("a * b + x / y > 3 && -a < 0.5", nullptr, &cells.package, nullptr, 0, nullptr,
                   nullptr, nullptr);
    ASSERT_TRUE(e.isValid());
    std::string results;
    for (Filterable& f : objects) results += exact(e.evaluate(&f, nullptr)) + ",";
    EXPECT_EQ(results, "INT 0,INT 1,INT 1,INT 1,INT 1,INT 1,INT 1,INT 1,INT 1,INT 1,");
    EXPECT_EQ(pool->made, 4);
}

TEST(TypedCells, ExpressionsGiveTheBodiesResults) {
    Cells cells(3);
    std::vector<std::string> texts = {
        "a + b", "a - b", "a * b", "a / b", "a % b", "a ^ b", "x / y", "x ^ y", "a / x",
        "x / a", "a ^ x", "x ^ a", "-a", "-x", "!a", "!x", "a == b", "x == y", "a < x",
        "x != y", "a && x", "x || y", "a / 0", "x / 0", "a / 0.5", "a * 2", "x * 2",
        "b / (y + 1)", "(a + b) * (x - y) > 3", "a * 46341 + b", "-(a - 1)"};
    Generator generate(20261228);
    for (int n = 0; n < 400; ++n) texts.push_back(generate.of(1 + n % 4));
    for (const std::string& text : texts) {
        EXPECT_EQ(cells.run(text, false), cells.run(text, true)) << text;
        if (HasFailure()) return;
    }
}

}  // namespace
