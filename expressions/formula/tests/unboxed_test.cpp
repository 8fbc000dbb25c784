// Unboxed evaluation against evaluation through value bodies: random expressions over
// every operator, with INT, DOUBLE, DATE, TIME and STRING operands (literals and
// attributes), nulls, zeros, extreme values and NaNs, must give the same value, type and
// nullness and write the same warnings in each of three modes: through the bodies, node by
// node on unboxed scalars, and as the compiled programs of operator subtrees.
//
// The seed is fixed; FORMULA_DIFFERENTIAL_COUNT sets how many expressions to try (default
// 3000) and FORMULA_DIFFERENTIAL_SEED another seed, for longer runs by hand.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixturemodel.h"
#include "formula/attrnode.h"
#include "formula/expression.h"
#include "formula/literalnodes.h"
#include "formula/literals.h"
#include "formula/operatornodes.h"
#include "formulatest.h"
#include "testing/capture.h"
#include "testing/clock.h"

namespace {

using ftest::D;
using ftest::I;

enum Mode { bodies, nodes, compiled };

// The compiled programs in an expression's tree (only those with a typed form: `typed`).
int programs(CvExpression& e, bool typed = false) {
    struct Count : CvExpVisitor {
        bool typed;
        int n = 0;
        explicit Count(bool t) : typed(t) {}
        void visiting(CvExpNode* node) override {
            if (auto* op = dynamic_cast<CvExpOperatorNode*>(node))
                n += typed ? op->isTyped() : op->isCompiled();
            else if (auto* t = dynamic_cast<CvExpTernaryNode*>(node))
                n += !typed && t->isCompiled();  // the conditional has no typed form
        }
        int descendPdcExpression(CvExpNode*) override { return 1; }
    } count(typed);
    e.traverse(count);
    return count.n;
}

// A data model's own DOUBLE body: it may be null, so it is never unboxed.
class ModelDouble : public CvExpDoubleAttr {
  public:
    explicit ModelDouble(double v, bool null) : CvExpDoubleAttr(v), null_(null) {}
    int isNull() const override { return null_; }
    bool null_;
};

// Type, nullness and the exact value (bits of a double, day and second numbers).
std::string exact(const CvValue& v) {
    if (v.isNull()) return v.isEmpty() ? "empty" : "null body";
    std::string text = v.typeAsString().data();
    switch (v.type()) {
        case INT:
            return text + " " + std::to_string(v.getInt());
        case DOUBLE: {
            const double d = v.getDouble();
            // Which NaN operand an operation passes on is the compiler's choice.
            if (std::isnan(d)) return text + " nan";
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return text + " " + std::to_string(bits) + " (" + std::to_string(d) + ")";
        }
        case DATE:
            return text + " " + std::to_string(v.getDate().julian());
        case TIME:
            return text + " " + std::to_string(v.getTime().seconds());
        default:
            return text + " " + v.getString().data();
    }
}

long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

// Writes random expression texts of a requested type that pass the type checks.
class Generator {
  public:
    explicit Generator(unsigned seed) : random_(seed) {}

    std::string of(AttributeType type, int depth) {
        if (depth <= 0 || pick(4) == 0) return leaf(type);
        switch (type) {
            case INT:
                return integer(depth - 1);
            case DOUBLE:
                return real(depth - 1);
            case DATE:
            case TIME:
                return moment(type, depth - 1);
            default:
                return text(depth - 1);
        }
    }

  private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
    template <class T>
    const T& oneOf(const std::vector<T>& items) {
        return items[static_cast<size_t>(pick(static_cast<int>(items.size())))];
    }
    AttributeType number() { return pick(2) ? INT : DOUBLE; }
    std::string bin(const std::string& l, const char* op, const std::string& r) {
        return "(" + l + " " + op + " " + r + ")";
    }

    std::string leaf(AttributeType type) {
        switch (type) {
            case INT:
                return oneOf<std::string>({"i1", "i2", "i3", "0", "1", "7", "2147483647", "3"});
            case DOUBLE:
                return oneOf<std::string>({"d1", "d2", "d3", "0.0", "1.5", "1e308", "2.5e-3"});
            case DATE:
                return oneOf<std::string>({"dt1", "dt2"});
            case TIME:
                return oneOf<std::string>({"tm1", "tm2"});
            default:
                return oneOf<std::string>({"s1", "\"ab\"", "\"\""});
        }
    }

