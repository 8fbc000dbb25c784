// Functions over IPv4 addresses written as dotted-quad text. The function table does not
// register them: a program that wants them adds them under keys of its own choosing.
// A null argument, or text that is not an address, gives null unless stated otherwise.
#pragma once

#include "formula/functionnode.h"

// (address [, index]): byte `index` (0 first, default 0; a null index counts as 0) as INT;
// null for an index outside 0..3.
class CvExpIPAddressBytes : public CvExpFunctionNode {
  public:
    explicit CvExpIPAddressBytes(const char* name) : CvExpFunctionNode(name, 1, 1, INT) {}
    CvExpNode* clone() const override { return new CvExpIPAddressBytes(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// (address [, mask]) or, with twoAddresses, (address [, host [, mask]]): the network
// address under the mask (a bit count or a dotted quad; default the class mask), or with a
// host address the network bits of the first and the host bits of the second.
class CvExpIPApplyNetmask : public CvExpFunctionNode {
  public:
    CvExpIPApplyNetmask(const char* name, int twoAddresses)
        : CvExpFunctionNode(name, 1, twoAddresses ? 2 : 1, STRING), _twoAddresses(twoAddresses) {}
    CvExpNode* clone() const override { return new CvExpIPApplyNetmask(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    int _twoAddresses;
};

// ([b1 [, b2 [, b3 [, b4]]]]): the address of the bytes (missing ones 0); null for a byte
// outside 0..255, however large the number written.
class CvExpIPBytesToAddress : public CvExpFunctionNode {
  public:
    explicit CvExpIPBytesToAddress(const char* name) : CvExpFunctionNode(name, 0, 4, STRING) {}
    CvExpNode* clone() const override { return new CvExpIPBytesToAddress(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// (address1, address2): the mask of their common leading bits, as a bit count (asBits)
// or as text.
class CvExpIPCommonNetmask : public CvExpFunctionNode {
  public:
    CvExpIPCommonNetmask(const char* name, int asBits)
        : CvExpFunctionNode(name, 2, 0, asBits ? INT : STRING), _asBits(asBits) {}
    CvExpNode* clone() const override { return new CvExpIPCommonNetmask(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    int _asBits;
};

// (n): the address whose 32-bit number is n taken as unsigned.
class CvExpIPConvert : public CvExpFunctionNode {
  public:
    explicit CvExpIPConvert(const char* name) : CvExpFunctionNode(name, 1, 0, STRING) {
        _strictArgs = 1;
    }
    CvExpNode* clone() const override { return new CvExpIPConvert(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// (address): the class mask (A /8, B /16, C /24; null for D and E) as a bit count or text.
class CvExpIPDefaultNetmask : public CvExpFunctionNode {
  public:
    CvExpIPDefaultNetmask(const char* name, int asBits)
        : CvExpFunctionNode(name, 1, 0, asBits ? INT : STRING), _asBits(asBits) {}
    CvExpNode* clone() const override { return new CvExpIPDefaultNetmask(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    int _asBits;
};

// (address): one test of the address as INT; text that is not an address gives 0.
class CvExpIPIsTestFunctions : public CvExpFunctionNode {
  public:
    enum _testType {
        IS_VALID = 0,
        IS_PUBLIC = 1,  // class A, B or C, not loopback, unknown, broadcast or private
        IS_LOOPBACK = 2,
        IS_UNKNOWN = 3,    // a byte is 0
        IS_BROADCAST = 4,  // a byte is 255
        IS_PRIVATE = 5,
        AS_INTEGER = 6  // the 32-bit number; from 2147483648 up it reads negative
    };
    CvExpIPIsTestFunctions(const char* name, _testType test)
        : CvExpFunctionNode(name, 1, 0, INT), _test(test) {
        _strictArgs = 1;
    }
    CvExpNode* clone() const override { return new CvExpIPIsTestFunctions(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    _testType _test;
};
