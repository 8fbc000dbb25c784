// Visitors of threshold trees (CvSaThreshold::traverse): the interface, the builder of the
// filter and message texts the alarm generator compiles, and the finder of the longest
// look-back range.
#pragma once

#include <cstddef>
#include <vector>

#include "kitext/rwestring.h"

class CvSaThreshold;

class CvSaThresholdVisitor {
  public:
    CvSaThresholdVisitor() = default;
    CvSaThresholdVisitor(const CvSaThresholdVisitor&) = delete;
    CvSaThresholdVisitor& operator=(const CvSaThresholdVisitor&) = delete;
    virtual ~CvSaThresholdVisitor();
    virtual void visit(CvSaThreshold* node) = 0;
};

// Appends each visited node's filter and message pieces. Make one per root: a reused
// visitor keeps appending. In the filter text the part of every operator node below the
// root is enclosed in parentheses, so that the text means what the tree says whatever the
// precedence of the operators; the message text is the plain concatenation of the pieces.
class CvSaThresholdSpecVisitor : public CvSaThresholdVisitor {
  public:
    void visit(CvSaThreshold* node) override;

    RWEString filterSpec;
    RWEString messageSpec;

  private:
    // Where each visit's filter piece starts in filterSpec, in visit order.
    std::vector<size_t> _starts;
    // Visit numbers after whose piece a closing parenthesis goes (one entry each).
    std::vector<size_t> _closeAfter;
};

// The largest hystRange of the visited nodes (operator nodes have 0).
class CvSaMaxHysteresisRangeVisitor : public CvSaThresholdVisitor {
  public:
    void visit(CvSaThreshold* node) override;

    int maxRange = 0;
};
