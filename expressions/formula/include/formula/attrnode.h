// CvExpFilterableAttrNode: a reference to an attribute (or attribute path) of the objects
// an expression runs on. Resolution goes through the expression's collection; without one
// the reference cannot be prepared.
#pragma once

#include "formula/literalnodes.h"

class CvExpPDCTable;

class CvExpFilterableAttrNode : public CvExpAttrNode {
  public:
    CvExpFilterableAttrNode(const char* text, CvExpPDCTable* pdcTable);
    CvExpFilterableAttrNode(const CvExpFilterableAttrNode& other) = default;
    ~CvExpFilterableAttrNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 55; }
    RWEString asString() const override { return _text; }
    CvExpNode* clone() const override { return new CvExpFilterableAttrNode(*this); }
    AttributeType returnType() const override { return _type; }
    // "No FilterableCollection to get attribute spec for <path>" without a collection.
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    // Empty until the path is resolved.
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    RWEString print(CvExpNodePrinter& printer) override;

  private:
    RWEString _text;
    CvExpPDCTable* _pdcTable;
    AttributeType _type = UNKNOWN;
};
