// ParameterList: one node of a parameter set's tree, an ordered list of parameters and
// of named sub-lists addressed by dotted paths ("limits.Ratio" is the parameter Ratio of
// the sub-list limits). A list owns its sub-lists; its parameters are destroyed only by
// clearAndDestroy (a set's own lists own their parameters that way, a flat list only
// refers to them). The list also holds the type dispatch of the parameter-set format.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/collectable.h"
#include "kitext/model.h"
#include "kitext/rwestring.h"

class CVConfiguration;
class FormFileEntry;
class Parameter;

class ParameterList : public RWCollectable, public RWEModel {
  public:
    ParameterList(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name);
    // Same set, names and write flag; deep copies of the parameters and sub-lists.
    ParameterList(const ParameterList& other);
    ParameterList& operator=(const ParameterList&) = delete;
    // Tells the observers DESTROYING; destroys the sub-lists, not the parameters.
    ~ParameterList() override;

    ParameterList* copy() const override;
    // By the short name, exact.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;

    // Reads a VALUES or sub-list entry: parameters by type name, everything else as a
    // sub-list. Invalid parameters are reported on cerr and dropped.
    virtual int readEntry(FormFileEntry& entry);
    // A new entry (the caller owns it): the parameters, then the sub-lists to be written.
    virtual FormFileEntry* formFileEntry() const;

    const RWEString& name() const { return name_; }
    const RWEString& fullName() const { return fullName_; }
    void name(const RWEString& s, int notify);
    void fullName(const RWEString& s, int notify);
    RWEString makeFullName(const RWCString& n) const;

    CVConfiguration* owningConfiguration() const { return owningConfiguration_; }
    // With `recursive`, every parameter and sub-list below is given the set too.
    void owningConfiguration(CVConfiguration* cfg, int recursive);

    int parameterCount() const { return static_cast<int>(parameters_.size()); }
    // Bounds-checked (RWBoundsErr).
    Parameter* parameter(int i) const;
    Parameter* parameter(int i) { return static_cast<const ParameterList&>(*this).parameter(i); }
    // By short or dotted name; a dotted name creates the missing intermediate lists.
    Parameter* parameter(const RWEString& name);
    // The parameter equal to `p` (same full name, and type when `p` has one), or null.
    Parameter* find(const Parameter* p) const;
    // The parameter here or below (depth first) whose model part is `m`, or null.
    Parameter* findParamPtr(const RWEModel* m) const;
    // Appends unless an equal parameter is present, which is returned instead.
    Parameter* addParameter(Parameter* p, int notify);
    Parameter* insertParameter(Parameter* p, int pos, int notify);
    // Removes (does not destroy); null when nothing was removed.
    Parameter* removeParameter(const Parameter* p, int notify);
    Parameter* removeParameter(int pos, int notify);
    // Puts `newParameter` where the parameter equal to `old` was; returns the replaced
    // one, or null.
    Parameter* exchangeParameters(const Parameter* old, Parameter* newParameter, int notify);

    int subListCount() const { return static_cast<int>(subLists_.size()); }
    ParameterList* subList(int i) const;  // bounds-checked
    // The list at a dotted path below this one; with `create`, missing lists are made.
    ParameterList* subList(const RWEString& path, int create);
    // The list owning the last component of `fullName` (this one for a plain name).
    ParameterList* owningSubList(const RWEString& fullName, int create);
    // The deepest list that exists along `path`; this one when none does.
    ParameterList* deepestSubList(const RWEString& path);
    // Takes `l` unless a sub-list of that name is present, which is returned instead.
    ParameterList* addList(ParameterList* l, int notify);
    // Removes (does not destroy) the same-named sub-list; the caller owns it.
    ParameterList* removeList(const ParameterList* l, int notify);
    ParameterList* removeList(int pos, int notify);

    // A new parameter of a type name, not added; null for an unknown type.
    Parameter* createParameter(const RWCString& typeName, const RWCString& name);
    // Puts the very parameters of `other` in, replacing those of the same short name.
    void overlay(ParameterList& other);
    // Appends copies of the contents of `other`.
    void replicate(const ParameterList& other);
    int allHidden() const;

    void clearParameters() {
        parameters_.clear();
        indexClean_ = false;
    }
    void clear();
    void clearAndDestroy();

    void writeList(int v) { writeList_ = v ? 1 : 0; }
    int writeList() const { return writeList_; }

    static int parameterTypeCount();
    static const char* const* parameterTypeNames();
    static int isTypeName(const RWCString& s);

  private:
    size_t indexOf(const Parameter* p) const;
    size_t subListIndex(const RWCString& name) const;
    // The position of the first parameter of that full name, RW_NPOS when none. A long list
    // is searched through an index by full name, so adding many parameters stays linear.
    size_t positionOf(const RWEString& fullName) const;
    // Appends a parameter, keeping the index.
    void append(Parameter* p);

    CVConfiguration* owningConfiguration_;
    RWEString name_;
    RWEString fullName_;
    std::vector<Parameter*> parameters_;
    std::vector<std::unique_ptr<ParameterList>> subLists_;
    int writeList_ = 1;
    // Full name -> first position; rebuilt after any change but an append.
    mutable std::unordered_map<std::string, size_t> byName_;
    mutable bool indexClean_ = false;
};