    std::string comparison(int depth) {
        static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
        const char* op = ops[pick(6)];
        switch (pick(5)) {
            case 0:
                return bin(of(DATE, depth), op, of(DATE, depth));
            case 1:
                return bin(of(TIME, depth), op, of(TIME, depth));
            case 2:
                return bin(of(STRING, depth), op, of(STRING, depth));
            default:
                return bin(of(number(), depth), op, of(number(), depth));
        }
    }

    std::string integer(int depth) {
        switch (pick(10)) {
            case 0:
                return bin(of(INT, depth), oneOf<std::string>({"+", "-", "*"}).c_str(),
                           of(INT, depth));
            case 1:
                return bin(of(INT, depth), "%", of(INT, depth));
            case 2:
                return bin(of(DATE, depth), "-", of(DATE, depth));
            case 3:
            case 4:
                return comparison(depth);
            case 5:
                return bin(of(number(), depth), pick(2) ? "AND" : "OR", of(number(), depth));
            case 6:
                return "!" + of(number(), depth);
            case 7:
                return "-" + of(INT, depth);
            case 8:
                return "(" + of(INT, depth) + " ? " + of(INT, depth) + " : " + of(INT, depth) + ")";
            default:
                return "(" + of(INT, depth) + ")";
        }
    }

    std::string real(int depth) {
        switch (pick(6)) {
            case 0: {
                // At least one DOUBLE operand.
                const bool left = pick(2);
                return bin(of(left ? DOUBLE : number(), depth),
                           oneOf<std::string>({"+", "-", "*", "/"}).c_str(),
                           of(left ? number() : DOUBLE, depth));
            }
            case 1:
                return bin(of(INT, depth), "/", of(INT, depth));
            case 2:
                return bin(of(number(), depth), "^", of(number(), depth));
            case 3:
                return "-" + of(DOUBLE, depth);
            case 4:
                return "(" + of(INT, depth) + " ? " + of(DOUBLE, depth) + " : " +
                       of(number(), depth) + ")";
            default:
                return "(FLOAT)" + of(number(), depth);
        }
    }

    // A DATE or a TIME: moved by days or seconds, or chosen.
    std::string moment(AttributeType type, int depth) {
        switch (pick(4)) {
            case 0:
                return bin(of(type, depth), "+", of(INT, depth));
            case 1:
                return bin(of(INT, depth), "+", of(type, depth));
            case 2:
                return bin(of(type, depth), "-", of(INT, depth));
            default:
                return "(" + of(INT, depth) + " ? " + of(type, depth) + " : " + of(type, depth) +
                       ")";
        }
    }

    std::string text(int depth) {
        static const AttributeType any[] = {INT, DOUBLE, DATE, TIME, STRING};
        switch (pick(3)) {
            case 0:
                return bin(of(STRING, depth), "+", of(any[pick(5)], depth));
            case 1:
                return bin(of(any[pick(5)], depth), "+", of(STRING, depth));
            default:
                return "(" + of(INT, depth) + " ? " + of(STRING, depth) + " : " +
                       of(STRING, depth) + ")";
        }
    }

    std::mt19937 random_;
};

class Unboxed : public ::testing::Test {
  protected:
    void SetUp() override {
        cells = model.addCollection("cells");
        for (const char* name : {"i1", "i2", "i3"}) ints.push_back(cells->addAttribute(name, INT));
        for (const char* name : {"d1", "d2", "d3"})
            doubles.push_back(cells->addAttribute(name, DOUBLE));
        for (const char* name : {"dt1", "dt2"}) dates.push_back(cells->addAttribute(name, DATE));
        for (const char* name : {"tm1", "tm2"}) times.push_back(cells->addAttribute(name, TIME));
        text = cells->addAttribute("s1", STRING);
    }
    void TearDown() override {
        CvExpNode::unboxedEvaluation(true);
        CvExpNode::compiledEvaluation(true);
    }

