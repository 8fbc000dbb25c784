// The operand base and the literal operand nodes: integer, double, string, date and
// time constants. A literal node holds one value, answers it for every object and is
// constant from construction, so operators fold over it.
#pragma once

#include "formula/expnode.h"

// The base of the operand nodes (literals and attribute references).
class CvExpAttrNode : public CvExpNode {
  public:
    CvExpAttrNode() = default;
    CvExpAttrNode(const CvExpAttrNode& other) = default;
    ~CvExpAttrNode() override;

    RWClassID isA() const override;
    void initialiseRun(CvExpState*) override {}
};

class CvExpLiteralAttrNode : public CvExpAttrNode {
  public:
    CvExpLiteralAttrNode();  // no value
    explicit CvExpLiteralAttrNode(CvValue value);
    CvExpLiteralAttrNode(const CvExpLiteralAttrNode& other) = default;
    ~CvExpLiteralAttrNode() override;

    // A new node of the class that fits the value's type (INT and LONG integer, FLOAT
    // and DOUBLE double, DATE, TIME, STRING); null for an empty value or another type.
    static CvExpNode* create(const CvValue& value);

    RWClassID isA() const override;
    const CvValue& value() const { return _value; }
    // Replaces the value in place; for a parsed tree that is printed next (operators that
    // folded over the old value are not told).
    void setValue(CvValue value) { _value = std::move(value); }

    // The value's text form; empty without a value.
    RWEString asString() const override;
    // The value's type (UNKNOWN without a value).
    AttributeType returnType() const override { return _value.type(); }
    CvValue evaluate(Filterable*, CvExpState*) override { return _value; }
    void evaluateScalar(Filterable*, CvExpState*, CvScalar& out) override {
        out.borrow(_value.body());
    }
    // Lets operators read the value in place (the literal classes of this header only).
    int optimise(CvExpState* state) override;
    // A child named by the value's type holding asString(), with the node's "Flags".
    FormFileEntry* asFormFileEntry(FormFileEntry* parent) override;
    RWEString print(CvExpNodePrinter& printer) override;

  protected:
    CvValue _value;
};

class CvExpIntAttrNode : public CvExpLiteralAttrNode {
  public:
    // The leading integer of the text; one outside the int range gives a DOUBLE value of
    // the text. A null text gives a node without a value.
    explicit CvExpIntAttrNode(const char* text);
    explicit CvExpIntAttrNode(CvValue value) : CvExpLiteralAttrNode(value) {}
    CvExpIntAttrNode(const CvExpIntAttrNode& other) = default;
    ~CvExpIntAttrNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 51; }
    CvExpNode* clone() const override { return new CvExpIntAttrNode(*this); }
    // A copy; a non-zero constant under a path in a protected tree is aggregated.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
};

class CvExpDoubleAttrNode : public CvExpLiteralAttrNode {
  public:
    CvExpDoubleAttrNode() = default;  // no value
    // The leading number of the text (0.0 without one). A null text gives no value.
    explicit CvExpDoubleAttrNode(const char* text);
    explicit CvExpDoubleAttrNode(CvValue value) : CvExpLiteralAttrNode(value) {}
    CvExpDoubleAttrNode(const CvExpDoubleAttrNode& other) = default;
    ~CvExpDoubleAttrNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 52; }
    CvExpNode* clone() const override { return new CvExpDoubleAttrNode(*this); }
    // A copy; a non-zero constant under a path in a protected tree is aggregated.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
};

class CvExpStringAttrNode : public CvExpLiteralAttrNode {
  public:
    // The text unchanged. A null text gives no value.
    explicit CvExpStringAttrNode(const char* text);
    explicit CvExpStringAttrNode(CvValue value) : CvExpLiteralAttrNode(value) {}
    CvExpStringAttrNode(const CvExpStringAttrNode& other) = default;
    ~CvExpStringAttrNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 50; }
    CvExpNode* clone() const override { return new CvExpStringAttrNode(*this); }
    // The text between double quotes, with "\\" and '"' escaped by a backslash so that the
    // printed text parses back to the same value.
    RWEString asString() const override;
};

class CvExpDateAttrNode : public CvExpLiteralAttrNode {
  public:
    // The locale's date reader, then year/month/day with a year above 999. A text that
    // gives no date leaves the node without a value (reported by preeval).
    explicit CvExpDateAttrNode(const char* text);
    explicit CvExpDateAttrNode(CvValue value) : CvExpLiteralAttrNode(value) {}
    CvExpDateAttrNode(const CvExpDateAttrNode& other) = default;
    ~CvExpDateAttrNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 53; }
    CvExpNode* clone() const override { return new CvExpDateAttrNode(*this); }
    // The date text between backquotes.
    RWEString asString() const override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    const RWEString& literalText() const { return _literalText; }

  private:
    RWEString _literalText;
};

class CvExpTimeAttrNode : public CvExpLiteralAttrNode {
  public:
    // A date found in the text (numeric, or "05 Mar 2004" style) with the first
    // h:m:s in the text; a text without a date is a time of day today. A text that gives
    // no time leaves the invalid time (reported by preeval); a null text gives now.
    explicit CvExpTimeAttrNode(const char* text);
    explicit CvExpTimeAttrNode(CvValue value) : CvExpLiteralAttrNode(value) {}
    CvExpTimeAttrNode(const CvExpTimeAttrNode& other) = default;
    ~CvExpTimeAttrNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 54; }
    CvExpNode* clone() const override { return new CvExpTimeAttrNode(*this); }
    // The kit's default date-and-time text between backquotes.
    RWEString asString() const override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    const RWEString& literalText() const { return _literalText; }

  private:
    RWEString _literalText;
};
