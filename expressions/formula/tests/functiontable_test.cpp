// The function node base and the function table.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formula/literalnodes.h"
#include "formula/literals.h"
#include "formulatest.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "nodetest.h"
#include "sysutil/formfile.h"

using ftest::show;

namespace {
// n ^ 2 of a numeric argument, checked as a number.
class Square : public CvExpFunctionNode {
  public:
    Square() : CvExpFunctionNode("square", 1, 0, DOUBLE) {}
    CvExpNode* clone() const override { return new Square(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override {
        if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
        return checkForNumericType(0, error, true);
    }
    CvValue evaluate(Filterable* object, CvExpState* state) override {
        if (isConstant()) return _cachedResult;
        const double v = evaluateArg(0, object, state).getDouble();
        return CvValue(new CvExpDoubleAttr(v * v));
    }
};

// A function of a given argument range, answering its argument count.
class Count : public CvExpFunctionNode {
  public:
    Count(const char* name, int min, int optional) : CvExpFunctionNode(name, min, optional, INT) {}
    CvExpNode* clone() const override { return new Count(*this); }
    CvValue evaluate(Filterable*, CvExpState*) override {
        return CvValue(new CvExpIntAttr(entries()));
    }
};

class Functions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CvExpFunctionTable table;
        CvExpFunctionTable::add(new Square, "Math", "FLOAT square(NUMBER N)", "N times N");
        CvExpFunctionTable::add(new Count("none", 0, 0), "Test", "INT none()", "0");
        CvExpFunctionTable::add(new Count("one", 1, 0), "Test", "INT one(ATTR A)", "1");
        CvExpFunctionTable::add(new Count("range", 1, 1), "Test", "INT range(A [,B])", "1..2");
        CvExpFunctionTable::add(new Count("many", 1, -1), "Test", "INT many(A, ...)", "1..");
        CvExpFunctionTable::add(new Count("two", 2, 0), "Test", "INT two(A, B)", "2");
    }
};

std::string answer(const char* text) {
    CvExpression e(text);
    if (!e.isValid()) return e.errorString().data();
    return show(e.evaluate(nullptr));
}
}  // namespace

TEST_F(Functions, CallsAndTheirErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"square(3)", "DOUBLE 9.0"},
        {"SQUARE(1 + 1) + 1", "DOUBLE 5.0"},
        {"Square(2.5)", "DOUBLE 6.25"},
        {"none()", "INT 0"},
        {"range(1)", "INT 1"},
        {"range(1, 2)", "INT 2"},
        {"many(1, 2, 3, 4)", "INT 4"},
        {"many(, 1)", "INT 1"},
        {"square(\"a\")",
         "Argument Type Mismatch: Function square(). NUMBER expected, not STRING.\nsquare(\"a\")"},
        {"none(1)",
         "Invalid number of arguments for function none(). Expected 0 argument, not 1.\nnone(1)"},
        {"one()",
         "Invalid number of arguments for function one(). Expected 1 argument, not 0.\none()"},
        {"two(1)",
         "Invalid number of arguments for function two(). Expected 2 arguments, not "
         "1.\ntwo(1)"},
        {"range(1, 2, 3)",
         "Invalid number of arguments for function range(). Expected 1..2 "
         "arguments, not 3.\nrange(1, 2, 3)"},
        {"many()",
         "Invalid number of arguments for function many(). Expected 1..Infinity "
         "arguments, not 0.\nmany()"},
        {"square(1", "Syntax Error: Unexpected end of expression."},
        {"square 1", "Syntax Error: Last token parsed was \"1\" "},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(answer(text), expected) << text;

    CvExpression call("square(2) * 2");
    EXPECT_EQ(std::string(call.asString(1).data()), "(square(2) * 2)");
    EXPECT_TRUE(call.isConstant());
}

TEST_F(Functions, ArgumentTypeChecks) {
    CvExpression e("two(1, 2.5)");
    auto* call = static_cast<CvExpFunctionNode*>(e.root());
    RWEString error("old");
    EXPECT_EQ(call->checkArgType(0, INT, error, 1), 1);
    EXPECT_EQ(call->checkArgType(1, INT, error, 0), 0);
    EXPECT_EQ(std::string(error.data()), "old");
    EXPECT_EQ(call->checkArgType(1, INT, error, 1), 0);
    EXPECT_EQ(
        std::string(error.data()),
        "Argument Type Mismatch for arg(1) in function two(). Expect INT, not DOUBLE.\ntwo(1, "
        "2.5)");
    EXPECT_EQ(call->checkArgType(2, INT, error, 1), 0);
    EXPECT_EQ(
        std::string(error.data()),
        "Argument count mismatch. Argument( 2) of function two(). Expected INT.\ntwo(1, 2.5)");
}

TEST_F(Functions, TableLookupRegistrationAndRemoval) {
    CvExpFunctionTableEntry* entry = CvExpFunctionTable::findFunction("sQuArE");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string(entry->data()), "square");
    EXPECT_EQ(std::string(entry->signature().data()), "FLOAT square(NUMBER N)");
    std::unique_ptr<CvExpFunctionNode> copy(entry->clone());
    EXPECT_NE(copy.get(), entry->prototype());

    ftest::Stdout out;
    auto* again = new Count("SQUARE", 0, 0);
    EXPECT_EQ(CvExpFunctionTable::add(again, "Other", "", ""), 0);
    EXPECT_EQ(CvExpFunctionTable::deRegister("square", again), 0);
    delete again;
    EXPECT_EQ(out.text(),
              "Internal Expression Error: Function already in table \"Other::SQUARE\"\n"
              "Internal Expression Error: Function square not in the function table \"\n");

    auto sorted = CvExpFunctionTable::sortedEntries("Test");
    ASSERT_EQ(sorted.size(), 5u);
    EXPECT_EQ(std::string(sorted.front()->data()), "many");

    auto* gone = new Count("gone", 0, 0);
    ASSERT_EQ(CvExpFunctionTable::add(gone, "Test", "", ""), 1);
    EXPECT_EQ(CvExpFunctionTable::deRegister("GONE", gone), 1);
    EXPECT_EQ(CvExpFunctionTable::findFunction("gone"), nullptr);
}

