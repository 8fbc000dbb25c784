#include "formula/attrnode.h"

#include "formula/filterable.h"

CvExpFilterableAttrNode::CvExpFilterableAttrNode(const char* text, CvExpPDCTable* pdcTable)
    : _text(text ? text : ""), _pdcTable(pdcTable) {}

CvExpFilterableAttrNode::~CvExpFilterableAttrNode() = default;

RWClassID CvExpFilterableAttrNode::isA() const {
    return CvExpClassId::FilterableAttrNode;
}

int CvExpFilterableAttrNode::preeval(RWEString& error, CvExpState*,
                                     FilterableCollection* collection, RWOrdered*, int options) {
    if (_text.isNull()) {
        error = "Empty Attribute Specifier String";
        return 0;
    }
    if (!collection) {
        error = RWEString("No FilterableCollection to get attribute spec for ") + _text;
        return 0;
    }
    RWEString title;
    RWEString text;
    TraversalSpec* spec = collection->generateSpec(_text.data(), &title, &text, 0, options, 0);
    if (!spec) {
        error = RWEString("Unable to generate attribute spec from ") + _text + ".\n" + text;
        return 0;
    }
    // A resolved path is typed and followed by the path classes; until they exist a
    // collection cannot make one, and the reference stays unresolved.
    error = RWEString("Attribute paths are not resolved yet: ") + _text;
    return 0;
}

CvValue CvExpFilterableAttrNode::evaluate(Filterable*, CvExpState*) {
    return CvValue();
}

RWEString CvExpFilterableAttrNode::print(CvExpNodePrinter& printer) {
    return printThis(printer);
}