    // Objects whose values are drawn from the interesting ones; a value left out is null.
    void addObjects(std::mt19937& random, int count) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const std::vector<std::function<CvValue()>> intValues = {
            [] { return I(0); },       [] { return I(1); },     [] { return I(-1); },
            [] { return I(7); },       [] { return I(-3); },    [] { return I(INT_MAX); },
            [] { return I(INT_MIN); }, [] { return I(46341); }, [] { return CvValue(); },
            [] { return D(1e10); },  // a DOUBLE where an INT is declared, as sums give
        };
        const std::vector<std::function<CvValue()>> doubleValues = {
            [] { return D(0.0); },
            [] { return D(-0.0); },
            [] { return D(1.5); },
            [] { return D(-2.25); },
            [] { return D(1.000001); },
            [] { return D(DBL_MAX); },
            [] { return D(-DBL_MAX); },
            [] { return D(DBL_MIN / 4); },
            [=] { return D(inf); },
            [=] { return D(-inf); },
            [=] { return D(nan); },
            [=] { return D(-nan); },
            [] { return D(2147483647.0); },
            [] { return CvValue(); },
            [] { return CvValue(new ModelDouble(2.0, false)); },
            [] { return CvValue(new ModelDouble(2.0, true)); },
        };
        const std::vector<std::function<CvValue()>> dateValues = {
            [] { return CvValue(new CvExpDateAttr(RWDate(31, 1, 2004))); },
            [] { return CvValue(new CvExpDateAttr(RWDate(1, 3, 2004))); },
            [] { return CvValue(new CvExpDateAttr(RWDate(1UL))); },
            [] { return CvValue(new CvExpDateAttr(RWDate(0UL))); },
            [] { return CvValue(new CvExpDateAttr(RWDate(4294967295UL))); },
            [] { return CvValue(); },
        };
        const std::vector<std::function<CvValue()>> timeValues = {
            [] { return CvValue(new CvExpTimeAttr(RWTime(RWDate(31, 1, 2004), 12, 30, 0))); },
            [] { return CvValue(new CvExpTimeAttr(RWTime(1UL))); },
            [] { return CvValue(new CvExpTimeAttr(RWTime(0UL))); },
            [] { return CvValue(new CvExpTimeAttr(RWTime(5000000000UL))); },
            [] { return CvValue(); },
        };
        const std::vector<std::function<CvValue()>> textValues = {
            [] { return ftest::S("ab"); }, [] { return ftest::S(""); },
            [] { return ftest::S("12x"); }, [] { return CvValue(); }};
        auto draw = [&](const std::vector<std::function<CvValue()>>& from) {
            return from[random() % from.size()]();
        };
        for (int n = 0; n < count; ++n) {
            FixtureObject* o = cells->addObject(RWEString(n));
            for (int a : ints) o->set(a, draw(intValues));
            for (int a : doubles) o->set(a, draw(doubleValues));
            for (int a : dates) o->set(a, draw(dateValues));
            for (int a : times) o->set(a, draw(timeValues));
            o->set(text, draw(textValues));
            objects.push_back(cells->filterable(n));
        }
    }

    // The expression compiled and evaluated on every object in one mode: the error, or
    // each result with what was written while compiling and evaluating.
    std::vector<std::string> run(const std::string& source, Mode mode) {
        CvExpNode::unboxedEvaluation(mode != bodies);
        CvExpNode::compiledEvaluation(mode == compiled);
        std::vector<std::string> out;
        tvtest::CaptureStdout output;
        CvExpression e(source.c_str(), nullptr, cells);
        if (mode == compiled && e.isValid() && programs(e) > 0) ++compiledCount;
        if (mode == compiled && e.isValid() && programs(e, true) > 0) ++typedCount;
        if (!e.isValid()) out.push_back(e.errorString().data());
        for (size_t n = 0; e.isValid() && n < objects.size(); ++n) {
            out.push_back(exact(e.evaluate(&objects[n], nullptr)));
            std::cout << "(" << n << ")" << std::endl;  // places the warnings
        }
        out.push_back(output.take());
        return out;
    }

    // Compares the three modes on one text (`what` names it in failures); the results.
    std::vector<std::string> agree(const std::string& source, const std::string& what) {
        const std::vector<std::string> boxed = run(source, bodies);
        EXPECT_EQ(run(source, nodes), boxed) << what;
        EXPECT_EQ(run(source, compiled), boxed) << what;
        return boxed;
    }

    long compiledCount = 0;  // expressions that ran at least one program
    long typedCount = 0;     // those with a typed form of one
    tvtest::FakeClock clock{2004, 3, 7, 14, 5, 9};
    FixtureModel model;
    FixtureCollection* cells = nullptr;
    std::vector<int> ints, doubles, dates, times;
    int text = -1;
    std::vector<Filterable> objects;
};