TEST_F(Functions, CopiesAndDescriptions) {
    CvExpression e("many(1, 2 + 3)");
    auto* call = static_cast<CvExpFunctionNode*>(e.root());
    std::unique_ptr<CvExpNode> copy(call->clone());
    EXPECT_EQ(copy->asString(), call->asString());
    EXPECT_NE(static_cast<CvExpFunctionNode*>(copy.get())->arg(0), call->arg(0));
    FormFileEntry root("ROOT", 0, 0);
    call->asFormFileEntry(&root);
    const std::string text = root.writeToString("").data();
    EXPECT_NE(text.find("MinNumArgs"), std::string::npos) << text;
    EXPECT_NE(text.find("Infinite"), std::string::npos) << text;
    // A call of an argument-free function folds.
    CvExpression none("none()");
    EXPECT_TRUE(none.isConstant());
}

// The base's evaluation order: a folded call answers its cached value, the strict arguments
// are read in order up to the first null one, and only then does the function compute.
TEST(FunctionEvaluation, FoldedCallsAndStrictArguments) {
    // 10 * A + B of two strict INT arguments, counting its computations.
    class Pair : public CvExpFunctionNode {
      public:
        Pair() : CvExpFunctionNode("pair", 2, 0, INT) { _strictArgs = 2; }
        CvExpNode* clone() const override { return new Pair(*this); }
        int computations = 0;

      protected:
        CvValue evaluateCall(const CvValue* args, Filterable*, CvExpState*) override {
            ++computations;
            return CvValue(new CvExpIntAttr(10 * args[0].getInt() + args[1].getInt()));
        }
    };
    // A variable argument that counts its reads.
    class Watch : public ntest::Var {
      public:
        explicit Watch(CvValue* v) : Var("w", INT, v) {}
        CvValue evaluate(Filterable* o, CvExpState* s) override {
            ++reads;
            return Var::evaluate(o, s);
        }
        int reads = 0;
    };
    CvValue a, b;
    auto* wa = new Watch(&a);
    auto* wb = new Watch(&b);
    Pair pair;
    RWOrdered args;
    args.insert(wa);
    args.insert(wb);
    pair.init(args);

    EXPECT_EQ(show(pair.evaluate(nullptr, nullptr)), "null");
    EXPECT_EQ(wa->reads, 1);
    EXPECT_EQ(wb->reads, 0) << "an argument after a null strict one is not read";
    a = CvValue(new CvExpIntAttr(1));
    EXPECT_EQ(show(pair.evaluate(nullptr, nullptr)), "null");
    EXPECT_EQ(wb->reads, 1);
    EXPECT_EQ(pair.computations, 0);
    b = CvValue(new CvExpIntAttr(2));
    EXPECT_EQ(show(pair.evaluate(nullptr, nullptr)), "INT 12");
    EXPECT_EQ(pair.computations, 1);

    Pair folded;
    RWOrdered literals;
    literals.insert(new CvExpIntAttrNode("3"));
    literals.insert(new CvExpIntAttrNode("4"));
    folded.init(literals);
    EXPECT_EQ(folded.optimise(nullptr), 1);
    EXPECT_EQ(show(folded.evaluate(nullptr, nullptr)), "INT 34");
    EXPECT_EQ(show(folded.evaluate(nullptr, nullptr)), "INT 34");
    EXPECT_EQ(folded.computations, 1) << "a folded call computes once, while folding";

    // A class without a body of its own can only be evaluated once folded.
    class Bare : public CvExpFunctionNode {
      public:
        Bare() : CvExpFunctionNode("bare", 0, 0, INT) {}
        CvExpNode* clone() const override { return new Bare(*this); }
    };
    Bare bare;
    EXPECT_THROW(bare.evaluate(nullptr, nullptr), CvException);
}

// Calls are copied under the table lock: removing a function while another thread parses
// calls of it never hands the parser a destroyed prototype.
TEST_F(Functions, RemovalWhileParsingIsSafe) {
    std::atomic<bool> stop{false};
    std::thread parser([&] {
        while (!stop) {
            CvExpression e("flip()");
            // Either the call was copied whole, or the name was not found; ASan reports a
            // prototype used after its removal.
            if (e.isValid()) {
                EXPECT_EQ(show(e.evaluate(nullptr)), "INT 0");
            }
        }
    });
    for (int i = 0; i < 500; ++i) {
        auto* node = new Count("flip", 0, 0);
        ASSERT_EQ(CvExpFunctionTable::add(node, "Test", "INT flip()", "0"), 1);
        EXPECT_EQ(CvExpFunctionTable::deRegister("flip", node), 1);
    }
    stop = true;
    parser.join();
    std::unique_ptr<CvExpFunctionNode> copy(CvExpFunctionTable::cloneFunction("SQUARE"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), RWEString("square"));
    EXPECT_EQ(CvExpFunctionTable::cloneFunction("flip"), nullptr);
}
