#include "functions/systemfunctions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "argumenttypes.h"
#include "builtinfunctions.h"
#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/literals.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"

namespace {
CvValue truth(bool b) {
    return CvValue(CvValueBody::truth(b));
}

CvValue stringValue(const RWEString& text) {
    return CvValue(new CvExpStringAttr(text));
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

CvValue CvExpIsNullFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                              CvExpState* state) {
    return truth(evaluateArg(0, object, state).isNull());
}

CvValue CvExpIsNotNullFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                 CvExpState* state) {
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

namespace {
thread_local int clientTextDepth = 0;
}  // namespace

CvExpClientTextScope::CvExpClientTextScope() {
    ++clientTextDepth;
}

CvExpClientTextScope::~CvExpClientTextScope() {
    --clientTextDepth;
}

bool CvExpClientTextScope::active() {
    return clientTextDepth > 0;
}

bool CvExpGetEnvFunctionNode::isClientName(const char* name) {
    const char* list = std::getenv("CV_CLIENT_GETENV_NAMES");
    if (!list || !name || !*name) return false;
    const std::string_view wanted(name);
    const std::string_view names(list);
    const char* const separators = ", \t";
    for (size_t start = names.find_first_not_of(separators); start != std::string_view::npos;) {
        const size_t end = std::min(names.find_first_of(separators, start), names.size());
        if (names.substr(start, end - start) == wanted) return true;
        start = names.find_first_not_of(separators, end);
    }
    return false;
}

int CvExpGetEnvFunctionNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    // Marked once for good: a later pre-evaluation outside the scope keeps the mark.
    if (CvExpClientTextScope::active()) _clientText = true;
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return cvExpCheckArgTypes(*this, error, 0, {STRING, STRING});
}

CvValue CvExpGetEnvFunctionNode::evaluateCall(const CvValue* args, Filterable* object,
                                              CvExpState* state) {
    const CvValue& s = args[0];
    const RWEString key = s.getString();
    const bool readable = !isHiddenName(key.data()) && (!_clientText || isClientName(key.data()));
    const char* text = readable ? std::getenv(key.data()) : nullptr;
    if (text) return stringValue(RWEString(text));
    if (entries() < 2) return CvValue();
    const CvValue d = evaluateArg(1, object, state);
    return d.isNull() ? CvValue() : stringValue(d.getString());
}

// --- parameterAsString -------------------------------------------------------------------

int CvExpParameterAsStringFunctionNode::preeval(RWEString& error, CvExpState* state,
                                                FilterableCollection* collection, RWOrdered* used,
                                                int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return cvExpCheckArgTypes(*this, error, 0, {STRING, STRING});
}

int CvExpParameterAsStringFunctionNode::getParam(int index, RWEString& value, Filterable* object,
                                                 CvExpState* state, RWEString* name) {
    const CvValue p = evaluateArg(index, object, state);
    if (p.isNull()) return 0;
    const RWEString key = p.getString();
    if (name) *name = key;
    // Parameters named like credentials read as undefined, as environment variables do.
    if (CvExpGetEnvFunctionNode::isHiddenName(key.data())) return 0;
    CVConfiguration* config = state ? state->configuration() : GlobalCurrentConfig;
    if (!config) return 0;
    return config->parameterValueAsString(key, value, nullptr) ? 1 : 0;
}

void CvExpParameterAsStringFunctionNode::initialiseRun(CvExpState* state) {
    _stateIndex = -1;
    if (!state || !arg(0)->isConstant()) return;
    RWEString value, key;
    if (getParam(0, value, nullptr, state, &key)) {
        _stateIndex = state->add(key, new RWCollectableString(value), 1);
        return;
    }
    _stateIndex = -3;
    if (entries() < 2) return;
    if (!arg(1)->isConstant()) {
        _stateIndex = -2;
        return;
    }
    const CvValue d = evaluateArg(1, nullptr, state);
    if (!d.isNull()) _stateIndex = state->add(key, new RWCollectableString(d.getString()), 1);
}

CvValue CvExpParameterAsStringFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    if (_stateIndex >= 0) {
        if (!state) return CvValue();
        RWCollectable* item = state->find(_stateIndex);
        if (!item) return CvValue();
        // A clock item of sysdate or systime under the same name is not this parameter's
        // text: read the parameter set instead.
        if (auto* text = dynamic_cast<RWCollectableString*>(item)) return stringValue(*text);
    } else if (_stateIndex == -2) {
        const CvValue d = evaluateArg(1, object, state);
        return d.isNull() ? CvValue() : stringValue(d.getString());
    } else if (_stateIndex == -3) {
        return CvValue();
    }
    RWEString value;
    if (getParam(0, value, object, state, nullptr)) return stringValue(value);
    if (entries() < 2) return CvValue();
    const CvValue d = evaluateArg(1, object, state);
    return d.isNull() ? CvValue() : stringValue(d.getString());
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
    out.push_back({new CvExpParameterAsStringFunctionNode("parameterAsString"), g,
                   "STRING parameterAsString(STRING P)",
                   "the application parameter P as text, or D when it is not defined"});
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
