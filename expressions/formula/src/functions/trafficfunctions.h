// The Erlang-B and Poisson functions of the "Traffic" group: grade of service, circuits
// and capacity asked from the offered traffic, and grade of service, offered traffic and
// required circuits asked from the carried traffic. Each class serves both models; its
// flag selects Poisson (non-zero) or Erlang B (0).
//
// Evaluation never raises an error: a null argument or a formula refusing its parameters
// gives null. The carried-traffic functions also turn a CvException raised while they
// compute into two "Expression Warning: " lines on standard error and a null value.
#pragma once

#include "formula/mathfunctions.h"

class DoubleValue;

// What the traffic functions share: the model flag, protection of the whole call once
// optimised, and warping over the maximum of each argument.
class CvExpTrafficFunctionNode : public CvExpNumericFunctionNode {
  public:
    CvExpTrafficFunctionNode(const char* name, int args, AttributeType returnType, int poisson)
        : CvExpNumericFunctionNode(name, args, 0, returnType), _poisson(poisson) {}
    int poisson() const { return _poisson; }

    // The numeric optimisation, then the whole call is protected.
    int optimise(CvExpState* state) override;
    // A new call of the same function over the maxima of the warped arguments; aggregated
    // over the path when there is one.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path, CvExpNode* unit) override;

  protected:
    // A new node of the same class, name and model, without arguments.
    virtual CvExpTrafficFunctionNode* instance() const = 0;
    // The offered traffic at which `circuits` circuits carry `carried` erlangs: from the
    // offered-load tables when any are loaded, else from the model's formula; null when
    // neither knows it.
    DoubleValue offeredForCarried(int circuits, double carried) const;

    int _poisson;
};

// What every traffic function class repeats: its class id, its copy and a fresh node of the
// same class, name and model.
template <class Derived, RWClassID id>
class CvExpTrafficFunctionClass : public CvExpFunctionClass<Derived, CvExpTrafficFunctionNode, id> {
  public:
    using CvExpFunctionClass<Derived, CvExpTrafficFunctionNode, id>::CvExpFunctionClass;

  protected:
    CvExpTrafficFunctionNode* instance() const override {
        return new Derived(this->name(), this->_poisson);
    }
};

// "gos", "gosP"(INT circuits, DOUBLE offered): the grade of service.
class CvExpGOSFunctionNode : public CvExpTrafficFunctionClass<CvExpGOSFunctionNode, 603> {
  public:
    CvExpGOSFunctionNode(const RWEString& name, bool poisson)
        : CvExpTrafficFunctionClass(name, 2, DOUBLE, poisson) {}
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "circuits", "circuitsP"(grade of service, offered): the fewest circuits; the argument
// types are not tested.
class CvExpCircuitsFunctionNode : public CvExpTrafficFunctionClass<CvExpCircuitsFunctionNode, 604> {
  public:
    CvExpCircuitsFunctionNode(RWEString name, int poisson)
        : CvExpTrafficFunctionClass(name, 2, INT, poisson) {}
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "capacityB", "capacity", "capacityP"(INT circuits, DOUBLE grade of service): the traffic
// carried at the offered traffic that reaches the grade of service.
class CvExpTrafficOfferedFunctionNode
    : public CvExpTrafficFunctionClass<CvExpTrafficOfferedFunctionNode, 602> {
  public:
    CvExpTrafficOfferedFunctionNode(RWEString name, int poisson)
        : CvExpTrafficFunctionClass(name, 2, DOUBLE, poisson) {}
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "gosCarried", "gosCarriedP"(INT circuits, DOUBLE carried): the grade of service; a
// formula refusing its parameters also writes a "Warning: " line pair on standard error.
class CvExpGosCarriedFunctionNode
    : public CvExpTrafficFunctionClass<CvExpGosCarriedFunctionNode, 621> {
  public:
    CvExpGosCarriedFunctionNode(const char* name, int poisson)
        : CvExpTrafficFunctionClass(name, 2, DOUBLE, poisson) {
        _strictArgs = 2;
    }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "requiredCircuits", "requiredCircuitsP"(INT circuits, DOUBLE carried, DOUBLE design grade
// of service): the circuits needed at the offered traffic of the carried one.
class CvExpRequiredCircuitsFunctionNode
    : public CvExpTrafficFunctionClass<CvExpRequiredCircuitsFunctionNode, 622> {
  public:
    CvExpRequiredCircuitsFunctionNode(const char* name, int poisson)
        : CvExpTrafficFunctionClass(name, 3, INT, poisson) {
        _strictArgs = 3;
    }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "offTraffic", "offTrafficP"(INT circuits, DOUBLE carried): the offered traffic.
class CvExpOffTrafficFunctionNode
    : public CvExpTrafficFunctionClass<CvExpOffTrafficFunctionNode, 620> {
  public:
    CvExpOffTrafficFunctionNode(const char* name, int poisson)
        : CvExpTrafficFunctionClass(name, 2, DOUBLE, poisson) {
        _strictArgs = 2;
    }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};
