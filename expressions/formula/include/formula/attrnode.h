// CvExpFilterableAttrNode: a reference to an attribute, an attribute path through
// relations (rel[filter].attr), a relation, or a predefined calculation of the objects an
// expression runs on.
//
// The path is resolved once, at pre-evaluation, through the expression's collection; a
// predefined calculation is expanded into the node's own copy of the calculation's tree;
// a copy that is already of the calculation's current build (a node copied with its
// expansion) is kept and only pre-evaluated again, so that a tree of calculations that use
// calculations is copied once, not again at every level.
// Evaluation never changes the node. A path that reaches several objects evaluates to one
// text: the items joined by ", " between "{" and "}".
#pragma once

#include <cstdint>
#include <memory>

#include "formula/literalnodes.h"

class CvExpPDCTable;
class TraversalSpec;

class CvExpFilterableAttrNode : public CvExpAttrNode {
  public:
    CvExpFilterableAttrNode(const char* name, CvExpPDCTable* pdcTable);
    // Deep-copies the path and the expanded calculation.
    CvExpFilterableAttrNode(const CvExpFilterableAttrNode& other);
    // A node for prefix + "." + the other's name, resolved at once against the other's
    // relation collection when it has one.
    CvExpFilterableAttrNode(const CvExpFilterableAttrNode& other, RWEString prefix);
    ~CvExpFilterableAttrNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 55; }
    void setProtectedExpression() override;
    RWEString asString() const override;
    RWEString basicAsString() const override { return _name; }
    CvExpNode* clone() const override { return new CvExpFilterableAttrNode(*this); }
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    // STRING for a path that reaches several objects (its value is one text).
    AttributeType returnType() const override;
    int isRelationNode(FilterableCollection** target) override;
    void traverse(CvExpVisitor& visitor) override;
    void traverse(CvExpVisitorConst& visitor) const override;
    // Prepares the expanded calculation for the run; a plain reference has nothing to do.
    void initialiseRun(CvExpState* state) override;
    int optimise(CvExpState* state) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    // A plain attribute reads its value body without taking a reference while the object
    // holds it; a calculation on the object itself is evaluated unboxed.
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out) override;
    FormFileEntry* asFormFileEntry(FormFileEntry* parent) override;
    void collectionsUsed(FilterableCollection& collection, RWOrdered& used) override;
    FilterableCollection* endCollection() override;
    const FilterableCollection* endCollection() const override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    RWEString print(CvExpNodePrinter& printer) override;

    const RWEString& name() const { return _name; }
    const TraversalSpec* spec() const { return _spec.get(); }
    CvExpNode* calculation() const { return _calcNode.get(); }
    // The path of a reference whose value is the one attribute body its path reaches (no
    // calculation, not multi-valued), else null.
    TraversalSpec* plainSpec() const { return readAs() == readAttribute ? _spec.get() : nullptr; }

  private:
    // The items of a multi-valued path as "{a, b}".
    CvValue evaluateMultiple(Filterable& object, CvExpState* state);

    RWEString _name;
    std::unique_ptr<TraversalSpec> _spec;
    FilterableCollection* _relationCollection = nullptr;
    CvExpPDCTable* _pdcTable;
    std::unique_ptr<CvExpNode> _calcNode;
    // The build of the calculation that _calcNode copies.
    uint64_t _calcSerial = 0;
};
