// CvExpression: the text of an expression compiled once against a collection and
// evaluated on many objects.
//
// Construction parses, pre-evaluates (type checks) and optimises (folds constants). A text
// that fails leaves the expression invalid with the error text; it evaluates to null and
// never throws. Evaluation is a check and one call on the root.
#pragma once

#include <memory>

#include "formula/expnode.h"
#include "formula/parser.h"
#include "kit/collectable.h"

class CvExpPDCTable;

class CvExpression : public RWCollectable {
  public:
    CvExpression(const char* text, const char* name = nullptr,
                 FilterableCollection* collection = nullptr, RWOrdered* dependencies = nullptr,
                 int buildOptions = 0, CvExpPDCTable* pdcTable = nullptr,
                 CvExpParser* parser = nullptr, CvExpState* state = nullptr);
    // Deep-copies the tree; collection, state and tables are shared.
    CvExpression(const CvExpression& other);
    CvExpression& operator=(const CvExpression&) = delete;
    ~CvExpression() override;

    virtual AttributeType returnType() const;
    virtual void traverse(CvExpVisitor& visitor);
    virtual void traverse(CvExpVisitorConst& visitor) const;
    virtual CvValue evaluate(Filterable* object, CvExpState* state);
    // With the bound state (none when CV_EXP_NO_STATE is on).
    virtual CvValue evaluate(Filterable* object);
    // The value evaluate(object, state) answers, left in `out` (a fresh scalar) as the root
    // gives it: Null exactly when that value isNull(), `out.release()` the value itself. A
    // caller reading many rows tests and reads it without boxing it again.
    void evaluateScalar(Filterable* object, CvExpState* state, CvScalar& out);
    virtual CvExpression* clone() const { return new CvExpression(*this); }

    const RWEString& returnTypeAsString() const { return CvValue::toString(returnType()); }
    // The text rebuilt from the tree when `parsed` and a tree exists; else the text given.
    RWEString asString(int parsed) const;
    RWEString basicAsString() const;
    const RWEString& name() const { return _name; }
    void name(const char* name) { _name = name ? name : ""; }
    FormFileEntry* asFormFileEntry(FormFileEntry* parent);
    void collectionsUsed(RWOrdered& out);
    void initialiseRun(CvExpState* state);
    int runInitialised() const { return _state != nullptr; }
    int isFilterableAttribute() const;
    int isFilterableRelation(FilterableCollection** target);
    int preevalAndOptimise(RWOrdered* dependencies);
    int preevalAndOptimiseIfPostponed(RWOrdered* dependencies);
    // Rewrites the tree for aggregated data; a null aggregator drops the tree.
    void warpForAggregation(CvExpNode* aggregator, CvExpNode* weight);

    int isValid() const { return _isValid; }
    int isConstant() const { return _isConstant; }
    const RWEString& errorString() const { return _errorString; }
    CvExpNode* root() const { return _root.get(); }
    int postponed() const { return _postponed; }
    // The collection the text was compiled against (null when none was given).
    FilterableCollection* collection() const { return _collection; }
    // Gives the tree up to the caller; the expression is left without one.
    CvExpNode* releaseRoot();

    // By name; unnamed expressions are equal only to themselves.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

  protected:
    // Marks the expression invalid with the reason.
    void invalidate(const RWEString& error);

  private:
    int _isConstant = 0;
    int _isValid = 0;
    int _buildOptions = 0;
    int _postponed = 0;
    RWEString _name;
    CvParserState _parserState;
    std::unique_ptr<CvExpNode> _root;  // the parser state's root, owned here
    RWEString _errorString;
    FilterableCollection* _collection = nullptr;
    CvExpState* _state = nullptr;
    CvExpPDCTable* _pdcTable = nullptr;
};

// While one lives on a thread, the expressions compiled there are a client's (the classes,
// filters and sort keys of a gateway query): "getenv" in them reads only the environment
// variables named in CV_CLIENT_GETENV_NAMES (names separated by commas or blanks; none
// when it is unset), besides hiding credential-like names as everywhere. Expressions of
// the system's own configuration are compiled outside any such scope and read every name.
class CvExpClientTextScope {
  public:
    CvExpClientTextScope();
    ~CvExpClientTextScope();
    CvExpClientTextScope(const CvExpClientTextScope&) = delete;
    CvExpClientTextScope& operator=(const CvExpClientTextScope&) = delete;
    // Whether the calling thread compiles a client's text now.
    static bool active();
};

// Records every node of one class identifier.
class TypeNodeRecorder : public CvExpVisitor {
  public:
    explicit TypeNodeRecorder(unsigned short classId);
    ~TypeNodeRecorder() override;
    void visiting(CvExpNode* node) override;
    int nodeCount() const;
    // Raises the kit's bounds error for an index outside the list.
    CvExpNode* node(int i) const;

  private:
    unsigned short _classId;
    std::unique_ptr<RWOrdered> _nodes;
};
