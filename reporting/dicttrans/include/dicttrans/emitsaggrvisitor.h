// EmitsAggrVisitor: the letter of the aggregator a compiled UDC formula emits, that of the
// first calculated field (in pre-order) whose letter is not "U". Stored counters never
// count; "U" means no aggregator is known.
#pragma once

#include "formula/expnode.h"

class UdcTranslator;

class EmitsAggrVisitor : public CvExpVisitorConst {
  public:
    explicit EmitsAggrVisitor(UdcTranslator& translator);
    ~EmitsAggrVisitor() override;

    RWEString getEmitsAggrTypeString() const { return _emitsAggr; }

    void visiting(const CvExpNode* node) override;
    // Visits the calculated field itself, then lets the traversal walk its expansion.
    int descendPdcExpression(const CvExpNode* node) override;

  private:
    RWEString _emitsAggr;
    UdcTranslator& _translator;
};
