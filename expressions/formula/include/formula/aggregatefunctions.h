// Aggregates over the objects related to the current object: count, min, max, sum, mean,
// average, variance, stddev, mode and median, the placeholder "AGGR" and the null
// aggregator "nullout".
//
// Argument 0 (R) is an attribute reference that follows relations, or an expression of
// type LIST; argument 1 (E), when given, is evaluated on each related object and resolved
// in the related package. Null values never reach an aggregate. With R alone the values
// are collected into a list; with (R, E) the simple statistics feed an accumulator and
// build no list. Sum, mean and min/max nodes made by their constructors alone also serve
// as templates for rewriting an expression over aggregated data (cloneAggregator).
#pragma once

#include "formula/functionnode.h"

class CvExpFilterableAttrNode;
class CvValueCollection;

// Relation-aggregate base: the first-argument and relation checks, protection at
// optimisation, and the package-wide result cache.
class CvExpFiltBaseFunctionNode : public CvExpFunctionNode {
  public:
    CvExpFiltBaseFunctionNode(const char* name, int minArgs, int optionalArgs,
                              AttributeType returnType)
        : CvExpFunctionNode(name, minArgs, optionalArgs, returnType) {}
    RWClassID isA() const override { return 530; }

    // Optimises the arguments and protects the node; never folds it.
    int optimise(CvExpState* state) override;
    // The result stored for this call in the object's package cache, or null.
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    // The argument count, then argument 0 must be LIST-typed or an attribute reference.
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;

    // 1 when argument `index` is absent, not an attribute reference, or a path ending in a
    // relation (to-one unless allowMany); else 0 with the message.
    int checkForRelation(int index, RWEString& error, int allowMany);
    // Stores the value under the call's text in the object's package cache.
    int addToCache(Filterable* object, const CvValue& value);

    int firstArgIsList() const;
    int firstArgIsRelation() const;
    int firstArgIsAttr() const;
    FilterableCollection* listEndCollection() const;
    CvExpFilterableAttrNode* attrArg() const;

  protected:
    // Argument 0 is an attribute reference over a package-wide path.
    int isPackageWide() const;
    // Stores the result when the path is package-wide; returns it.
    CvValue cachedWhenPackageWide(Filterable* object, const CvValue& result);
};

// Receives the non-null values of an aggregation one by one.
class CvExpFiltBaseAccumulator {
  public:
    virtual ~CvExpFiltBaseAccumulator();
    virtual void accumulate(const CvValue& value) = 0;
    // Null when nothing was accumulated.
    virtual CvValue result() = 0;
};

// Base of the aggregates over (R) or (R, E) that collect values.
class CvExpFiltListFunctionNode : public CvExpFiltBaseFunctionNode {
  public:
    CvExpFiltListFunctionNode(const char* name, AttributeType returnType)
        : CvExpFiltBaseFunctionNode(name, 1, 1, returnType) {}
    RWClassID isA() const override { return 531; }

    // A copy for (R) or a LIST-typed R; else this kind of aggregate over the qualified path
    // of E rewritten.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument) override = 0;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    void collectionsUsed(FilterableCollection& collection, RWOrdered& used) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;

    // Reduces a non-empty collection of non-null values.
    virtual CvValue evaluateList(CvValueCollection& values, Filterable* object) = 0;
    // The type of the values aggregated: E's type, or the attribute type at the end of R.
    virtual AttributeType getArgAttrType();
    // Appends the values to aggregate; answers the number of entries afterwards.
    virtual int getAttributeList(CvValueCollection& values, Filterable* object, CvExpState* state);

    // Feeds E's values over the related objects into the accumulator; answers 1.
    int accumulateAttributeList(CvExpFiltBaseAccumulator& accumulator, Filterable* object,
                                CvExpState* state);
    CvValue doEvaluate(Filterable* object, CvExpState* state);
    CvValue doAccumulateEvaluate(CvExpFiltBaseAccumulator& accumulator, Filterable* object,
                                 CvExpState* state);

  protected:
    // `fresh` (a new node without arguments) over the path and the argument; with an
    // empty path it keeps no argument. Takes both.
    static CvExpNode* overPath(CvExpFunctionNode* fresh, const RWEString& path,
                               CvExpNode* argument);
    // For the aggregates whose value over a constant is that constant: the argument itself
    // when it is constant and the path is not empty, else overPath.
    static CvExpNode* constantOrOverPath(CvExpFunctionNode* fresh, const RWEString& path,
                                         CvExpNode* argument);
    // The numeric message when the aggregated type is not numeric: 0; else 1.
    int requireNumeric(RWEString& error);
};

// "count"([R]): the objects of the package, or the distinct objects reached over R.
class CvExpCountFunctionNode : public CvExpFiltBaseFunctionNode {
  public:
    explicit CvExpCountFunctionNode(const char* name)
        : CvExpFiltBaseFunctionNode(name, 0, 1, INT) {}
    RWClassID isA() const override { return 532; }
    CvExpNode* clone() const override { return new CvExpCountFunctionNode(*this); }
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    void collectionsUsed(FilterableCollection& collection, RWOrdered& used) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;

