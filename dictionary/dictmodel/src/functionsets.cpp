#include "dictmodel/functionsets.h"

#include "dictmodel/records.h"
#include "domtree/xmlelement.h"
#include "recordtext.h"

PRFunctionSet::PRFunctionSet(const RWEString& id) : RWCollectableString(id) {}

PRFunctionSet::~PRFunctionSet() { _functions.clearAndDestroy(); }

RWEString PRFunctionSet::function(CvTimeAggregation aggregation) const {
    for (RWCollectable* c : _functions.items()) {
        const auto* f = static_cast<const PRDictionaryFunction*>(c);
        if (f->level() == aggregation) return f->sqlFunction();
    }
    return RWEString();
}

void PRFunctionSet::addFunction(CvTimeAggregation aggregation, const RWEString& sql) {
    _functions.insert(new PRDictionaryFunction(aggregation, sql));
}

void PRFunctionSet::xmlData(RWOrdered& out) const {
    for (RWCollectable* c : _functions.items()) {
        const auto* f = static_cast<const PRDictionaryFunction*>(c);
        auto* object = new CvXMLElement(nullptr, "OBJECT");
        object->setAttribute("Class", "DictionaryFunction", 0);
        object->appendCharacterData(dictrecord::join({*this, f->sqlFunction(), f->level().toString()}));
        out.insert(object);
    }
}

PRTraversalSpec::PRTraversalSpec(FilterableCollection* start, int flag) : TraversalSpec(start, flag) {}

PRTraversalSpec::PRTraversalSpec(const PRTraversalSpec& other) = default;

PRTraversalSpec::~PRTraversalSpec() = default;