TEST_F(Unboxed, RandomExpressionsGiveTheBodiesResults) {
    const auto seed = static_cast<unsigned>(envNumber("FORMULA_DIFFERENTIAL_SEED", 20261218));
    const long count = envNumber("FORMULA_DIFFERENTIAL_COUNT", 3000);
    std::mt19937 random(seed);
    addObjects(random, 24);
    Generator generate(seed);
    static const AttributeType types[] = {INT, INT, DOUBLE, DOUBLE, DATE, TIME, STRING};
    long valid = 0;
    for (long n = 0; n < count; ++n) {
        const std::string source = generate.of(types[n % 7], 1 + static_cast<int>(n % 4));
        const std::vector<std::string> boxed =
            agree(source, "seed " + std::to_string(seed) + " expression " + std::to_string(n) +
                              ": " + source);
        if (HasFailure()) return;
        if (boxed.size() > 2) ++valid;
    }
    // The generator writes well-typed expressions: nearly all of them compile, and most
    // of those run programs (the rest are single leaves, folded or string-typed casts).
    EXPECT_GT(valid, count * 9 / 10);
    EXPECT_GT(compiledCount, valid / 2);
    // About one in ten has numbers only, and a typed form.
    EXPECT_GT(typedCount, valid / 20);
}

// Programs over numbers only have a typed form; %, ^, the conditional, dates, times, strings
// and calls keep a program without one. Either way the results are the bodies', also
// where the typed form gives up (nulls, a DOUBLE in an INT attribute, overflow, NaNs,
// division by zero, infinities compared).
TEST_F(Unboxed, NumberOnlyProgramsHaveATypedForm) {
    std::mt19937 random(21);
    addObjects(random, 48);
    const struct {
        const char* text;
        bool typed;
    } cases[] = {
        {"(i1 + 2) * d1 > 10 AND i2 < 5", true},
        {"-d1 / i1 <> 0 OR !i2", true},
        {"i1 * i2 - i3 >= d2 + 1", true},
        {"i1 / i2 = d1", true},
        {"d1 = d1 OR d2 <> d2", true},
        {"-i1 + i2 * 46341", true},
        {"i1 % 2 = 0", false},
        {"d1 ^ 2 > 1", false},
        {"(i1 ? 1 : 2) + i2", false},
        {"dt1 - 2 > dt2", false},
        {"(FLOAT)i1 + 1", false},
    };
    for (const auto& c : cases) {
        agree(c.text, c.text);
        CvExpression e(c.text, nullptr, cells);
        ASSERT_TRUE(e.isValid()) << c.text << ": " << e.errorString().data();
        EXPECT_GT(programs(e), 0) << c.text;
        EXPECT_EQ(programs(e, true) > 0, c.typed) << c.text;
    }
}

// The cases the random run meets only by chance, each against the body operators.
TEST_F(Unboxed, EdgeCasesAgree) {
    std::mt19937 random(1);
    addObjects(random, 1);
    const char* const cases[] = {
        "2147483647 + 1",
        "-2147483647 - 3",
        "-2147483647 - 2",
        "46341 * 46341",
        "7 / 0",
        "7 % 0",
        "7.0 / 0.0",
        "-2147483647 % -1",
        "7 % 2.0",
        "(0.0 - 1.0) ^ 0.5",
        "10.0 ^ 400",
        "2 ^ 3",
        "1e308 * 10 - 1e308 * 10",
        "(1e308 * 10 - 1e308 * 10) = (1e308 * 10 - 1e308 * 10)",
        // Two NaNs of opposite signs: the text shows which one the sum or product keeps.
        "\"\" + ((1e308 * 10 - 1e308 * 10) + -(1e308 * 10 - 1e308 * 10))",
        "\"\" + (-(1e308 * 10 - 1e308 * 10) * (1e308 * 10 - 1e308 * 10))",
        "1.000001 = 1.000002",
        "1.00001 <> 1.00003",
        "-(0 - 2147483647 - 1)",
        "!0.0",
        "0.0 AND 1",
        "0.5 OR 0",
        "(1 ? 2.5 : 3)",
        "(0.5 ? 2 : 3.5)",
    };
    for (const char* text : cases) {
        const std::vector<std::string> boxed = agree(text, text);
        EXPECT_EQ(boxed.size(), 2u) << text;  // compiled; one object
    }
}

