#include "formula/selectionfunctions.h"

#include <string>
#include <unordered_set>

#include "builtinfunctions.h"

namespace {
CvValue truth(bool b) {
    return CvValue(CvValueBody::truth(b));
}

// A comparison that holds; a null comparison does not.
bool holds(const CvValue& v) {
    return !v.isNull() && v.getInt() == 1;
}

// Every argument from `first` on must have the type of argument 0.
int sameTypeAsFirst(CvExpFunctionNode& node, int first, RWEString& error) {
    for (int i = first; i < node.entries(); ++i) {
        if (node.arg(i)->returnType() == node.arg(0)->returnType()) continue;
        error = RWEString("Argument Type Mismatch: Function ") + node.name() +
                "(). All arguments must return the same type " + node.arg(0)->returnTypeAsString() +
                ".\n" + node.asString();
        return 0;
    }
    return 1;
}
}  // namespace

// --- decode ------------------------------------------------------------------------------

int CvExpDecodeFunctionNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    _returnType = arg(2)->returnType();
    const int n = hasDefault() ? entries() - 1 : entries();
    const RWEString prefix = RWEString("Argument Type Mismatch: Function ") + name() + "(). ";
    for (int i = 1; i < n; i += 2) {
        if (arg(i)->returnType() != arg(0)->returnType()) {
            error = prefix +
                    "All decode test arguments must be the same type as the test value.\n" +
                    asString();
            return 0;
        }
        if (arg(i + 1)->returnType() != _returnType) {
            error = prefix + "All decode return arguments must be the same type.\n" + asString();
            return 0;
        }
    }
    if (hasDefault() && arg(entries() - 1)->returnType() != _returnType) {
        error = prefix +
                "Default value return type must be the same type as all other return types.\n" +
                asString();
        return 0;
    }
    return 1;
}

CvValue CvExpDecodeFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    const CvValue v = evaluateArg(0, object, state);
    if (v.isNull()) return CvValue();
    const int n = hasDefault() ? entries() - 1 : entries();
    for (int i = 1; i < n; i += 2) {
        const CvValue test = evaluateArg(i, object, state);
        if (test.isNull()) continue;
        if (holds(test.EQ(v))) return evaluateArg(i + 1, object, state);
    }
    return hasDefault() ? evaluateArg(entries() - 1, object, state) : CvValue();
}

// --- inGroup -----------------------------------------------------------------------------

struct CvExpInGroupFunctionNode::Lookup {
    std::unordered_set<int> numbers;
    std::unordered_set<std::string> texts;
};

CvExpInGroupFunctionNode::CvExpInGroupFunctionNode(const char* name)
    : CvExpFunctionNode(name, 2, -1, INT) {}

CvExpInGroupFunctionNode::CvExpInGroupFunctionNode(const CvExpInGroupFunctionNode& other)
    : CvExpFunctionNode(other) {}

CvExpInGroupFunctionNode::~CvExpInGroupFunctionNode() = default;

int CvExpInGroupFunctionNode::preeval(RWEString& error, CvExpState* state,
                                      FilterableCollection* collection, RWOrdered* used,
                                      int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    if (!sameTypeAsFirst(*this, 1, error)) return 0;
    _keyType = arg(0)->returnType();
    return 1;
}

int CvExpInGroupFunctionNode::optimise(CvExpState* state) {
    const int result = CvExpFunctionNode::optimise(state);
    for (int i = 1; i < entries(); ++i)
        if (!arg(i)->isConstant()) return result;
    auto lookup = std::make_unique<Lookup>();
    for (int i = 1; i < entries(); ++i) {
        const CvValue value = evaluateArg(i, nullptr, state);
        if (value.isNull()) continue;
        if (_keyType == INT) {
            lookup->numbers.insert(value.getInt());
        } else {
            RWEString text;
            value.valueAsString(text);
            lookup->texts.insert(text.data());
        }
    }
    _lookup = std::move(lookup);
    return result;
}

CvValue CvExpInGroupFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                               CvExpState* state) {
    const CvValue a = evaluateArg(0, object, state);
    if (a.isNull()) return truth(false);
    if (_lookup) {
        if (_keyType == INT) return truth(_lookup->numbers.count(a.getInt()) != 0);
        RWEString text;
        a.valueAsString(text);
        return truth(_lookup->texts.count(text.data()) != 0);
    }
    for (int i = 1; i < entries(); ++i) {
        const CvValue t = evaluateArg(i, object, state);
        if (!t.isNull() && holds(t.EQ(a))) return truth(true);
    }
    return truth(false);
}

// --- inRange -----------------------------------------------------------------------------

int CvExpInRangeFunctionNode::preeval(RWEString& error, CvExpState* state,
                                      FilterableCollection* collection, RWOrdered* used,
                                      int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return sameTypeAsFirst(*this, 1, error);
}

CvValue CvExpInRangeFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                               CvExpState* state) {
    const CvValue a = evaluateArg(0, object, state);
    const CvValue low = evaluateArg(1, object, state);
    if (a.isNull() || low.isNull() || !holds(a.GE(low))) return truth(false);
    const CvValue high = evaluateArg(2, object, state);
    return truth(!high.isNull() && holds(a.LE(high)));
}

void cvExpSelectionFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "System";
    out.push_back({new CvExpInGroupFunctionNode("inGroup"), g,
                   "INT inGroup(ATTR A, ATTR T1, ...,ATTR Tn)",
                   "1 when A equals one of T1 to Tn, else 0"});
    out.push_back({new CvExpInRangeFunctionNode("inRange"), g,
                   "INT inRange(ATTR A, ATTR L, ATTR U)",
                   "1 when A lies between L and U inclusive, else 0"});
    out.push_back({new CvExpDecodeFunctionNode("decode"), g,
                   "ATTR decode(ATTR V, ATTR T0, ATTR A0, ...[ ,ATTR default ])",
                   "the A paired with the first T equal to V, else the default"});
}
