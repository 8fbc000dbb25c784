#include "formula/systemfunctions.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "builtinfunctions.h"
#include "formula/expstate.h"
#include "formula/literals.h"
#include "kit/time.h"

namespace {
CvValue truth(bool b) {
    return CvValue(CvValueBody::truth(b));
}
}  // namespace

// The copy of a null test or replacement over its arguments warped the same way.
#define CV_EXP_WARP_INTO_ARGUMENTS(Class)                                              \
    CvExpNode* Class::warpForAggregation(CvExpNode* aggregator, RWEString path,        \
                                         CvExpNode* weight) {                          \
        auto* copy = new Class(name().data());                                         \
        for (auto& a : _args)                                                          \
            copy->_args.emplace_back(a->warpForAggregation(aggregator, path, weight)); \
        return copy;                                                                   \
    }
CV_EXP_WARP_INTO_ARGUMENTS(CvExpIsNullFunctionNode)
CV_EXP_WARP_INTO_ARGUMENTS(CvExpIsNotNullFunctionNode)
CV_EXP_WARP_INTO_ARGUMENTS(CvExpNullValueFunctionNode)
#undef CV_EXP_WARP_INTO_ARGUMENTS

CvValue CvExpIsNullFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    return truth(evaluateArg(0, object, state).isNull());
}

CvValue CvExpIsNotNullFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    return truth(!evaluateArg(0, object, state).isNull());
}

int CvExpNullValueFunctionNode::preeval(RWEString& error, CvExpState* state,
                                        FilterableCollection* collection, RWOrdered* used,
                                        int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    const AttributeType a = arg(0)->returnType();
    const AttributeType v = arg(1)->returnType();
    if (CvValue::isNumericType(a) && CvValue::isNumericType(v)) {
        _returnType = (a == DOUBLE || v == DOUBLE) ? DOUBLE : INT;
        return 1;
    }
    if (a == v) {
        _returnType = a;
        return 1;
    }
    error = RWEString("Argument Type Mismatch: Function ") + name() +
            "(). Both arguments must return the same type, not " + arg(0)->returnTypeAsString() +
            " and " + arg(1)->returnTypeAsString() + ".\n" + asString();
    return 0;
}

int CvExpNullValueFunctionNode::optimise(CvExpState* state) {
    for (auto& a : _args) {
        a->optimise(state);
        if (a->isLinearPolynomial()) a->setMaxLinearPolynomial();
    }
    setProtectedExpression();
    return isConstant();
}

CvValue CvExpNullValueFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    CvValue value = evaluateArg(0, object, state);
    if (value.isNull()) value = evaluateArg(1, object, state);
    if (!value.isNull() && _returnType == DOUBLE)
        return CvValue(new CvExpDoubleAttr(value.getDouble()));
    return value;
}

CvValue CvExpNullFunctionNode::evaluate(Filterable*, CvExpState*) {
    return CvValue();
}

bool CvExpGetEnvFunctionNode::isHiddenName(const char* name) {
    std::string upper(name ? name : "");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* word : {"PASSWD", "PASSWORD", "SECRET"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

int CvExpGetEnvFunctionNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    if (!checkArgType(0, STRING, error, 1)) return 0;
    return entries() < 2 || checkArgType(1, STRING, error, 1);
}

CvValue CvExpGetEnvFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    if (isConstant()) return _cachedResult;
    const CvValue s = evaluateArg(0, object, state);
    if (s.isNull()) return CvValue();
    const RWEString key = s.getString();
    const char* text = isHiddenName(key.data()) ? nullptr : std::getenv(key.data());
    if (text) return CvValue(new CvExpStringAttr(RWEString(text)));
    if (entries() < 2) return CvValue();
    const CvValue d = evaluateArg(1, object, state);
    if (d.isNull()) return CvValue();
    return CvValue(new CvExpStringAttr(d.getString()));
}

// --- sysdate, systime ---------------------------------------------------------------------

namespace {
// The run's date and time as state items. A slot holding another kind of item (a parameter
// of the same name) is not read as one of these.
class RunDate : public RWCollectable {
  public:
    RWDate date = RWDate::now();
};
class RunTime : public RWCollectable {
  public:
    RWTime time = RWTime::now();
};
}  // namespace

void CvExpSysdateFunctionNode::initialiseRun(CvExpState* state) {
    _stateIndex = state ? state->add("SYSDATE", new RunDate, 1) : -1;
}

CvValue CvExpSysdateFunctionNode::evaluate(Filterable*, CvExpState* state) {
    RWDate date = RWDate::now();
    if (state && _stateIndex >= 0)
        if (auto* item = dynamic_cast<RunDate*>(state->find(_stateIndex)))
            date = item->date.julian() ? item->date : RWDate::now();
    return CvValue(new CvExpDateAttr(date));
}

void CvExpSystimeFunctionNode::initialiseRun(CvExpState* state) {
    _stateIndex = state ? state->add("SYSTIME", new RunTime, 1) : -1;
}

CvValue CvExpSystimeFunctionNode::evaluate(Filterable*, CvExpState* state) {
    RWTime time = RWTime::now();
    if (state && _stateIndex >= 0)
        if (auto* item = dynamic_cast<RunTime*>(state->find(_stateIndex)))
            time = item->time.seconds() ? item->time : RWTime::now();
    return CvValue(new CvExpTimeAttr(time));
}

void cvExpSystemFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "System";
    out.push_back({new CvExpIsNullFunctionNode("isNull"), g, "INT isNull(ATTR A)",
                   "1 when A is null, else 0"});
    out.push_back({new CvExpIsNotNullFunctionNode("isNotNull"), g, "INT isNotNull(ATTR A)",
                   "0 when A is null, else 1"});
    out.push_back({new CvExpNullValueFunctionNode("nullValue"), g, "ATTR nullValue(ATTR A, ATTR V)",
                   "A, or V when A is null"});
    out.push_back({new CvExpGetEnvFunctionNode("getenv"), g, "STRING getenv(STRING S [, STRING D])",
                   "the environment variable S, or D when it is not set"});
    out.push_back({new CvExpSysdateFunctionNode("sysdate"), g, "DATE sysdate()",
                   "the date at the start of the run"});
    out.push_back({new CvExpSystimeFunctionNode("systime"), g, "TIME systime()",
                   "the time at the start of the run"});
    out.push_back({new CvExpNullFunctionNode("nullInt", INT), g, "INT NullInt()",
                   "return null value where type INT is required"});
    out.push_back({new CvExpNullFunctionNode("nullFloat", DOUBLE), g, "FLOAT NullFloat()",
                   "return null value where type FLOAT is required"});
    out.push_back({new CvExpNullFunctionNode("nullDate", DATE), g, "DATE NullDate()",
                   "return null value where type DATE is required"});
    out.push_back({new CvExpNullFunctionNode("nullTime", TIME), g, "TIME NullTime()",
                   "return null value where type TIME is required"});
    out.push_back({new CvExpNullFunctionNode("nullString", STRING), g, "STRING NullString()",
                   "return null value where type STRING is required"});
}
