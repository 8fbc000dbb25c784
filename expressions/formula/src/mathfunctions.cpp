#include "formula/mathfunctions.h"

#include <cmath>
#include <iostream>

#include "builtinfunctions.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "tracelog/trace.h"

namespace {
CvValue number(double v) {
    return CvValue(new CvExpDoubleAttr(v));
}

// Made once and never released, so every "pi" node may hand it out at any time.
CvExpDoubleAttr* piAttr() {
    static CvExpDoubleAttr* const attr = [] {
        auto* a = new CvExpDoubleAttr(3.141592653589793);
        a->addReference();
        return a;
    }();
    return attr;
}

}  // namespace

void cvExpCallMessage(const char* prefix, const CvExpFunctionNode& node, Filterable* object) {
    RWEString text = RWEString(prefix) + node.asString();
    if (object) text += RWEString(" for object ") + object->idValue();
    cvExpMessage(text.data());
}

void cvExpMessage(const char* text) {
    CvOutputStreamLock::lock().acquire();
    std::cout << text << std::endl;
    CvOutputStreamLock::lock().release();
}

// --- bases -------------------------------------------------------------------------------

int CvExpNumericFunctionNode::preeval(RWEString& error, CvExpState* state,
                                      FilterableCollection* collection, RWOrdered* used,
                                      int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    int ok = 1;
    for (int i = 0; i < entries(); ++i) {
        const AttributeType type = arg(i)->returnType();
        if (CvValue::isNumericType(type)) continue;
        error = RWEString("Argument Type Mismatch: Function ") + name() +
                "(). NUMBER expected, not " + CvValue::toString(type) + "for argument " +
                RWEString(i) + ".\n" + asString();
        ok = 0;
    }
    return ok;
}

int CvExpNumericFunctionNode::optimise(CvExpState* state) {
    bool allConstant = true;
    for (auto& a : _args) {
        if (!a->optimise(state)) allConstant = false;
        if (a->isLinearPolynomial())
            a->setMaxLinearPolynomial();
        else
            a->setProtectedExpression();
    }
    if (!allConstant) return isConstant();
    cacheResult(evaluate(nullptr, state));
    setConstant();
    return 1;
}

int CvExpSimpleNumericFunctionNode::preeval(RWEString& error, CvExpState* state,
                                            FilterableCollection* collection, RWOrdered* used,
                                            int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return checkForNumericType(0, error, true);
}

int CvExpSimpleNumericFunctionNode::optimise(CvExpState* state) {
    const int result = CvExpFunctionNode::optimise(state);
    setProtectedExpression();
    return result;
}

CvValue CvExpSimpleNumericFunctionNode::evaluateCall(const CvValue* args, Filterable* object,
                                                     CvExpState*) {
    const CvValue& value = args[0];
    return compute(value, object);
}

void CvExpSimpleNumericFunctionNode::report(const char* prefix, Filterable* object) const {
    cvExpCallMessage(prefix, *this, object);
}

// --- one-argument functions --------------------------------------------------------------

int CvExpAbsFunctionNode::preeval(RWEString& error, CvExpState* state,
                                  FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpSimpleNumericFunctionNode::preeval(error, state, collection, used, options)) return 0;
    _returnType = arg(0)->returnType();
    return 1;
}

CvValue CvExpAbsFunctionNode::compute(const CvValue& v, Filterable*) {
    if (_returnType == INT) {
        // The absolute value of the smallest int does not fit: 64 bits, then saturate.
        const long long n = std::llabs(static_cast<long long>(v.getInt()));
        return CvValue(new CvExpIntAttr(n > 2147483647LL ? 2147483647 : static_cast<int>(n)));
    }
    const double x = v.getDouble();
    return number(x < 0.0 ? -x : x);
}

CvValue CvExpFloorFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(std::floor(v.getDouble()));
}

CvValue CvExpCeilFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(std::ceil(v.getDouble()));
}