  private:
    int countRelated(Filterable* object, CvExpState* state);
};

// "min" (flag non-zero) and "max" (flag 0): the first extreme value, of any comparable
// type.
class CvExpMinMaxFunctionNode : public CvExpFiltListFunctionNode {
  public:
    CvExpMinMaxFunctionNode(const char* name, int flag)
        : CvExpFiltListFunctionNode(name, UNKNOWN), _min(flag) {}
    RWClassID isA() const override { return 534; }
    CvExpNode* clone() const override { return new CvExpMinMaxFunctionNode(*this); }
    CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateList(CvValueCollection& values, Filterable* object) override;
    int isMin() const { return _min; }

  private:
    int _min;
};

// "sum": INT while an integer sum fits the range, else DOUBLE.
class CvExpSumFunctionNode : public CvExpFiltListFunctionNode {
  public:
    explicit CvExpSumFunctionNode(const char* name) : CvExpFiltListFunctionNode(name, DOUBLE) {}
    RWClassID isA() const override { return 535; }
    CvExpNode* clone() const override { return new CvExpSumFunctionNode(*this); }
    // A constant summed over a path is count(path) times the constant.
    CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateList(CvValueCollection& values, Filterable* object) override;
};

// "mean" and "average".
class CvExpMeanFunctionNode : public CvExpFiltListFunctionNode {
  public:
    explicit CvExpMeanFunctionNode(const char* name) : CvExpFiltListFunctionNode(name, DOUBLE) {}
    RWClassID isA() const override { return 536; }
    CvExpNode* clone() const override { return new CvExpMeanFunctionNode(*this); }
    CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateList(CvValueCollection& values, Filterable* object) override;
};

// "variance": the population variance (divisor n), computed around the first value so
// that large values keep their precision; never negative.
class CvExpVarianceFunctionNode : public CvExpFiltListFunctionNode {
  public:
    explicit CvExpVarianceFunctionNode(const char* name)
        : CvExpFiltListFunctionNode(name, DOUBLE) {}
    RWClassID isA() const override { return 537; }
    CvExpNode* clone() const override { return new CvExpVarianceFunctionNode(*this); }
    CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument) override;
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateList(CvValueCollection& values, Filterable* object) override;

  protected:
    virtual int isStdDev() const { return 0; }
};

// "stddev": the square root of the population variance.
class CvExpStdDevFunctionNode : public CvExpVarianceFunctionNode {
  public:
    explicit CvExpStdDevFunctionNode(const char* name) : CvExpVarianceFunctionNode(name) {}
    RWClassID isA() const override { return 538; }
    CvExpNode* clone() const override { return new CvExpStdDevFunctionNode(*this); }

  protected:
    int isStdDev() const override { return 1; }
};

// "mode": the most frequent value; of several, the smallest.
class CvExpModeFunctionNode : public CvExpFiltListFunctionNode {
  public:
    explicit CvExpModeFunctionNode(const char* name) : CvExpFiltListFunctionNode(name, UNKNOWN) {}
    RWClassID isA() const override { return 539; }
    CvExpNode* clone() const override { return new CvExpModeFunctionNode(*this); }
    CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateList(CvValueCollection& values, Filterable* object) override;
};

// "median": the central value; of an even count, the mean of the two central numbers, or
// the lower central value when they are not numbers.
class CvExpMedianFunctionNode : public CvExpFiltListFunctionNode {
  public:
    explicit CvExpMedianFunctionNode(const char* name) : CvExpFiltListFunctionNode(name, DOUBLE) {}
    RWClassID isA() const override { return 540; }
    CvExpNode* clone() const override { return new CvExpMedianFunctionNode(*this); }
    CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateList(CvValueCollection& values, Filterable* object) override;
};

// "AGGR": marks an aggregation whose kind the rewriting chooses; null until rewritten.
class CvExpAGGRFunctionNode : public CvExpFiltListFunctionNode {
  public:
    CvExpAGGRFunctionNode() : CvExpFiltListFunctionNode("AGGR", DOUBLE) {}
    RWClassID isA() const override { return 533; }
    // Never protected, so that an enclosing rewriting reaches it.
    void setProtectedExpression() override {}
    CvExpNode* clone() const override { return new CvExpAGGRFunctionNode(*this); }
    // The template's aggregate over R (of E rewritten), or E rewritten along R.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    // Not a template: deletes the argument, answers null.
    CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateList(CvValueCollection& values, Filterable* object) override;
};

// "nullout": the template of report code that has no aggregation; every aggregate it
// makes is null. Its pre-evaluation never fails (a failed check leaves its message).
class CvExpNulloutFunctionNode : public CvExpFiltListFunctionNode {
  public:
    CvExpNulloutFunctionNode() : CvExpFiltListFunctionNode("nullout", DOUBLE) {}
    RWClassID isA() const override { return 615; }
    CvExpNode* clone() const override { return new CvExpNulloutFunctionNode(*this); }
    CvExpNode* cloneAggregator(const RWEString& path, CvExpNode* argument) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluateList(CvValueCollection& values, Filterable* object) override;
};
