#include "formula/attrnode.h"

CvExpFilterableAttrNode::CvExpFilterableAttrNode(const char* text, CvExpPDCTable* pdcTable)
    : _text(text ? text : ""), _pdcTable(pdcTable) {}

CvExpFilterableAttrNode::~CvExpFilterableAttrNode() = default;

RWClassID CvExpFilterableAttrNode::isA() const {
    return CvExpClassId::FilterableAttrNode;
}

int CvExpFilterableAttrNode::preeval(RWEString& error, CvExpState*, FilterableCollection*,
                                     RWOrdered*, int) {
    // Paths are resolved through the collection's attribute specs, which come with the
    // collection model; until then no reference can be prepared.
    error = RWEString("No FilterableCollection to get attribute spec for ") + _text;
    return 0;
}

CvValue CvExpFilterableAttrNode::evaluate(Filterable*, CvExpState*) {
    return CvValue();
}

RWEString CvExpFilterableAttrNode::print(CvExpNodePrinter& printer) {
    return printThis(printer);
}
