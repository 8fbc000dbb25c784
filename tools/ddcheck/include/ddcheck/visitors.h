// The expression visitors of the validator: DependencyVisitor reports every field that a
// calculation refers to through the validator's field line; UsedByVisitor tells whether a
// calculation refers to one field (exact, case-sensitive names).
#pragma once

#include "formula/expnode.h"
#include "kitext/rwestring.h"

class ValidateEnv;

namespace ddcheck {

// The entity and field of a field reference, when the node is one that passes the
// visitor's tests; the path's filters are walked with `visitor` first.
bool fieldReference(CvExpNode* node, CvExpVisitor& visitor, int pdcOnly, int needAttr,
                    RWEString& entity, RWEString& field);

}  // namespace ddcheck

class DependencyVisitor : public CvExpVisitor {
  public:
    DependencyVisitor(ValidateEnv& validator, int pdcOnly)
        : _pdcOnly(pdcOnly), _validator(validator) {}
    void visiting(CvExpNode* node) override;
    int descendPdcExpression(CvExpNode* node) override;

  private:
    int _pdcOnly;
    ValidateEnv& _validator;
};

class UsedByVisitor : public CvExpVisitor {
  public:
    UsedByVisitor(RWEString entity, RWEString field, int pdcOnly)
        : _entity(entity), _field(field), _pdcOnly(pdcOnly) {}
    void visiting(CvExpNode* node) override;
    int descendPdcExpression(CvExpNode* node) override;
    void reset() { _found = 0; }
    int found() const { return _found; }

  private:
    RWEString _entity;
    RWEString _field;
    int _found = 0;
    int _pdcOnly;
};
