// The Erlang C functions of the "Traffic" group: delay probabilities, mean delays, critical
// traffic and circuits of a delay system (calls wait for a free circuit).
//
// A null argument or a formula refusing its parameters gives null without a message; a
// CvException raised while a function reads its arguments or applies its formula gives
// two "Expression Warning: " lines on standard error and null.
#pragma once

#include "formula/mathfunctions.h"

template <class T>
class ResultValue;

// Four arguments: circuits INT, then three DOUBLE (numCircuitsC: four DOUBLE).
class CvExpErlangCFunctionNode : public CvExpNumericFunctionNode {
  public:
    explicit CvExpErlangCFunctionNode(const char* name)
        : CvExpNumericFunctionNode(name, 4, 0, DOUBLE) {
        _strictArgs = 4;
    }

    // The numeric optimisation, then the whole call is protected.
    int optimise(CvExpState* state) override;
    // A new call (instance) over the maxima of the warped arguments; aggregated over the
    // path when there is one.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path, CvExpNode* unit) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;

    // The class's formula on the argument values, in argument order.
    virtual ResultValue<double> erlangReturnValue(const int circuits, const double x2,
                                                  const double x3, const double x4) = 0;
    // A new node of the same class under `name`, without arguments.
    virtual CvExpErlangCFunctionNode* instance(const char* name) = 0;
};

// What every Erlang C function class repeats: its class id, its copy and a fresh node of the
// same class under another name.
template <class Derived, RWClassID id>
class CvExpErlangCFunctionClass : public CvExpFunctionClass<Derived, CvExpErlangCFunctionNode, id> {
  public:
    using CvExpFunctionClass<Derived, CvExpErlangCFunctionNode, id>::CvExpFunctionClass;
    CvExpErlangCFunctionNode* instance(const char* name) override { return new Derived(name); }
};

// (circuits, offered traffic, acceptable delay, holding time)
class CvExpDelayProbabilityCFunctionNode
    : public CvExpErlangCFunctionClass<CvExpDelayProbabilityCFunctionNode, 658> {
  public:
    explicit CvExpDelayProbabilityCFunctionNode(const char* key) : CvExpErlangCFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
};

class CvExpNotAcceptDelayProbabilityCFunctionNode
    : public CvExpErlangCFunctionClass<CvExpNotAcceptDelayProbabilityCFunctionNode, 659> {
  public:
    explicit CvExpNotAcceptDelayProbabilityCFunctionNode(const char* key)
        : CvExpErlangCFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
};

class CvExpAvrgDelayAllCallsCFunctionNode
    : public CvExpErlangCFunctionClass<CvExpAvrgDelayAllCallsCFunctionNode, 661> {
  public:
    explicit CvExpAvrgDelayAllCallsCFunctionNode(const char* key)
        : CvExpErlangCFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
};

class CvExpAvrgDelayDelayedCallsCFunctionNode
    : public CvExpErlangCFunctionClass<CvExpAvrgDelayDelayedCallsCFunctionNode, 660> {
  public:
    explicit CvExpAvrgDelayDelayedCallsCFunctionNode(const char* key)
        : CvExpErlangCFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
};

// (circuits, not-acceptable delay probability, acceptable delay, holding time)
class CvExpCriticalTrafficOfferedCFunctionNode
    : public CvExpErlangCFunctionClass<CvExpCriticalTrafficOfferedCFunctionNode, 662> {
  public:
    explicit CvExpCriticalTrafficOfferedCFunctionNode(const char* key)
        : CvExpErlangCFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
};

class CvExpCriticalTrafficCarriedCFunctionNode
    : public CvExpErlangCFunctionClass<CvExpCriticalTrafficCarriedCFunctionNode, 663> {
  public:
    explicit CvExpCriticalTrafficCarriedCFunctionNode(const char* key)
        : CvExpErlangCFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
};

// (critical carried traffic, not-acceptable delay probability, acceptable delay, holding
// time), all DOUBLE; the value is an INT although the declared type is DOUBLE.
class CvExpNumCircuitsCFunctionNode
    : public CvExpErlangCFunctionClass<CvExpNumCircuitsCFunctionNode, 664> {
  public:
    explicit CvExpNumCircuitsCFunctionNode(const char* key) : CvExpErlangCFunctionClass(key) {}
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    // Not used: the circuits formula takes no circuit count. Always refuses.
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
};
