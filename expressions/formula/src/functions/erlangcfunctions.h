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

// (circuits, offered traffic, acceptable delay, holding time)
class CvExpDelayProbabilityCFunctionNode
    : public CvExpFunctionClass<CvExpDelayProbabilityCFunctionNode, CvExpErlangCFunctionNode, 658> {
  public:
    explicit CvExpDelayProbabilityCFunctionNode(const char* key) : CvExpFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
    CvExpErlangCFunctionNode* instance(const char* name) override {
        return new CvExpDelayProbabilityCFunctionNode(name);
    }
};

class CvExpNotAcceptDelayProbabilityCFunctionNode
    : public CvExpFunctionClass<CvExpNotAcceptDelayProbabilityCFunctionNode,
                                CvExpErlangCFunctionNode, 659> {
  public:
    explicit CvExpNotAcceptDelayProbabilityCFunctionNode(const char* key)
        : CvExpFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
    CvExpErlangCFunctionNode* instance(const char* name) override {
        return new CvExpNotAcceptDelayProbabilityCFunctionNode(name);
    }
};

class CvExpAvrgDelayAllCallsCFunctionNode
    : public CvExpFunctionClass<CvExpAvrgDelayAllCallsCFunctionNode, CvExpErlangCFunctionNode,
                                661> {
  public:
    explicit CvExpAvrgDelayAllCallsCFunctionNode(const char* key) : CvExpFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
    CvExpErlangCFunctionNode* instance(const char* name) override {
        return new CvExpAvrgDelayAllCallsCFunctionNode(name);
    }
};

class CvExpAvrgDelayDelayedCallsCFunctionNode
    : public CvExpFunctionClass<CvExpAvrgDelayDelayedCallsCFunctionNode, CvExpErlangCFunctionNode,
                                660> {
  public:
    explicit CvExpAvrgDelayDelayedCallsCFunctionNode(const char* key) : CvExpFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
    CvExpErlangCFunctionNode* instance(const char* name) override {
        return new CvExpAvrgDelayDelayedCallsCFunctionNode(name);
    }
};

// (circuits, not-acceptable delay probability, acceptable delay, holding time)
class CvExpCriticalTrafficOfferedCFunctionNode
    : public CvExpFunctionClass<CvExpCriticalTrafficOfferedCFunctionNode, CvExpErlangCFunctionNode,
                                662> {
  public:
    explicit CvExpCriticalTrafficOfferedCFunctionNode(const char* key) : CvExpFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
    CvExpErlangCFunctionNode* instance(const char* name) override {
        return new CvExpCriticalTrafficOfferedCFunctionNode(name);
    }
};

class CvExpCriticalTrafficCarriedCFunctionNode
    : public CvExpFunctionClass<CvExpCriticalTrafficCarriedCFunctionNode, CvExpErlangCFunctionNode,
                                663> {
  public:
    explicit CvExpCriticalTrafficCarriedCFunctionNode(const char* key) : CvExpFunctionClass(key) {}
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
    CvExpErlangCFunctionNode* instance(const char* name) override {
        return new CvExpCriticalTrafficCarriedCFunctionNode(name);
    }
};

// (critical carried traffic, not-acceptable delay probability, acceptable delay, holding
// time), all DOUBLE; the value is an INT although the declared type is DOUBLE.
class CvExpNumCircuitsCFunctionNode : public CvExpErlangCFunctionNode {
  public:
    explicit CvExpNumCircuitsCFunctionNode(const char* key) : CvExpErlangCFunctionNode(key) {}
    RWClassID isA() const override { return 664; }
    CvExpNode* clone() const override { return new CvExpNumCircuitsCFunctionNode(*this); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    // Not used: the circuits formula takes no circuit count. Always refuses.
    ResultValue<double> erlangReturnValue(const int circuits, const double x2, const double x3,
                                          const double x4) override;
    CvExpErlangCFunctionNode* instance(const char* name) override {
        return new CvExpNumCircuitsCFunctionNode(name);
    }
};
