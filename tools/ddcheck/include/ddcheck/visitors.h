// The expression visitors of the validator: DependencyVisitor reports every field that a
// calculation refers to through the validator's field line; UsedByVisitor tells whether a
// calculation refers to one field (exact, case-sensitive names); HtmlUsedByVisitor fills
// the documentation model's used-by relation.
#pragma once

#include "dictmodel/contextmanager.h"
#include "formula/expnode.h"
#include "kitext/rwestring.h"

class CvExpCalcDef;
class ValidateEnv;

namespace ddcheck {
class DependencyDictionary;
class HtmlGenerator;
}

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

// Fills the used-by relation with the calculation named by setCalcDef for every field it
// refers to, except fields of table entities, and has the validator register the stored
// fields.
class HtmlUsedByVisitor : public CvExpVisitor {
  public:
    HtmlUsedByVisitor(ddcheck::DependencyDictionary& dictionary, ValidateEnv& validator,
                      PRContextManagerHandle contextManager, RWEString contextId, int pdcOnly)
        : _pdcOnly(pdcOnly), _dictionary(dictionary), _validator(validator), _contextId(contextId),
          _contextManager(contextManager) {}
    void setCalcDef(CvExpCalcDef* calcDef) { _calcDef = calcDef; }
    void visiting(CvExpNode* node) override;
    int descendPdcExpression(CvExpNode* node) override;

  private:
    int _pdcOnly;
    ddcheck::DependencyDictionary& _dictionary;
    ValidateEnv& _validator;
    CvExpCalcDef* _calcDef = nullptr;
    RWEString _contextId;
    PRContextManagerHandle _contextManager;
};

// Writes the "Things we depend on" items of a calculation's page through the generator:
// every calculation it refers to, and every stored field with a table and column;
// fields of table entities are left out.
class HtmlDependencyVisitor : public CvExpVisitor {
  public:
    HtmlDependencyVisitor(ddcheck::HtmlGenerator& generator, int pdcOnly, PRContextManager* contextManager,
                          RWEString contextId)
        : _pdcOnly(pdcOnly), _generator(generator), _contextManager(contextManager), _contextId(contextId) {}
    void visiting(CvExpNode* node) override;
    int descendPdcExpression(CvExpNode* node) override;

  private:
    int _pdcOnly;
    ddcheck::HtmlGenerator& _generator;
    PRContextManager* _contextManager;
    RWEString _contextId;
};