CvValue CvExpRoundFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(std::rint(v.getDouble()));
}

CvValue CvExpTruncFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(static_cast<double>(v.getInt()));
}

CvValue CvExpLog10FunctionNode::compute(const CvValue& v, Filterable* object) {
    const double x = v.getDouble();
    if (x <= 0.0) {
        report("Expression Error: Trying to calculate ", object);
        return CvValue();
    }
    return number(std::log10(x));
}

CvValue CvExpLogFunctionNode::compute(const CvValue& v, Filterable* object) {
    const double x = v.getDouble();
    if (x <= 0.0) {
        report("Expression Error: Trying to calculate ", object);
        return CvValue();
    }
    return number(std::log(x));
}

CvValue CvExpExpFunctionNode::compute(const CvValue& v, Filterable* object) {
    const double r = std::exp(v.getDouble());
    if (r == HUGE_VAL) {
        report("Expression Error: Out of FLOAT range trying to calculate ", object);
        return CvValue();
    }
    return number(r);
}

CvValue CvExpSqrFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(std::pow(v.getDouble(), 2.0));
}

CvValue CvExpSqrtFunctionNode::compute(const CvValue& v, Filterable* object) {
    const double x = v.getDouble();
    if (x < 0.0) {
        report("Expression Error: Trying to calculate ", object);
        return CvValue();
    }
    return number(std::sqrt(x));
}

// --- trigonometric functions -----------------------------------------------------------

namespace {
// Radians in one degree.
constexpr double radiansPerDegree = 0.017453292519943295;
}  // namespace

CvValue CvExpRadiansFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(v.getDouble() * radiansPerDegree);
}

CvValue CvExpDegreesFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(v.getDouble() / radiansPerDegree);
}

CvValue CvExpSinFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(std::sin(v.getDouble()));
}

CvValue CvExpCosFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(std::cos(v.getDouble()));
}

CvValue CvExpTanFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(std::tan(v.getDouble()));
}

CvValue CvExpArcSinFunctionNode::compute(const CvValue& v, Filterable* object) {
    const double x = v.getDouble();
    if (x < -1.0 || x > 1.0) {
        report("Expression Error: Trying to calculate ", object);
        return CvValue();
    }
    return number(std::asin(x));
}

CvValue CvExpArcCosFunctionNode::compute(const CvValue& v, Filterable* object) {
    const double x = v.getDouble();
    if (x < -1.0 || x > 1.0) {
        report("Expression Error: Trying to calculate ", object);
        return CvValue();
    }
    return number(std::acos(x));
}

CvValue CvExpArcTanFunctionNode::compute(const CvValue& v, Filterable*) {
    return number(std::atan(v.getDouble()));
}

// --- pi, numToString ---------------------------------------------------------------------

CvExpPiFunctionNode::CvExpPiFunctionNode(const char* name) : CvExpFunctionNode(name, 0, 0, DOUBLE) {
    setConstant();
}

CvValue CvExpPiFunctionNode::evaluate(Filterable*, CvExpState*) {
    return CvValue(piAttr());
}

int CvExpNumToStringFunctionNode::preeval(RWEString& error, CvExpState* state,
                                          FilterableCollection* collection, RWOrdered* used,
                                          int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    if (!checkForNumericType(0, error, true)) return 0;
    if (!checkArgType(1, INT, error, 1)) return 0;
    return entries() < 3 || checkArgType(2, INT, error, 1);
}