// The same edge cases with attribute operands, so that nothing folds and the programs
// compute them (each in its right-operand form: attribute, literal, call, subtree).
TEST_F(Unboxed, EdgeCasesOverAttributesAgree) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    FixtureObject* o = cells->addObject("edge");
    o->set(ints[0], I(INT_MAX));
    o->set(ints[1], I(-1));
    o->set(ints[2], I(0));
    o->set(doubles[0], D(nan));
    o->set(doubles[1], D(0.0));
    o->set(doubles[2], D(1e308));
    o->set(dates[0], CvValue(new CvExpDateAttr(RWDate(1UL))));
    o->set(times[0], CvValue(new CvExpTimeAttr(RWTime(1UL))));
    o->set(text, ftest::S("ab"));
    objects.push_back(cells->filterable(0));
    const char* const cases[] = {
        "i1 + 1",           "i1 + i1",          "-i1 - 3 - i1",      "i1 * 46341",
        "i1 / i3",          "i1 % i3",          "i1 % i2",           "(i1 + 0) % i2",
        "d3 * 10 - d3 * 10", "d1 + -d1",        "d1 * d1",           "-d1 * (FLOAT)d1",
        "d1 = d1",          "d1 = d1 + 0",      "d1 <> d1 + 0",      "d2 / d2",
        "d2 / (FLOAT)i3",   "(d2 - 1.0) ^ 0.5", "d3 ^ i1",           "i2 ^ d3",
        "dt1 - 2",          "dt1 + i1",         "dt1 - dt1",         "tm1 - 2",
        "tm1 + i1",         "-(0 - i1 - 1)",    "!d1",               "!(d2 + d2)",
        "d1 AND 1",         "d2 OR d1 OR i3",   "i3 AND i1 / i3 > 1", "(i3 ? 1 : d1)",
        "(i3 ? d1 : i1 + 1)", "(i2 ? dt1 : dt1 + 1)", "(i2 ? s1 : s1 + \"x\")",
        "s1 + i1",          "s1 = s1",          "s1 < s1 + \"a\"",
        "(i2 < 0 ? i1 : 0) + (d1 > 0 ? 1 : 0)", "((i1 + 1) * 2 > d3) AND (d2 - 1 < i3)",
    };
    for (const char* text : cases) {
        agree(text, text);
        CvExpression e(text, nullptr, cells);
        EXPECT_TRUE(e.isValid()) << text << ": " << e.errorString().data();
        EXPECT_GT(programs(e), 0) << text;
    }
}

// A copy of a compiled expression runs programs of its own, with the original's results,
// also after the original is gone.
TEST_F(Unboxed, CopiesAreCompiledToo) {
    std::mt19937 random(9);
    addObjects(random, 16);
    const char* text = "(i1 + 2) * d1 > 10 AND (dt1 - 3 = dt2 ? 1 : 0) = 1 OR -d2 <= i3";
    auto original = std::make_unique<CvExpression>(text, nullptr, cells);
    ASSERT_TRUE(original->isValid()) << original->errorString().data();
    EXPECT_EQ(programs(*original), 1);
    std::vector<std::string> before;
    for (Filterable& o : objects) before.push_back(exact(original->evaluate(&o, nullptr)));
    std::unique_ptr<CvExpression> copy(original->clone());
    original.reset();
    EXPECT_EQ(programs(*copy), 1);
    std::vector<std::string> after;
    for (Filterable& o : objects) after.push_back(exact(copy->evaluate(&o, nullptr)));
    EXPECT_EQ(after, before);
}

// Deep trees with attribute operands, so that nothing folds: nested arithmetic, long AND
// and OR chains (collapsed into one operand list) and conditionals over both, with nulls
// and warnings on the way.
TEST_F(Unboxed, DeepTreesAgree) {
    std::mt19937 random(5);
    addObjects(random, 16);
    for (int depth : {3, 7, 20, 40}) {
        std::string nested = "i1", chain = "d1 > 0";
        for (int n = 0; n < depth; ++n) {
            nested = "(i" + std::to_string(1 + n % 3) + (n % 2 ? " - " : " + ") + nested + ")";
            chain += n % 3 ? " AND d2 <> " + std::to_string(n) : " OR i2 / i3 > 1";
        }
        for (const std::string& text :
             {nested, chain, "(" + chain + " ? " + nested + " : -" + nested + ")"}) {
            const std::vector<std::string> boxed = agree(text, text);
            EXPECT_GT(boxed.size(), 2u) << text;
        }
    }
}

