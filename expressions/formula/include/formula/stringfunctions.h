// The text functions of the "String" group: building, searching, cutting, converting,
// token tests, padding and directory numbers; and the phone display form of "toPhone".
// Texts are byte strings; positions and lengths count bytes from 0.
#pragma once

#include <memory>

#include "formula/functionnode.h"

// "concat"(A1, A2, ...): the texts of the non-null arguments; never null.
class CvExpConcatFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpConcatFunctionNode(const char* name) : CvExpFunctionNode(name, 2, -1, STRING) {}
    RWClassID isA() const override { return 575; }
    CvExpNode* clone() const override { return new CvExpConcatFunctionNode(*this); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "chain"(separator, A0, ...): the non-null texts, the separator only after a non-empty
// result; never null.
class CvExpChainFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpChainFunctionNode(const char* name) : CvExpFunctionNode(name, 2, -1, STRING) {}
    RWClassID isA() const override { return 528; }
    CvExpNode* clone() const override { return new CvExpChainFunctionNode(*this); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "toUpper"(S) with a non-zero flag, "toLower"(S) with 0 (ASCII letters only).
class CvExpCaseFunctionNode : public CvExpFunctionNode {
  public:
    CvExpCaseFunctionNode(const char* name, int upper)
        : CvExpFunctionNode(name, 1, 0, STRING), _upper(upper) {
        _strictArgs = 1;
    }
    RWClassID isA() const override { return 576; }
    CvExpNode* clone() const override { return new CvExpCaseFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    int _upper;
};

// "firstIndex"(S, T) with a non-zero flag, "lastIndex"(S, T) with 0: where T begins in S,
// or -1.
class CvExpIndexFunctionNode : public CvExpFunctionNode {
  public:
    CvExpIndexFunctionNode(const char* name, int first)
        : CvExpFunctionNode(name, 2, 0, INT), _first(first) {
        _strictArgs = 2;
    }
    RWClassID isA() const override { return 578; }
    CvExpNode* clone() const override { return new CvExpIndexFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    int _first;
};

// "length"(S): the number of bytes.
class CvExpStrLenFunctionNode
    : public CvExpFunctionClass<CvExpStrLenFunctionNode, CvExpFunctionNode, 577> {
  public:
    explicit CvExpStrLenFunctionNode(const char* name) : CvExpFunctionClass(name, 1, 0, INT) {
        _strictArgs = 1;
    }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "reverse"(S): the bytes in reverse order.
class CvExpReverseFunctionNode
    : public CvExpFunctionClass<CvExpReverseFunctionNode, CvExpFunctionNode, 579> {
  public:
    explicit CvExpReverseFunctionNode(const char* name) : CvExpFunctionClass(name, 1, 0, STRING) {
        _strictArgs = 1;
    }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "tokenize"(S, D, F): field F (from 0) of S split at runs of the bytes of D.
class CvExpTokenFunctionNode
    : public CvExpFunctionClass<CvExpTokenFunctionNode, CvExpFunctionNode, 580> {
  public:
    explicit CvExpTokenFunctionNode(const char* name) : CvExpFunctionClass(name, 3, 0, STRING) {
        _strictArgs = 3;
    }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "subString"(S, I [, L]): L bytes (or the rest) from I (negative: 0).
class CvExpSubStrFunctionNode
    : public CvExpFunctionClass<CvExpSubStrFunctionNode, CvExpFunctionNode, 581> {
  public:
    explicit CvExpSubStrFunctionNode(const char* name) : CvExpFunctionClass(name, 2, 1, STRING) {
        _strictArgs = 2;
    }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "unescape"(S): \n, \r and \t resolved, any other escaped byte kept; a final lone
// backslash is kept as it is. An empty S gives null.
class CvExpUnescapeStringFunctionNode
    : public CvExpFunctionClass<CvExpUnescapeStringFunctionNode, CvExpFunctionNode, 541> {
  public:
    explicit CvExpUnescapeStringFunctionNode(const char* name)
        : CvExpFunctionClass(name, 1, 0, STRING) {
        _strictArgs = 1;
    }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "DNToDigit"(DN): the digits of DN, padded on the left with "0" to 10 or cut to the
// last 15; a null DN gives the empty string.
class CvExpDNToDigitFunctionNode
    : public CvExpFunctionClass<CvExpDNToDigitFunctionNode, CvExpFunctionNode, 623> {
  public:
    explicit CvExpDNToDigitFunctionNode(const char* name)
        : CvExpFunctionClass(name, 1, 0, STRING) {}
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "stringToInt"(S) (INT) and "stringToFloat"(S) (DOUBLE): the number at the start of S
// as scanf's "%i" or "%lf" reads it; an integer beyond 32 bits saturates.
class CvExpStringToNumberFunctionNode : public CvExpFunctionNode {
  public:
    CvExpStringToNumberFunctionNode(const char* name, AttributeType type)
        : CvExpFunctionNode(name, 1, 0, type) {
        _strictArgs = 1;
    }
    RWClassID isA() const override { return 582; }
    CvExpNode* clone() const override { return new CvExpStringToNumberFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "inTokenizedString"(A, S [, D]): whether the text of A is a token of S (delimiters D,
// a blank by default). A constant S and D are split once, at optimisation.
class CvExpInTokStringFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpInTokStringFunctionNode(const char* name);
    // The copy splits S per evaluation until it is optimised itself.
    CvExpInTokStringFunctionNode(const CvExpInTokStringFunctionNode& other);
    ~CvExpInTokStringFunctionNode() override;
    RWClassID isA() const override { return 541; }
    CvExpNode* clone() const override { return new CvExpInTokStringFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    int optimise(CvExpState* state) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    // D's text, or a single blank when D is absent, null or empty.
    RWEString getSeparators(Filterable* object, CvExpState* state);

  private:
    struct Tokens;
    std::unique_ptr<Tokens> _tokens;  // the tokens of a constant S, once optimised
};

// "lpad"(S1, N [, S2]) with a non-zero flag, "rpad" with 0: S1 padded with S2 (a blank
// by default) or cut to N bytes. Unusable N or S2 write a warning line and give "".
class CvExpPadFunctionNode : public CvExpFunctionNode {
  public:
    // Longest result built; a larger N writes a warning line and gives "".
    static constexpr int maxLength = 65535;

    CvExpPadFunctionNode(const char* name, int left)
        : CvExpFunctionNode(name, 2, 1, STRING), _left(left) {
        _strictArgs = 1;
    }
    RWClassID isA() const override { return 616; }
    CvExpNode* clone() const override { return new CvExpPadFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    int _left;
};

// "toPhone"(A): a 10-byte text as "(nnn) nnn-nnnn", a 15-byte text unchanged, else null.
class CvExpFormatPhoneFunctionNode : public CvExpFunctionNode {
  public:
    CvExpFormatPhoneFunctionNode() : CvExpFunctionNode("toPhone", 1, 0, STRING) { _strictArgs = 1; }
    RWClassID isA() const override { return 617; }
    CvExpNode* clone() const override { return new CvExpFormatPhoneFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

    // The display form of a raw phone number: 10 bytes "(nnn) nnn-nnnn", 11 to 15 bytes
    // right-aligned in 15 columns, 0 bytes "(???) ???-????". Any other length throws
    // CvException "Unrecognized raw phone number (bad format): " + text.
    static RWEString reformat(RWEString text);
};
