// The nodes that UDC formulas add to the expression language.
//
// UdcExpNode is a counter reference "[Entity]![Attribute]". At pre-evaluation it asks the
// translator for the counter's text in the expression language, parses that text with a new
// UdcExpParser and keeps the tree as its expansion; from then on its texts and type are the
// expansion's. It is never evaluated: it serves the rewriting of formulas, whose plain text
// (basicAsString) is the formula over the dictionary's own names.
//
// UdcDivideNode is the division of UDC formulas: its plain text divides by the divisor times
// 1.0, "(L / (1.0 * (R)))", so that the rewritten formula divides in floating point.
#pragma once

#include <memory>

#include "formula/expnode.h"
#include "formula/operatornodes.h"

class CvExpPDCTable;
class UdcTranslator;

class UdcExpNode : public CvExpNode {
  public:
    static constexpr RWClassID classId = 0x6000;
    static constexpr int nodeCode = 999;
    // How many expansions may nest inside one another on a thread before a reference fails.
    static constexpr int maxExpansionDepth = 32;

    // A null text counts as empty; translator and table are borrowed.
    UdcExpNode(const char* text, UdcTranslator* translator, CvExpPDCTable* table);
    UdcExpNode(const UdcExpNode& other);
    ~UdcExpNode() override;

    RWClassID isA() const override { return classId; }
    int nodeType() const override { return nodeCode; }
    RWEString asString() const override;
    CvExpNode* clone() const override { return new UdcExpNode(*this); }
    RWEString basicAsString() const override;
    AttributeType returnType() const override;
    void traverse(CvExpVisitor& visitor) override;
    void traverse(CvExpVisitorConst& visitor) const override;
    void initialiseRun(CvExpState*) override {}
    int optimise(CvExpState* state) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    FormFileEntry* asFormFileEntry(FormFileEntry* parent) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* focal,
                RWOrdered* collections, int flag) override;
    RWEString print(CvExpNodePrinter& printer) override;

    const RWEString& entityName() const { return _entityName; }
    const RWEString& fieldName() const { return _fieldName; }
    const RWEString& text() const { return _text; }
    CvExpNode* expansion() const { return _expansion.get(); }

    // Brackets dropped; the characters before the first "!" name the entity, those after it
    // (every further "!" dropped) the field.
    void split(const RWEString& text);
    // Parses `text` with a new UdcExpParser and pre-evaluates the tree as this node's
    // expansion; non-zero when the node then has one, else the reason in `error`.
    int parseNode(const RWEString& text, RWEString& error, CvExpState* state,
                  FilterableCollection* focal, RWOrdered* collections, int flag);

  private:
    RWEString _entityName;
    RWEString _fieldName;
    RWEString _text;
    UdcTranslator* _translator;
    CvExpPDCTable* _table;
    std::unique_ptr<CvExpNode> _expansion;
};

class UdcDivideNode : public CvExpDivisionNode {
  public:
    UdcDivideNode() = default;
    UdcDivideNode(const UdcDivideNode& other) = default;
    ~UdcDivideNode() override;

    RWClassID isA() const override { return CvExpClassId::DivisionNode; }
    int nodeType() const override { return 105; }
    CvExpNode* clone() const override { return new UdcDivideNode(*this); }
    RWEString basicAsString() const override;
    RWEString operatorSymbol() const override { return "/"; }
};
