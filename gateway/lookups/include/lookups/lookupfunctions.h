// The expression functions that read lookup tables:
//   matchLookup("PACKAGE@lookup", "index", "resultColumn", key0 [, key1, ...])
//   thresholdLookup("PACKAGE@lookup", "keyColumn", "resultColumn", value)
// The first three arguments are literal strings. A node binds its instance and details when
// it is pre-evaluated with a state that carries a lookup context (CvExpLookupState); a copy
// or clone starts unbound. Evaluation only evaluates the keys and calls the instance once.
#pragma once

#include <memory>

#include "formula/functionnode.h"
#include "formula/value.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvLookupDetails;
class CvLookupInstanceBody;

class CvExpLookupFunctionNode : public CvExpFunctionNode {
  public:
    CvExpLookupFunctionNode(const char* name, int minArgs, int optionalArgs);
    // Copies the function-node part only; the copy is unbound, its return type UNKNOWN.
    CvExpLookupFunctionNode(const CvExpLookupFunctionNode& other);
    ~CvExpLookupFunctionNode() override;

    RWClassID isA() const override { return 541; }
    // Without a state: the argument checks only, nothing bound. With one: binds the
    // instance and the result type; a failure is "Function.<name>(), " and the reason.
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    // The arguments are optimised; the call itself is never folded (its value is the
    // table's, and a copy of the node starts unbound).
    int optimise(CvExpState* state) override;

    // The three steps of binding; each throws CvException.
    void checkLookupTableArguments(CvExpState* state);
    void checkLookupInstance(CvExpState* state);
    void checkReturnType(CvExpState* state);

    const SmartPtr<CvLookupInstanceBody>& instance() const { return _instance; }
    CvLookupDetails* details() const { return _details.get(); }
    const RWEString& packageName() const { return _packageName; }
    const RWEString& defName() const { return _defName; }
    const RWEString& keyName() const { return _keyName; }
    const RWEString& resultColumn() const { return _resultColumn; }

  protected:
    SmartPtr<CvLookupInstanceBody> _instance;
    std::unique_ptr<CvLookupDetails> _details;
    RWEString _packageName;
    RWEString _defName;
    RWEString _keyName;
    RWEString _resultColumn;
};

// Four or more arguments: the keys follow the index's columns in order.
class CvExpMatchLookupFunctionNode : public CvExpLookupFunctionNode {
  public:
    explicit CvExpMatchLookupFunctionNode(const char* name);
    CvExpMatchLookupFunctionNode(const CvExpMatchLookupFunctionNode& other);
    ~CvExpMatchLookupFunctionNode() override;

    RWClassID isA() const override { return 655; }
    CvExpNode* clone() const override { return new CvExpMatchLookupFunctionNode(*this); }
    // The empty value when unbound or when a key is null (later keys are not evaluated).
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    // A refusal of the details returns 0 and leaves `error` as it was.
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    // Appends the return type of each key argument, in order.
    virtual void createKeyArgAttributeList(RWTValOrderedVector<AttributeType>& types);

  private:
    CvValueList _keys;  // reused by every evaluation (a node serves one run at a time)
};

// Exactly four arguments.
class CvExpThresholdLookupFunctionNode : public CvExpLookupFunctionNode {
  public:
    explicit CvExpThresholdLookupFunctionNode(const char* name);
    CvExpThresholdLookupFunctionNode(const CvExpThresholdLookupFunctionNode& other);
    ~CvExpThresholdLookupFunctionNode() override;

    RWClassID isA() const override { return 656; }
    CvExpNode* clone() const override { return new CvExpThresholdLookupFunctionNode(*this); }
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
};
