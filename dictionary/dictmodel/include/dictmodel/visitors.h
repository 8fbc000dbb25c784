// Visitors that read compiled formulas: which dictionary attributes and entity contexts a
// formula touches (and its highest time-series entity context), and the fingerprint of the
// trending function a user-defined counter uses.
#pragma once

#include "formula/expnode.h"
#include "formula/trending.h"
#include "kitext/ordered.h"

class PRAttribute;
class PREntityContext;

class PREntityVisitor : public CvExpVisitorConst {
  public:
    PREntityVisitor();
    ~PREntityVisitor() override;

    void visiting(const CvExpNode* node) override;
    // Predefined calculations are walked too.
    int descendPdcExpression(const CvExpNode*) override { return 1; }

    int nAttributes() const { return static_cast<int>(_attributes.entries()); }
    PRAttribute* attribute(int i) const;
    int nEntities() const { return static_cast<int>(_entities.entries()); }
    PREntityContext* entity(int i) const;
    // The time-series entity context of lowest generation seen (the first of equal ones).
    PREntityContext* highestEntity() const { return _highestEntity; }

  private:
    RWESortedVector _attributes;
    RWESortedVector _entities;
    PREntityContext* _highestEntity = nullptr;
};

class PRTrendingUDCVisitor : public CvExpVisitor {
  public:
    PRTrendingUDCVisitor();
    ~PRTrendingUDCVisitor() override;

    // Keeps the fingerprint of the last trending function node (kinds 676 and 677) visited.
    void visiting(CvExpNode* node) override;
    int descendPdcExpression(CvExpNode*) override { return 1; }

    int found = 0;
    CvExpFunctionFingerprint fingerprint;
};
