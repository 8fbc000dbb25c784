// Bitwise functions and hexadecimal and octal conversions.
#pragma once

#include "formula/functionnode.h"

// "hexToDec"(H) when toDecimal is non-zero, else "decToHex"(D [, W]).
class CvExpHexFunctionNode : public CvExpFunctionNode {
  public:
    CvExpHexFunctionNode(const char* name, int toDecimal);
    RWClassID isA() const override { return 647; }
    CvExpNode* clone() const override { return new CvExpHexFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    int _toDecimal;
};

// "octToDec"(H) when toDecimal is non-zero, else "decToOct"(D [, W]).
class CvExpOctalFunctionNode : public CvExpFunctionNode {
  public:
    CvExpOctalFunctionNode(const char* name, int toDecimal);
    RWClassID isA() const override { return 648; }
    CvExpNode* clone() const override { return new CvExpOctalFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    int _toDecimal;
};

// "bitAND", "bitOR", "bitXOR"(B1, B2).
class CvExpBitFunctionNode : public CvExpFunctionNode {
  public:
    enum BitOp { AND = 1, OR = 2, XOR = 3 };
    CvExpBitFunctionNode(const char* name, BitOp op) : CvExpFunctionNode(name, 2, 0, INT), _op(op) {
        _strictArgs = 2;
    }
    RWClassID isA() const override { return 650; }
    CvExpNode* clone() const override { return new CvExpBitFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    BitOp _op;
};

// "bitNOT"(B1): the complement.
class CvExpBitNOTFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpBitNOTFunctionNode(const char* name) : CvExpFunctionNode(name, 1, 0, INT) {
        _strictArgs = 1;
    }
    RWClassID isA() const override { return 649; }
    CvExpNode* clone() const override { return new CvExpBitNOTFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};