CvValue CvExpNumToStringFunctionNode::evaluateCall(const CvValue* args, Filterable* object,
                                                   CvExpState* state) {
    const CvValue& n = args[0];
    const CvValue& p = args[1];
    const int precision = p.getInt();
    if (precision < 0 || precision > 10) {
        cvExpCallMessage("Expression Error: Precision out of range in function ", *this, object);
        return CvValue();
    }
    int width = 0;
    if (entries() > 2) {
        const CvValue w = evaluateArg(2, object, state);
        if (!w.isNull()) {
            width = w.getInt();
            if (width < 1 || width > 100)
                cvExpCallMessage("Expression Warning: Field width out of range in function ", *this,
                                 object);
            // One call must not demand an arbitrarily large text.
            if (width > maxTextLength) return CvValue();
        }
    }
    RWEString fmt = "%";
    if (width > 0) fmt += RWEString("0") + RWEString(width);
    fmt += RWEString(".") + RWEString(precision) + "f";
    return CvValue(new CvExpStringAttr(RWEString::format(fmt.data(), n.getDouble())));
}

// --- registration ------------------------------------------------------------------------

void cvExpMathFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "Math";
    out.push_back({new CvExpPiFunctionNode("pi"), g, "FLOAT pi()", "the number pi"});
    out.push_back(
        {new CvExpAbsFunctionNode("abs"), g, "NUMBER abs(NUMBER N)", "the absolute value of N"});
    out.push_back({new CvExpFloorFunctionNode("floor"), g, "FLOAT floor(NUMBER N)",
                   "the largest integral value not greater than N"});
    out.push_back({new CvExpCeilFunctionNode("ceil"), g, "FLOAT ceil(NUMBER N)",
                   "the smallest integral value not less than N"});
    out.push_back({new CvExpRoundFunctionNode("round"), g, "FLOAT round(NUMBER N)",
                   "N rounded to the nearest integral value"});
    out.push_back({new CvExpTruncFunctionNode("trunc"), g, "FLOAT trunc(NUMBER N)",
                   "N cut toward zero to an integral value"});
    out.push_back({new CvExpLog10FunctionNode("log"), g, "FLOAT log(NUMBER N)",
                   "the base-10 logarithm of N"});
    out.push_back(
        {new CvExpLogFunctionNode("ln"), g, "FLOAT ln(NUMBER N)", "the natural logarithm of N"});
    out.push_back({new CvExpExpFunctionNode("exp"), g, "FLOAT exp(NUMBER N)", "e to the power N"});
    out.push_back({new CvExpSqrFunctionNode("sqr"), g, "FLOAT sqr(NUMBER N)", "N squared"});
    out.push_back(
        {new CvExpSqrtFunctionNode("sqrt"), g, "FLOAT sqrt(NUMBER N)", "the square root of N"});
    out.push_back({new CvExpNumToStringFunctionNode("numToString"), g,
                   "STRING numToString(NUMBER N, INT P [,INT W])",
                   "N as text with P decimals, zero-padded to width W"});
}

void cvExpTrigFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "Trig";
    out.push_back({new CvExpRadiansFunctionNode("radians"), g, "FLOAT radians(NUMBER N)",
                   "N degrees in radians"});
    out.push_back({new CvExpDegreesFunctionNode("degrees"), g, "FLOAT degrees(NUMBER N)",
                   "N radians in degrees"});
    out.push_back({new CvExpSinFunctionNode("sin"), g, "FLOAT sin(NUMBER N)", "the sine of N"});
    out.push_back({new CvExpCosFunctionNode("cos"), g, "FLOAT cos(NUMBER N)", "the cosine of N"});
    out.push_back({new CvExpTanFunctionNode("tan"), g, "FLOAT tan(NUMBER N)", "the tangent of N"});
    out.push_back({new CvExpArcSinFunctionNode("arcSin"), g, "FLOAT arcSin(NUMBER N)",
                   "the arc sine of N, in radians"});
    out.push_back({new CvExpArcCosFunctionNode("arcCos"), g, "FLOAT arcCos(NUMBER N)",
                   "the arc cosine of N, in radians"});
    out.push_back({new CvExpArcTanFunctionNode("arcTan"), g, "FLOAT arcTan(NUMBER N)",
                   "the arc tangent of N, in radians"});
}