// A long sum and a long chain of conditions are one program each, made once for the whole
// tree by the outermost optimise().
TEST_F(Unboxed, LongChainsAreOneProgram) {
    std::mt19937 random(11);
    addObjects(random, 8);
    std::string sum = "i1", chain = "d1 > 0";
    for (int n = 0; n < 200; ++n) {
        sum += n % 2 ? " + d" + std::to_string(1 + n % 3) : " - i" + std::to_string(1 + n % 3);
        chain += n % 2 ? " AND i2 <> " + std::to_string(n) : " OR d3 < " + std::to_string(n);
    }
    for (const std::string& text : {sum, chain, "(" + chain + " ? " + sum + " : 0.0)"}) {
        agree(text, text.substr(0, 40));
        CvExpression e(text.c_str(), nullptr, cells);
        ASSERT_TRUE(e.isValid()) << e.errorString().data();
        EXPECT_EQ(programs(e), 1) << text.substr(0, 40);
    }
}

// A program addresses at most 65,535 instructions: a larger subtree is split into
// programs of its branches that fit, and gives the same results (null operands take the
// jumps).
TEST_F(Unboxed, SubtreesTooLargeForOneProgramAreSplit) {
    cells->addObject("three")->set(ints[0], I(3));
    cells->addObject("null");  // i1 null: the null tests jump
    for (int i = 0; i < 2; ++i) objects.push_back(cells->filterable(i));
    // A balanced sum of 2^16 attribute reads: about two instructions each.
    std::string sum = "i1";
    for (int level = 0; level < 16; ++level) sum = "(" + sum + " + " + sum + ")";
    const std::vector<std::string> boxed = agree(sum, "2^16 operands");
    ASSERT_EQ(boxed.size(), 3u);  // the two results and the output
    EXPECT_EQ(boxed[0], "INT 196608");
    EXPECT_NE(boxed[1], boxed[0]);
    CvExpression e(sum.c_str(), nullptr, cells);
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    EXPECT_GT(programs(e), 1);
}

// A value compared with itself is equal also when it is a NaN, as the bodies say; two NaN
// values are not.
TEST_F(Unboxed, AValueEqualsItselfEvenWhenNaN) {
    FixtureObject* o = cells->addObject("nan");
    o->set(doubles[0], D(std::numeric_limits<double>::quiet_NaN()));
    o->set(doubles[1], D(std::numeric_limits<double>::quiet_NaN()));
    objects.push_back(cells->filterable(0));
    for (Mode mode : {bodies, nodes, compiled}) {
        EXPECT_EQ(run("d1 = d1", mode).front(), "INT 1") << mode;
        EXPECT_EQ(run("d1 = d2", mode).front(), "INT 0") << mode;
    }
}

// Comparisons, AND, OR and arithmetic on numbers allocate nothing but their final result.
TEST_F(Unboxed, NumbersStayUnboxed) {
    FixtureObject* o = cells->addObject("x");
    o->set(ints[0], I(3));
    o->set(doubles[0], D(4.5));
    objects.push_back(cells->filterable(0));
    CvExpression e("(i1 + 2) * d1 > 10 AND i1 < 5", nullptr, cells);
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    const CvValue result = e.evaluate(&objects[0], nullptr);
    EXPECT_EQ(result.body(), CvValueBody::truth(true));

    CvExpression sum("(i1 + 2) * d1", nullptr, cells);
    CvScalar s;
    sum.root()->evaluateScalar(&objects[0], nullptr, s);
    EXPECT_EQ(s.kind, CvScalar::Double);
    EXPECT_EQ(s.d, 22.5);
    EXPECT_EQ(s.body, nullptr);
}

