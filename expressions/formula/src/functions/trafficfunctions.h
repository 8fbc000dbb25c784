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

// One class per question; `Name` and `Flag` are the constructor's parameter types.
#define CV_EXP_TRAFFIC_FUNCTION(Class, id, Name, Flag, args, type)                              \
    class Class : public CvExpTrafficFunctionNode {                                             \
      public:                                                                                   \
        Class(Name name, Flag poisson) : CvExpTrafficFunctionNode(name, args, type, poisson) {} \
        RWClassID isA() const override { return id; }                                           \
        CvExpNode* clone() const override { return new Class(*this); }                          \
        int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,      \
                    RWOrdered* used, int options) override;                                     \
        CvValue evaluate(Filterable* object, CvExpState* state) override;                       \
                                                                                                \
      protected:                                                                                \
        CvExpTrafficFunctionNode* instance() const override {                                   \
            return new Class(name(), _poisson);                                                 \
        }                                                                                       \
    };

// "gos", "gosP"(INT circuits, DOUBLE offered): the grade of service.
CV_EXP_TRAFFIC_FUNCTION(CvExpGOSFunctionNode, 603, const RWEString&, bool, 2, DOUBLE)
// "circuits", "circuitsP"(grade of service, offered): the fewest circuits; the argument
// types are not tested.
CV_EXP_TRAFFIC_FUNCTION(CvExpCircuitsFunctionNode, 604, RWEString, int, 2, INT)
// "capacityB", "capacity", "capacityP"(INT circuits, DOUBLE grade of service): the traffic
// carried at the offered traffic that reaches the grade of service.
CV_EXP_TRAFFIC_FUNCTION(CvExpTrafficOfferedFunctionNode, 602, RWEString, int, 2, DOUBLE)
// "gosCarried", "gosCarriedP"(INT circuits, DOUBLE carried): the grade of service; a
// formula refusing its parameters also writes a "Warning: " line pair on standard error.
CV_EXP_TRAFFIC_FUNCTION(CvExpGosCarriedFunctionNode, 621, const char*, int, 2, DOUBLE)
// "requiredCircuits", "requiredCircuitsP"(INT circuits, DOUBLE carried, DOUBLE design grade
// of service): the circuits needed at the offered traffic of the carried one.
CV_EXP_TRAFFIC_FUNCTION(CvExpRequiredCircuitsFunctionNode, 622, const char*, int, 3, INT)
// "offTraffic", "offTrafficP"(INT circuits, DOUBLE carried): the offered traffic.
CV_EXP_TRAFFIC_FUNCTION(CvExpOffTrafficFunctionNode, 620, const char*, int, 2, DOUBLE)
#undef CV_EXP_TRAFFIC_FUNCTION
