// CvExpConverterFunctionNode: TAvg and TStddev of UDC formulas. A call around one counter
// reference is not computed: at pre-evaluation the translator names the counter's field
// aggregated over time, and that name is the call's plain text in the rewritten formula.
// The decorated text stays the call as written.
#pragma once

#include "formula/functionnode.h"

class UdcTranslator;

class CvExpConverterFunctionNode : public CvExpFunctionNode {
  public:
    static constexpr RWClassID classId = 541;
    enum Kind { timeAverage = 0, timeStddev = 1 };

    // One argument exactly, return type DOUBLE; the translator is borrowed.
    CvExpConverterFunctionNode(const char* name, UdcTranslator* translator, int kind);
    CvExpConverterFunctionNode(const CvExpConverterFunctionNode& other) = default;
    ~CvExpConverterFunctionNode() override;

    RWClassID isA() const override { return classId; }
    int nodeType() const override { return 56; }
    CvExpNode* clone() const override { return new CvExpConverterFunctionNode(*this); }
    // The aggregated field's name; empty until pre-evaluation succeeded.
    RWEString basicAsString() const override { return _aggregatedName; }
    AttributeType returnType() const override { return DOUBLE; }
    // The null value: the call is only ever rewritten.
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* focal,
                RWOrdered* collections, int flag) override;
    RWEString name() const override { return _name; }

    int kind() const { return _kind; }
    const RWEString& aggregatedName() const { return _aggregatedName; }

  private:
    int _kind;
    UdcTranslator* _translator;
    RWEString _aggregatedName;
};
