// Casts and type promotion.
//
// The cast nodes (INT), (FLOAT) and (STRING) check their operand's static type when the
// expression is prepared and convert its value on every evaluation. Type promoters bring
// the two evaluated operands of a binary operator to a common kind just before the
// operator is applied to them.
#pragma once

#include "formula/expnode.h"

class CvExpTypeCastNode : public CvExpUnaryNode {
  public:
    CvExpTypeCastNode() = default;
    CvExpTypeCastNode(const CvExpTypeCastNode& other) = default;
    ~CvExpTypeCastNode() override;

    RWClassID isA() const override;
    // "(" type text ")" and the operand's text, without a blank: (INT)x.
    RWEString asString() const override;
    RWEString basicAsString() const override;
    // A child "Cast" holding the type text and the unary node's own entry.
    FormFileEntry* asFormFileEntry(FormFileEntry* parent) override;
    // The operand's check, then its static type: on failure 0 and
    // "Cannot cast <type> to an <kind>.\n<this node's text>".
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    // The cached value when constant; null for a null operand; else the converted value.
    CvValue evaluate(Filterable* object, CvExpState* state) override;

  protected:
    virtual int accepts(AttributeType type) const = 0;
    virtual CvValueBody* convert(const CvValue& value) const = 0;
};

class CvExpIntCastNode : public CvExpTypeCastNode {
  public:
    CvExpIntCastNode() = default;
    CvExpIntCastNode(const CvExpIntCastNode& other) = default;
    ~CvExpIntCastNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 215; }
    CvExpNode* clone() const override { return new CvExpIntCastNode(*this); }
    AttributeType returnType() const override { return INT; }
    RWEString operatorSymbol() const override { return "INT"; }

  protected:
    int accepts(AttributeType type) const override;
    CvValueBody* convert(const CvValue& value) const override;
};

// Written (FLOAT); its result is a DOUBLE.
class CvExpDoubleCastNode : public CvExpTypeCastNode {
  public:
    CvExpDoubleCastNode() = default;
    CvExpDoubleCastNode(const CvExpDoubleCastNode& other) = default;
    ~CvExpDoubleCastNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 214; }
    CvExpNode* clone() const override { return new CvExpDoubleCastNode(*this); }
    AttributeType returnType() const override { return DOUBLE; }
    RWEString operatorSymbol() const override { return "FLOAT"; }

  protected:
    int accepts(AttributeType type) const override;
    CvValueBody* convert(const CvValue& value) const override;
};

class CvExpStringCastNode : public CvExpTypeCastNode {
  public:
    CvExpStringCastNode() = default;
    CvExpStringCastNode(const CvExpStringCastNode& other) = default;
    ~CvExpStringCastNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 213; }
    CvExpNode* clone() const override { return new CvExpStringCastNode(*this); }
    AttributeType returnType() const override { return STRING; }
    RWEString operatorSymbol() const override { return "STRING"; }

  protected:
    int accepts(AttributeType type) const override;
    CvValueBody* convert(const CvValue& value) const override;
};

// The promoted operands of one operator application. Both given values must have bodies.
class CvExpTypePromoter {
  public:
    CvExpTypePromoter() = default;
    CvExpTypePromoter(const CvValue& a, const CvValue& b) : left(a), right(b) {}
    CvExpTypePromoter(const CvExpTypePromoter& other) = default;
    virtual ~CvExpTypePromoter();

    CvValue left;
    CvValue right;
};

// Subtraction, multiplication, division, modulus and comparisons: an INT meeting a
// DOUBLE becomes a DOUBLE; nothing else changes.
class CvExpBasicTypePromoter : public CvExpTypePromoter {
  public:
    CvExpBasicTypePromoter(const CvValue& a, const CvValue& b);
    CvExpBasicTypePromoter(const CvExpBasicTypePromoter& other) = default;
    ~CvExpBasicTypePromoter() override;
};

// Addition: the basic rule; then a STRING on one side turns the other side into its text;
// an INT added to a DATE or TIME moves to the right-hand side.
class CvExpAdditionTypePromoter : public CvExpTypePromoter {
  public:
    CvExpAdditionTypePromoter(const CvValue& a, const CvValue& b);
    CvExpAdditionTypePromoter(const CvExpAdditionTypePromoter& other) = default;
    ~CvExpAdditionTypePromoter() override;
};

// Power: INT operands become DOUBLE, so powers of numbers are computed in doubles.
class CvExpPowerTypePromoter : public CvExpTypePromoter {
  public:
    CvExpPowerTypePromoter(const CvValue& a, const CvValue& b);
    CvExpPowerTypePromoter(const CvExpPowerTypePromoter& other) = default;
    ~CvExpPowerTypePromoter() override;
};