// Operators read literal operands and attribute references whose path ends in one
// attribute in place; references to calculations and multi-valued paths are evaluated as
// nodes. Either way the results are those of the bodies, also across relations, for
// objects a relation does not reach and for calculations on related objects.
TEST(UnboxedPaths, OperandsReadInPlaceGiveTheBodiesResults) {
    FixtureModel model;
    std::istringstream text(R"(collection cells
attribute traffic DOUBLE
attribute erlangs INT
relation sectors many sectors
calculation busy "traffic * 2"
object c1 traffic=10.5 erlangs=3 sectors=s1,s2
object c2 traffic=null erlangs=null
collection sectors
attribute load INT
relation cell one cells
object s1 load=5 cell=c1
object s2 load=null cell=c1
object s3 load=4
)");
    model.load(text);
    FixtureCollection* cells = model.collection("cells");
    FixtureCollection* sectors = model.collection("sectors");
    struct Case {
        FixtureCollection* from;
        const char* text;
        const char* first;  // the result on the first object, as ftest::show writes it
    } cases[] = {
        {sectors, "cell.traffic * load + 1", "DOUBLE 53.5"},
        {sectors, "cell.traffic > load AND load <> 7", "INT 1"},
        {sectors, "cell.busy - load", "DOUBLE 16.0"},
        {sectors, "load + cell.erlangs", "INT 8"},
        {sectors, "-cell.traffic", "DOUBLE -10.5"},
        {sectors, "(load > 4 ? cell.erlangs : 0)", "INT 3"},
        {cells, "busy + erlangs", "DOUBLE 24.0"},
        {cells, "sectors.load + \"!\"", "STRING {5}!"},
        {cells, "traffic * erlangs > 30 AND busy > 20 OR erlangs = 1", "INT 1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> answers[2];
        std::string first;
        for (bool unboxed : {false, true}) {
            CvExpNode::unboxedEvaluation(unboxed);
            CvExpression e(c.text, nullptr, c.from, nullptr, 0, model.pdcTable());
            ASSERT_TRUE(e.isValid()) << c.text << ": " << e.errorString().data();
            for (int n = 0; n < c.from->nFilterables(); ++n) {
                Filterable object = c.from->filterable(n);
                const CvValue value = e.evaluate(&object, nullptr);
                answers[unboxed].push_back(exact(value));
                if (n == 0 && unboxed) first = ftest::show(value);
            }
        }
        CvExpNode::unboxedEvaluation(true);
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(answers[1], answers[0]) << c.text;
    }
    // s3 reaches no cell; c2's values are null.
    CvExpression product("cell.traffic * load + 1", nullptr, sectors);
    Filterable s3 = sectors->filterable(2);
    EXPECT_EQ(exact(product.evaluate(&s3, nullptr)), "empty");

    // Which references are read in place.
    CvExpression refs("cell.traffic + cell.busy + sectors.load", nullptr, sectors, nullptr, 0,
                      model.pdcTable());
    ASSERT_TRUE(refs.isValid()) << refs.errorString().data();
    std::vector<std::string> inPlace;
    struct Visit : CvExpVisitor {
        std::vector<std::string>* out;
        void visiting(CvExpNode* node) override {
            if (auto* a = dynamic_cast<CvExpFilterableAttrNode*>(node))
                out->push_back(std::string(a->name().data()) + (a->plainSpec() ? " in place" : ""));
        }
        int descendPdcExpression(CvExpNode*) override { return 0; }
    } visit;
    visit.out = &inPlace;
    refs.traverse(visit);
    EXPECT_EQ(inPlace, (std::vector<std::string>{"cell.traffic in place", "cell.busy",
                                                 "sectors.load"}));
}

// One compiled expression shared by threads gives every thread the answers it gives alone.
TEST_F(Unboxed, SharedExpressionAcrossThreads) {
    std::mt19937 random(3);
    addObjects(random, 64);
    CvExpression e("((i1 + 2) * d1 > 10 AND i2 < 5) + (dt1 - 3 = dt2 ? 1 : 0) + (-d2 <= i3)",
                   nullptr, cells);
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    std::vector<std::string> alone;
    for (Filterable& o : objects) alone.push_back(exact(e.evaluate(&o, nullptr)));
    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread> threads;
    for (auto& answers : seen)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                for (size_t n = 0; n < objects.size(); ++n) {
                    const std::string value = exact(e.evaluate(&objects[n], nullptr));
                    if (round == 0)
                        answers.push_back(value);
                    else if (value != answers[n])
                        answers[n] = "changed: " + value;
                }
        });
    for (std::thread& t : threads) t.join();
    for (const auto& answers : seen) EXPECT_EQ(answers, alone);
}

}  // namespace
