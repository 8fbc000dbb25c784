#include "dicttrans/converterfunctionnode.h"

#include "dicttrans/udcexpnode.h"
#include "dicttrans/udctranslator.h"

CvExpConverterFunctionNode::CvExpConverterFunctionNode(const char* name, UdcTranslator* translator,
                                                       int kind)
    : CvExpFunctionNode(name, 1, 0, DOUBLE), _kind(kind), _translator(translator) {}

CvExpConverterFunctionNode::~CvExpConverterFunctionNode() = default;

CvValue CvExpConverterFunctionNode::evaluate(Filterable*, CvExpState*) {
    return CvValue();
}

int CvExpConverterFunctionNode::preeval(RWEString& error, CvExpState* state,
                                        FilterableCollection* focal, RWOrdered* collections,
                                        int flag) {
    _aggregatedName = RWEString();
    // Argument count, then the argument itself (a reference is expanded here).
    if (!CvExpFunctionNode::preeval(error, state, focal, collections, flag)) return 0;
    if (!checkForNumericType(0, error, true)) return 0;
    if (arg(0)->isA() != UdcExpNode::classId) {
        error = RWEString("Argument  Mismatch: Function ") + name() +
                "(). Argument 1 must be in client format [Entity]![Attribute].\n" + asString();
        return 0;
    }
    if (!_translator) {
        error = RWEString("No translator for function ") + name() + "().\n" + asString();
        return 0;
    }
    const auto* reference = static_cast<const UdcExpNode*>(arg(0));
    if (!_translator->isSimplePegCout(reference->entityName(), reference->fieldName(), error)) {
        error += RWEString("\n") + asString();
        return 0;
    }
    if (!_translator->createAggregatedFieldName(reference->entityName(), reference->fieldName(),
                                                _aggregatedName, name(), error)) {
        _aggregatedName = RWEString();
        error += RWEString("\n") + asString();
        return 0;
    }
    return 1;
}
