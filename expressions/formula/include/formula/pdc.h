// Predefined calculations: named formulas attached to one kind of object, usable in any
// expression like a stored attribute of that kind (also at the end of a path).
//
// CvExpPDCTable holds the calculations of a process context; CvExpCalcDef is one, compiled
// on first request. A calculation is identified by its collection (the object) and its
// name ignoring case; the first definition for a pair stays. The table has no lock: it is
// filled and built on one thread before the expressions that use it are compiled.
#pragma once

#include <cstdint>
#include <memory>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvExpNode;
class CvExpPDCTable;
class FilterableCollection;
class RWCollection;
class RWEResizeSet;
class RWOrdered;

class CvExpCalcDef : public RWCollectable {
  public:
    CvExpCalcDef(FilterableCollection* collection, const RWEString& name, const RWEString& text,
                 CvExpPDCTable* table, int system);
    // A look-up key: no table, no text.
    CvExpCalcDef(FilterableCollection* collection, const RWEString& name);
    // Copies the tree; the copy has not started a build.
    CvExpCalcDef(const CvExpCalcDef& other);
    CvExpCalcDef& operator=(const CvExpCalcDef&) = delete;
    ~CvExpCalcDef() override;

    virtual CvExpCalcDef* clone() const { return new CvExpCalcDef(*this); }
    // Compiles the text once; null while this very build is under way (a calculation that
    // uses itself) and after a failed build, which prints "Error expanding" once.
    CvExpNode* buildExpression(int verbose);

    FilterableCollection* collection() const { return _collection; }
    const RWEString& name() const { return _name; }
    const RWEString& expressionText() const { return _expressionText; }
    CvExpNode* node() const { return _node.get(); }
    // A number no other build of any calculation has, 0 before one succeeds: a copy of the
    // tree that carries it is a copy of this very build.
    uint64_t buildSerial() const { return _buildSerial; }
    int system() const { return _system; }

    // By collection address, then name ignoring case.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

  private:
    CvExpPDCTable* _table;
    FilterableCollection* _collection;
    std::unique_ptr<CvExpNode> _node;
    RWEString _name;
    RWEString _expressionText;
    int _building = 0;
    int _system;
    uint64_t _buildSerial = 0;
};

class CvExpPDCTable {
  public:
    CvExpPDCTable();
    CvExpPDCTable(const CvExpPDCTable&) = delete;
    CvExpPDCTable& operator=(const CvExpPDCTable&) = delete;
    virtual ~CvExpPDCTable();

    // A new definition owned by the table. When the pair is already defined, the first
    // definition stays and is returned; the new text is not kept.
    CvExpCalcDef* addCalculation(FilterableCollection* collection, const RWEString& name,
                                 const RWEString& text, int system);
    void buildAllExpressions(int verbose);
    CvExpCalcDef* fetchCalcDef(FilterableCollection* collection, const RWEString& name);
    // The compiled tree, built on first request; null without a definition or when it
    // cannot be built.
    CvExpNode* fetchExpression(FilterableCollection* collection, const RWEString& name);
    // Appends a copy of every definition (the caller owns them).
    void copyExpressionList(RWOrdered& out);
    void clearAllCalcs();
    void clearSystemCalcs();
    void clearUserCalcs();
    // Takes the definition out of the table without deleting it.
    void removeCalcDef(CvExpCalcDef* def);
    // Adds every definition (still owned by the table); answers out's number of entries.
    int getPdcList(RWCollection& out);

  private:
    void clearWhere(int system);
    std::unique_ptr<RWEResizeSet> _calcs;
};
