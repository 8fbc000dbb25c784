// The function-based index: a sorted index over the values of an expression, built on
// first lookup.
#include "gwmodel/indexes.h"

#include "formula/expnode.h"
#include "formula/expression.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "sysutil/timeval.h"
#include "indexing.h"

using gwmodel::typeName;

namespace {

// The key of a value by the declared type; null for a type without keys.
CvKey* keyOfType(AttributeType type, const CvValue& value, CvObjectBody* object) {
    switch (type) {
        case INT:
        case TIME:
        case UINT:
            return new CvIntKey(value.body()->getInt(), object);
        case FLOAT:
        case DOUBLE:
            return new CvDoubleKey(value.body()->getDouble(), object);
        case STRING:
            return new CvStringKey(value.body()->getString(), object);
        default:
            return nullptr;
    }
}

}  // namespace

CvFunctionBasedIndex::CvFunctionBasedIndex(CvPackage* package, const RWEString& name,
                                           SmartPtr<CvExpression> expression)
    : CvSortedIndex(package, name, 1), expression_(expression) {}

CvFunctionBasedIndex::~CvFunctionBasedIndex() = default;

int CvFunctionBasedIndex::build(CvObjectList&) {
    RWMutexLock::LockGuard guard(lock_);
    built_ = 0;
    CvObjectList none;
    return CvSortedIndex::build(none);
}

int CvFunctionBasedIndex::buildWithState(CvObjectList& objects, CvExpState* state) {
    const bool traced = tracing();
    const char* function = "CvFunctionBasedIndex::buildWithState()";
    if (traced) trace(function, "Starting to build index " + fullName());
    if (!expression_.get())
        throw CvException(
            "CvFunctionBasedIndex::buildWithState(CvObjectList& objects) - Internal error. "
            "_expression is nil.");
    built_ = 0;
    Stopwatch watch(1);
    const int n = objects.entries();
    destroyKeys();
    keys_.reserve(static_cast<size_t>(n));
    CvExpression& e = *expression_;
    if (!e.isValid()) {
        const RWEString message = fullName() + ": invalid expression: " + e.errorString();
        if (traced) trace(function, message);
        throw CvException("CvFunctionBasedIndex::build - " + message);
    }
    for (int i = 0; i < n; ++i) {
        Filterable object = objects.filterable(i);
        const CvValue value = e.evaluate(&object, state);
        if (value.isNull())
            throw CvException("Null returned by function based index (" + fullName() +
                              ") expression: " + e.asString(0));
        CvKey* key = keyOfType(e.returnType(), value, objects[i]);
        if (!key)
            throw CvException(
                "Expression return type not supported for function based index: " + fullName() +
                " expression \"" + e.asString(0) + "\" return type is " + typeName(e.returnType()));
        keys_.push_back(key);
    }
    sortKeys();
    const int purged = purgeDuplicates();
    const double seconds = watch.stop();
    if (traced)
        trace(function, "Built function based index " + fullName() + " in " + RWEString(seconds) +
                            "s (" + RWEString(n) + " objects)");
    built_ = 1;
    return purged;
}

CvObjectBody* CvFunctionBasedIndex::lookup(CvKey* key, CvExpState* state) {
    RWMutexLock::LockGuard guard(lock_);
    if (!built_) {
        CvObjectList objects;
        package()->getFilterables(objects);
        buildWithState(objects, state);
    }
    return find(key);
}

SmartPtr<CvKey> CvFunctionBasedIndex::makeKey(CvExpNode* node, CvObjectBody* object,
                                              CvExpState* state) {
    Filterable f(object);
    const CvValue value = node->evaluate(&f, state);
    if (value.isNull())
        throw CvException("Null returned by function based index key expression: " +
                          node->asString());
    CvKey* key = keyOfType(node->returnType(), value, object);
    if (!key)
        throw CvException(
            "Expression return type not supported for function based index key expression \"" +
            node->asString() + "\" return type is " + typeName(node->returnType()));
    return SmartPtr<CvKey>(key);
}
