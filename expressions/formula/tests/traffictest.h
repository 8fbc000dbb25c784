// Helpers of the traffic function tests: an expression's value with what it wrote on both
// output streams, comparison with a formula result, and argument nodes that count their
// evaluations or hand out a value that throws when read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formula/literals.h"
#include "formulatest.h"
#include "kitext/exception.h"
#include "nodetest.h"
#include "testing/capture.h"
#include "trafficmath/resultvalue.h"

namespace ttest {

struct Run {
    bool valid = false;
    std::string error;  // the pre-evaluation message when not valid
    CvValue value;
    std::string out;
    std::string err;
};

// Compiles (pre-evaluating and optimising) and evaluates the text once.
inline Run run(const char* text) {
    Run r;
    tvtest::CaptureStdout out;
    tvtest::CaptureStderr err;
    {
        CvExpression e(text);
        r.valid = e.isValid();
        if (r.valid)
            r.value = e.evaluate(nullptr);
        else
            r.error = e.errorString().data();
    }
    err.stop();
    out.stop();
    r.err = err.text();
    r.out = out.text();
    return r;
}

inline AttributeType typeOf(double) {
    return DOUBLE;
}
inline AttributeType typeOf(int) {
    return INT;
}

// The expression answers exactly what the formula answers: null for a refusal, else its
// value with the type of the formula's result.
template <class T>
void expectFormula(const char* text, const ResultValue<T>& expected) {
    SCOPED_TRACE(text);
    const Run r = run(text);
    ASSERT_TRUE(r.valid) << r.error;
    if (expected.error) {
        EXPECT_TRUE(r.value.isNull()) << r.value.getDouble();
        return;
    }
    ASSERT_FALSE(r.value.isNull()) << "expected " << expected.value;
    EXPECT_EQ(r.value.type(), typeOf(expected.value));
    EXPECT_EQ(r.value.getDouble(), static_cast<double>(expected.value));
}

// Each text fails pre-evaluation with exactly its message.
inline void expectRefused(std::initializer_list<std::pair<const char*, const char*>> cases) {
    for (auto [text, error] : cases) {
        const Run r = run(text);
        EXPECT_FALSE(r.valid) << text;
        EXPECT_EQ(r.error, error);
    }
}

// Each text evaluates to null and writes nothing.
inline void expectSilentNull(std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        const Run r = run(text);
        EXPECT_TRUE(r.valid) << text << ": " << r.error;
        EXPECT_TRUE(r.value.isNull()) << text;
        EXPECT_EQ(r.out + r.err, "") << text;
    }
}

// A call of constants is folded when compiled, and protects itself and its arguments.
inline void expectFoldedAndProtected(const CvExpression& e) {
    auto* call = static_cast<CvExpFunctionNode*>(e.root());
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(call->isConstant());
    EXPECT_TRUE(call->isProtectedExpression());
    for (int i = 0; i < call->entries(); ++i) EXPECT_TRUE(call->arg(i)->isProtectedExpression());
}

// A DOUBLE whose reading throws, as a value of a data model may.
class ThrowingDouble : public CvExpDoubleAttr {
  public:
    ThrowingDouble() : CvExpDoubleAttr(1.0) {}
    int getInt() const override { throw CvException("value not readable"); }
    double getDouble() const override { throw CvException("value not readable"); }
};

// An argument of a declared type that counts its evaluations (shared by copies).
class Probe : public ntest::Var {
  public:
    Probe(const char* name, AttributeType type, CvValue value)
        : ntest::Var(name, type, nullptr), value_(std::make_shared<CvValue>(value)) {}
    CvExpNode* clone() const override { return new Probe(*this); }
    CvValue evaluate(Filterable*, CvExpState*) override {
        ++*evaluations_;
        return *value_;
    }
    std::shared_ptr<CvValue> value_;
    std::shared_ptr<int> evaluations_ = std::make_shared<int>(0);
};

// Hands the nodes to the call as its arguments and pre-evaluates it.
inline void give(CvExpFunctionNode& call, std::initializer_list<CvExpNode*> nodes) {
    RWOrdered args;
    for (CvExpNode* n : nodes) args.append(n);
    call.init(args);
    RWEString error;
    EXPECT_TRUE(call.preeval(error, nullptr, nullptr, nullptr, 0)) << error.data();
}

}  // namespace ttest
