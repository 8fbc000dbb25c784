// Null tests, typed nulls, null replacement and the environment reader of the "System"
// group.
#pragma once

#include "formula/functionnode.h"

// "isNull"(A): 1 when A is null, else 0.
class CvExpIsNullFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpIsNullFunctionNode(const char* name) : CvExpFunctionNode(name, 1, 0, INT) {}
    RWClassID isA() const override { return 566; }
    CvExpNode* clone() const override { return new CvExpIsNullFunctionNode(*this); }
    // Pushes the aggregation into the argument; never wrapped itself.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "isNotNull"(A): 0 when A is null, else 1.
class CvExpIsNotNullFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpIsNotNullFunctionNode(const char* name) : CvExpFunctionNode(name, 1, 0, INT) {}
    RWClassID isA() const override { return 665; }
    CvExpNode* clone() const override { return new CvExpIsNotNullFunctionNode(*this); }
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "nullValue"(A, V): A, or V when A is null; never folded.
class CvExpNullValueFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpNullValueFunctionNode(const char* name) : CvExpFunctionNode(name, 2, 0, INT) {}
    RWClassID isA() const override { return 569; }
    CvExpNode* clone() const override { return new CvExpNullValueFunctionNode(*this); }
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    int optimise(CvExpState* state) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
};

// "nullInt", "nullFloat", "nullDate", "nullTime", "nullString": a null of the given type.
class CvExpNullFunctionNode : public CvExpFunctionNode {
  public:
    CvExpNullFunctionNode(const char* name, AttributeType type)
        : CvExpFunctionNode(name, 0, 0, type) {}
    RWClassID isA() const override { return 600; }
    CvExpNode* clone() const override { return new CvExpNullFunctionNode(*this); }
    CvValue evaluate(Filterable* object, CvExpState* state) override;
};

// "getenv"(S [, D]): the environment variable S, else D, else null. Variables whose names
// suggest a credential (PASSWD, PASSWORD, SECRET, in any case) read as undefined, and in
// a client's text (CvExpClientTextScope at compile time) so does every name that is not
// on the allow-list CV_CLIENT_GETENV_NAMES.
class CvExpGetEnvFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpGetEnvFunctionNode(const char* name) : CvExpFunctionNode(name, 1, 1, STRING) {
        _strictArgs = 1;
    }
    RWClassID isA() const override { return 570; }
    CvExpNode* clone() const override { return new CvExpGetEnvFunctionNode(*this); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;

    // True for names expressions may not read.
    static bool isHiddenName(const char* name);
    // True when the allow-list of client texts names `name` (exactly).
    static bool isClientName(const char* name);

  private:
    // Compiled from a client's text: only allow-listed names are read.
    bool _clientText = false;
};

// "parameterAsString"(P [, D]): the text of the application parameter P from the run
// state's parameter set, or D when it is undefined. A constant name is read once per run.
// Parameters whose names suggest a credential read as undefined, as in "getenv".
class CvExpParameterAsStringFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpParameterAsStringFunctionNode(const char* name)
        : CvExpFunctionNode(name, 1, 1, STRING) {}
    RWClassID isA() const override { return 571; }
    CvExpNode* clone() const override { return new CvExpParameterAsStringFunctionNode(*this); }
    void initialiseRun(CvExpState* state) override;
    int optimise(CvExpState*) override { return isConstant(); }
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;

    // 1 when the parameter named by argument `index` is found (its text in `value`); the
    // argument's text goes to `name` when given.
    int getParam(int index, RWEString& value, Filterable* object, CvExpState* state,
                 RWEString* name);

  private:
    // A slot of the run state, or -1 (look up at every call), -2 (undefined, default not
    // constant) or -3 (undefined, no usable default).
    int _stateIndex = -1;
};

// "sysdate"(): the date of the run, fixed per run state under "SYSDATE"; without a state
// the current date at every call.
class CvExpSysdateFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpSysdateFunctionNode(const char* name) : CvExpFunctionNode(name, 0, 0, DATE) {}
    RWClassID isA() const override { return 567; }
    CvExpNode* clone() const override { return new CvExpSysdateFunctionNode(*this); }
    void initialiseRun(CvExpState* state) override;
    int optimise(CvExpState*) override { return isConstant(); }
    CvValue evaluate(Filterable* object, CvExpState* state) override;

  private:
    int _stateIndex = -1;
};

// "systime"(): the time of the run, fixed per run state under "SYSTIME".
class CvExpSystimeFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpSystimeFunctionNode(const char* name) : CvExpFunctionNode(name, 0, 0, TIME) {}
    RWClassID isA() const override { return 568; }
    CvExpNode* clone() const override { return new CvExpSystimeFunctionNode(*this); }
    void initialiseRun(CvExpState* state) override;
    int optimise(CvExpState*) override { return isConstant(); }
    CvValue evaluate(Filterable* object, CvExpState* state) override;

  private:
    int _stateIndex = -1;
};
