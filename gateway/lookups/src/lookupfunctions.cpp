// The lookup expression functions matchLookup and thresholdLookup.
#include "lookups/lookupfunctions.h"

#include "kitext/exception.h"
#include "lookups/lookupcontext.h"
#include "lookups/lookupinstance.h"
#include "tracelog/trace.h"

namespace {

const CvEnvironment functionTrace("CV_LOOKUP_FUNCTION_TRACE");

void trace(const char* function, const RWEString& message) {
    if (functionTrace) CvTraceStatic::output(function, message.data());
}

}  // namespace

// --- CvExpLookupFunctionNode -------------------------------------------------------------

CvExpLookupFunctionNode::CvExpLookupFunctionNode(const char* name, int minArgs, int optionalArgs)
    : CvExpFunctionNode(name, minArgs, optionalArgs, UNKNOWN) {}

CvExpLookupFunctionNode::CvExpLookupFunctionNode(const CvExpLookupFunctionNode& other)
    : CvExpFunctionNode(other) {
    _returnType = UNKNOWN;
}

CvExpLookupFunctionNode::~CvExpLookupFunctionNode() = default;

int CvExpLookupFunctionNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    const int result = CvExpFunctionNode::preeval(error, state, collection, used, options);
    if (!result || !state) return result;
    // Details of an earlier binding point into its instance's gateway: never keep them
    // beside another instance.
    _details.reset();
    try {
        checkLookupTableArguments(state);
        checkLookupInstance(state);
        checkReturnType(state);
    } catch (const CvException& e) {
        RWEString text("Function.");
        text += name();
        text += "(), ";
        text += e.why();
        error = text;
        trace("CvExpLookupFunctionNode::preeval", error);
        return 0;
    }
    return result;
}

int CvExpLookupFunctionNode::optimise(CvExpState* state) {
    for (auto& a : _args) {
        a->optimise(state);
        if (a->isLinearPolynomial()) a->setMaxLinearPolynomial();
    }
    return 0;
}

void CvExpLookupFunctionNode::checkLookupTableArguments(CvExpState* state) {
    RWEString texts[3];
    for (int i = 0; i < 3; ++i) {
        CvExpNode* node = arg(i);
        if (!node->isLiteralString()) {
            RWEString text("Argument is not literal string.");
            text += "argument: ";
            text += node->asString();
            throw CvException(text);
        }
        CvValue value = node->evaluate(nullptr, state);
        if (value.body()) value.valueAsString(texts[i]);
    }
    const size_t at = texts[0].first('@');
    if (at == RW_NPOS || at == 0) {
        RWEString text("Invalid lookup address: ");
        text += texts[0];
        throw CvException(text);
    }
    _packageName = RWEString(texts[0].data(), at);
    _defName = RWEString(texts[0].data() + at + 1, texts[0].length() - at - 1);
    _keyName = texts[1];
    _resultColumn = texts[2];
}

void CvExpLookupFunctionNode::checkLookupInstance(CvExpState* state) {
    auto* holder = dynamic_cast<CvLookupContextHolder*>(state->find(CvExpLookupState::holderName));
    if (!holder) throw CvException("CvExpLookupFunctionNode - LookupContextHolder not found");
    if (!holder->context) throw CvException("Cannot get lookup context. ");
    _instance = holder->context->getLookupInstance(_defName);
}

void CvExpLookupFunctionNode::checkReturnType(CvExpState*) {
    if (!_instance) {
        RWEString text("Cannot find LookupInstance. lookup def name: ");
        text += _defName;
        throw CvException(text);
    }
    _returnType = _instance->getResultType(_packageName, _resultColumn);
}

// --- CvExpMatchLookupFunctionNode --------------------------------------------------------

CvExpMatchLookupFunctionNode::CvExpMatchLookupFunctionNode(const char* name)
    : CvExpLookupFunctionNode(name, 4, -1) {}

CvExpMatchLookupFunctionNode::CvExpMatchLookupFunctionNode(
    const CvExpMatchLookupFunctionNode& other)
    : CvExpLookupFunctionNode(other) {}

CvExpMatchLookupFunctionNode::~CvExpMatchLookupFunctionNode() = default;

void CvExpMatchLookupFunctionNode::createKeyArgAttributeList(
    RWTValOrderedVector<AttributeType>& types) {
    for (int i = 3; i < entries(); ++i) types.append(arg(i)->returnType());
}

int CvExpMatchLookupFunctionNode::preeval(RWEString& error, CvExpState* state,
                                          FilterableCollection* collection, RWOrdered* used,
                                          int options) {
    const int result = CvExpLookupFunctionNode::preeval(error, state, collection, used, options);
    if (!result || !_instance) return result;
    RWTValOrderedVector<AttributeType> types;
    createKeyArgAttributeList(types);
    try {
        _details.reset(_instance->getMatchDetails(_packageName, _keyName, _resultColumn, &types));
    } catch (const CvException& e) {
        RWEString text("Cannot get match detail. ");
        text += e.why();
        trace("CvExpMatchLookupFunctionNode::preeval", text);
        return 0;
    }
    return result;
}

CvValue CvExpMatchLookupFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    // The key values are released when the evaluation ends, also by an exception.
    struct Clear {
        CvValueList& keys;
        ~Clear() { keys.clear(); }
    } clear{_keys};
    for (int i = 3; i < entries(); ++i) {
        CvValue key = arg(i)->evaluate(object, state);
        if (key.isNull()) return CvValue();
        _keys.add(key);
    }
    if (!_instance) return CvValue();
    return _instance->matchLookup(_details.get(), _keys);
}

// --- CvExpThresholdLookupFunctionNode ----------------------------------------------------

CvExpThresholdLookupFunctionNode::CvExpThresholdLookupFunctionNode(const char* name)
    : CvExpLookupFunctionNode(name, 4, 0) {}

CvExpThresholdLookupFunctionNode::CvExpThresholdLookupFunctionNode(
    const CvExpThresholdLookupFunctionNode& other)
    : CvExpLookupFunctionNode(other) {}

CvExpThresholdLookupFunctionNode::~CvExpThresholdLookupFunctionNode() = default;

int CvExpThresholdLookupFunctionNode::preeval(RWEString& error, CvExpState* state,
                                              FilterableCollection* collection, RWOrdered* used,
                                              int options) {
    const int result = CvExpLookupFunctionNode::preeval(error, state, collection, used, options);
    if (!result || !_instance) return result;
    AttributeType type = arg(3)->returnType();
    try {
        _details.reset(_instance->getThresholdDetails(_packageName, _keyName, _resultColumn, &type));
    } catch (const CvException& e) {
        RWEString text("Cannot get match detail. ");
        text += e.why();
        trace("CvExpThresholdLookupFunctionNode::preeval", text);
        return 0;
    }
    return result;
}

CvValue CvExpThresholdLookupFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    CvValue value = arg(3)->evaluate(object, state);
    if (!_instance) return CvValue();
    return _instance->thresholdLookup(_details.get(), value);
}
