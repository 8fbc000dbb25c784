// "rand" and "randPoisson": draws from the function table's shared generator.
#pragma once

#include <memory>

#include "formula/functionnode.h"

class CvRandom;

// "rand"(): a uniform number from 0.0 up to but excluding 1.0; every evaluation draws.
class CvExpRandomFunctionNode : public CvExpFunctionNode {
  public:
    // The node shares the generator, which lives as long as any node holds it.
    explicit CvExpRandomFunctionNode(std::shared_ptr<CvRandom> generator);
    RWClassID isA() const override { return 653; }
    CvExpNode* clone() const override { return new CvExpRandomFunctionNode(*this); }
    CvValue evaluate(Filterable* object, CvExpState* state) override;

  private:
    std::shared_ptr<CvRandom> _generator;
};

// "randPoisson"(mean): a Poisson-distributed count; every evaluation draws.
class CvExpRandomPoissonFunctionNode : public CvExpFunctionNode {
  public:
    explicit CvExpRandomPoissonFunctionNode(std::shared_ptr<CvRandom> generator);
    RWClassID isA() const override { return 654; }
    CvExpNode* clone() const override { return new CvExpRandomPoissonFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    CvValue evaluate(Filterable* object, CvExpState* state) override;

  private:
    std::shared_ptr<CvRandom> _generator;
};
