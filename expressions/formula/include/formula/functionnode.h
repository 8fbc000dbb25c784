// Function calls of the expression language: the function node base and the process-wide
// function table that holds one prototype node per function name.
//
// The parser looks a called name up without regard to case, copies the prototype and hands
// the copy its arguments; pre-evaluation checks the argument count and types.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "formula/expnode.h"
#include "kit/collectable.h"

class CvRandom;
class RWESortedVector;
class Traffic;

class CvExpFunctionNode : public CvExpNode {
  public:
    // optionalArgs < 0: any number of arguments beyond minArgs.
    CvExpFunctionNode(const char* name, int minArgs, int optionalArgs, AttributeType returnType);
    // Copies the arguments deeply; the copy has no cached result.
    CvExpFunctionNode(const CvExpFunctionNode& other);
    ~CvExpFunctionNode() override;

    RWClassID isA() const override;
    int nodeType() const override { return 56; }
    // Takes the nodes of `args`, in order, as its arguments (it owns them from then on).
    void init(RWOrdered& args);
    void cacheResult(const CvValue& value) { _cachedResult = value; }
    int entries() const { return static_cast<int>(_args.size()); }
    CvExpNode* arg(int i) const { return _args[static_cast<size_t>(i)].get(); }

    void setProtectedExpression() override;
    RWEString asString() const override;
    RWEString basicAsString() const override;
    // A copy over arguments warped with no path; wrapped by the aggregator when the path
    // is not empty.
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path,
                                  CvExpNode* weight) override;
    AttributeType returnType() const override { return _returnType; }
    void traverse(CvExpVisitor& visitor) override;
    void traverse(CvExpVisitorConst& visitor) const override;
    void initialiseRun(CvExpState* state) override;
    // Folds a call without arguments, or with constant arguments only.
    int optimise(CvExpState* state) override;
    // The one evaluation order of a call: a folded call answers its cached result without
    // touching its arguments; any other evaluates its leading strict arguments in order and
    // answers null at the first null one, leaving the later ones unevaluated; evaluateCall
    // then computes the value. A class with an order of its own overrides evaluate.
    CvValue evaluate(Filterable* object, CvExpState* state) override;
    FormFileEntry* asFormFileEntry(FormFileEntry* parent) override;
    void collectionsUsed(FilterableCollection& collection, RWOrdered& used) override;
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    RWEString print(CvExpNodePrinter& printer) override;

    virtual RWEString name() const { return _name; }
    virtual int checkForNumericType(int index, RWEString& error, bool report);
    virtual int preevalArgs(RWEString& error, CvExpState* state, FilterableCollection* collection,
                            RWOrdered* used, int options);
    virtual int preevalArg(int index, RWEString& error, CvExpState* state,
                           FilterableCollection* collection, RWOrdered* used, int options);
    virtual int checkNumArgs(RWEString& error);

    CvValue evaluateArg(int index, Filterable* object, CvExpState* state);
    int checkArgType(int index, AttributeType type, RWEString& error, int report);
    // A temporary value of the type: 0, 0.0, today, now or "".
    static CvValue createAttr(AttributeType type);

    // Most strict arguments a class may declare.
    static constexpr int maxStrictArgs = 4;

  protected:
    // The value of a call that is not folded; `args` holds the strict arguments' values
    // (none null; as many as the call has, up to _strictArgs). The base throws CvException:
    // a class without a body of its own may only be evaluated once folded.
    virtual CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state);

    int _minArgs;
    int _optionalArgs;
    // The leading arguments whose null value makes the call's value null (0..maxStrictArgs);
    // set by the constructor of the class.
    int _strictArgs = 0;
    AttributeType _returnType;
    CvValue _cachedResult;
    std::vector<std::unique_ptr<CvExpNode>> _args;
    RWEString _name;
};

// What every concrete function class repeats: its class id and its copy. `Derived` is the
// class itself and `Base` the function-node base it extends; Base's constructors are kept.
template <class Derived, class Base, RWClassID id>
class CvExpFunctionClass : public Base {
  public:
    using Base::Base;
    RWClassID isA() const override { return id; }
    CvExpNode* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

// One registered function: its key (spelt as registered, matched without regard to case),
// group, signature, description and prototype (owned).
class CvExpFunctionTableEntry : public RWCollectableString {
  public:
    CvExpFunctionTableEntry(CvExpFunctionNode* node, const char* name, const char* group,
                            const char* signature, const char* description);
    ~CvExpFunctionTableEntry() override;

    // A new call node copied from the prototype, or null without one.
    CvExpFunctionNode* clone() const;
    const RWEString& group() const { return _group; }
    const RWEString& signature() const { return _signature; }
    const RWEString& description() const { return _description; }
    CvExpFunctionNode* prototype() const { return _prototype.get(); }

    // Group, then key, both without regard to case.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

  private:
    RWEString _group;
    RWEString _signature;
    RWEString _description;
    std::unique_ptr<CvExpFunctionNode> _prototype;
};

// The process-wide function table. Constructing an object builds the table once; all
// operations are class-wide and serialised by one lock.
class CvExpFunctionTable {
  public:
    CvExpFunctionTable();
    virtual ~CvExpFunctionTable();

    // The entry registered under the name (any case), or null; before the first build a
    // message and null.
    static CvExpFunctionTableEntry* findFunction(const char* name);
    // A new call node copied from the prototype registered under the name (any case), or
    // null; copied under the table lock, so a concurrent deRegister cannot destroy it midway.
    static CvExpFunctionNode* cloneFunction(const char* name);
    // 1 when registered (the table then owns the node); 0 when the key is taken.
    static int add(CvExpFunctionNode* node, const char* group, const char* signature,
                   const char* description);
    // Removes and destroys the entry when its prototype is `node`: 1; else a message and 0.
    static int deRegister(const char* name, CvExpFunctionNode* node);
    // The entries (of one group, or all), sorted by group then key; still owned by the table.
    static std::vector<CvExpFunctionTableEntry*> sortedEntries(const char* group = nullptr);
    // Inserts the entries (of one group, exactly, or all) into `out`; still owned by the
    // table.
    static void getSortedFunctionTable(RWESortedVector& out, const char* group);
    // One new string per run of entries with the same group text, in sorted order; the
    // caller owns them.
    static void getGroups(RWOrdered& out);
    // "Group" entries holding "Function" entries with their prototype and description.
    static void asFormFileEntry(FormFileEntry* root);
    static void printFunctionTable();
    // The shared offered-load calculator and random generator, made on first request and
    // owned by the table.
    static Traffic* traffic();
    static CvRandom* random();
    static CvRandom* unsafeRandom();
    // Empties the table (prototypes, calculator and generator included); the next
    // construction builds it again.
    static void tidy();

    // The registered entries by key in upper case: the table itself, not a copy. The
    // operations above take the table's lock; a reader of this set must run while nothing
    // adds or removes functions (after the build, before tidy).
    using Entries = std::map<std::string, std::unique_ptr<CvExpFunctionTableEntry>>;
    static const Entries& functionTable();

  private:
    static std::vector<CvExpFunctionTableEntry*> sortedEntriesUnsafe(const char* group);
    static void asFormFileEntryUnsafe(FormFileEntry* root);
    static void printFunctionTableUnsafe();
    static CvExpFunctionTableEntry* findFunctionUnsafe(const char* name);
    static int addUnsafe(CvExpFunctionNode* node, const char* group, const char* signature,
                         const char* description);
    static void buildFunctionTable();
};
