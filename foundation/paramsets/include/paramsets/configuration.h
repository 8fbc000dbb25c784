// CVConfiguration: one parameter set. A name, the file it came from, an optional base set
// whose parameters it inherits, and its own tree of parameters. Look-ups by dotted name
// fall back to the base chain; a qualifier after the name (":end") is passed to the
// parameter's text forms. The flat list, made on request, is a merged view of every
// parameter visible in the set, kept up to date by observing the bases.
#pragma once

#include <memory>
#include <vector>

#include "kitext/model.h"
#include "kitext/rwestring.h"

class ConfigurationManager;
class FormFileEntry;
class Parameter;
class ParameterList;

class CVConfiguration : public RWEModel, public RWEModelClient {
  public:
    CVConfiguration(const RWEString& sourceFile, int editable);
    explicit CVConfiguration(const RWEString& name);
    // Name, source file, base name, base set and editable flag; deep copies of the
    // parameters and lists. No flat list.
    CVConfiguration(const CVConfiguration& other);
    CVConfiguration& operator=(const CVConfiguration&) = delete;
    // Tells the observers DESTROYING, then destroys its parameters and lists. A set that
    // is current or the default base stops being so, and sets of the manager that have
    // it as base lose their base.
    ~CVConfiguration() override;

    const RWEString& name() const { return name_; }
    void name(const RWEString& s, int notify);
    const RWEString& sourceFile() const { return sourceFile_; }
    void sourceFile(const RWEString& s);  // always notifies
    CVConfiguration* baseConfig() const { return baseConfig_; }
    // Refuses (stores null instead) a base that would make a loop.
    void baseConfig(CVConfiguration* base, int notify);
    const RWEString& baseConfigName() const { return baseConfigName_; }
    void baseConfigName(const RWEString& s);  // always notifies
    int editable() const { return editable_; }
    void editable(int v) { editable_ = v; }
    // True when `c` is in the base chain (the set itself not counted).
    int isDerivedFrom(const CVConfiguration* c) const;

    ParameterList& parameterList() { return *values_; }
    const ParameterList& parameterList() const { return *values_; }
    ParameterList* parameterList(const RWCString& path);
    ParameterList* owningSubList(const RWEString& fullName);

    // Look-up by dotted name (a qualifier is ignored), then along the base chain. With
    // makeOverride, a parameter found in a base is copied into this set and the copy
    // returned.
    Parameter* parameter(const RWCString& name, int makeOverride = 0, int warn = 1);
    // The text of the parameter, or "XXX parameter <name> unset XXX".
    RWEString parameterValueAsString(const RWCString& name, const char* format = nullptr);
    // As above into `out`: 1 when found, 0 (out untouched) otherwise.
    int parameterValueAsString(const RWCString& name, RWEString& out, const char* format);
    int parameterValueAsInt(const RWCString& name);
    double parameterValueAsDouble(const RWCString& name);
    int parameterValueAsBoolean(const RWCString& name);

    // The set's parameter of that type and full name, created when missing; null for an
    // unknown type or when one of another type exists.
    Parameter* createParameter(const RWEString& typeName, const RWEString& fullName, int notify);
    int setParameterFromString(const RWCString& name, const RWEString& text, int notify,
                               int create);
    // An inherited parameter is first overridden in this set.
    int setParameterFromString(Parameter* p, const RWEString& text, int notify);
    Parameter* addParameter(Parameter* p, int notify);
    // Removes (does not destroy) a parameter of this set; null for another set's.
    Parameter* removeParameter(Parameter* p, int notify);
    // Removes a local override when a base has the parameter; the caller owns `p`.
    Parameter* removeOverride(Parameter* p, int notify);
    ParameterList* addList(ParameterList* list, int notify);
    ParameterList* removeList(ParameterList* list, int notify);
    Parameter* makeOverride(Parameter* p, int notify, int warn);
    void makeOverrides(ParameterList& list);

    // Copies every inherited parameter into this set and makes the default base the base.
    virtual void flattenSelf();
    // Becomes a copy of `other`'s parameters and base.
    virtual void replicate(const CVConfiguration& other);

    ParameterList* flatList();
    void generateFlatList();
    // Brings `target` in line with `source`; true when something changed.
    int meldList(ParameterList& target, ParameterList& source);
    void registerFlatList(ParameterList& list);
    void clearFlatList();
    void dropFlatList();

    // Reads a CONFIGURATION entry (several may be read into one set); 1 when the set has
    // a name afterwards.
    virtual int readEntry(FormFileEntry& entry);
    // A new CONFIGURATION entry (the caller owns it).
    virtual FormFileEntry* formFileEntry() const;
    void checkBaseConfigs();
    // The syntax rule of one CONFIGURATION entry (the caller owns it).
    static FormFileEntry* syntaxFFE();
    static const char* syntaxRule();

    CVConfiguration* copy() const override;
    int compareTo(const RWCollectable* other) const override;  // by name, exact
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;

    void updateFrom(RWEModel* model, RWEModelChangeType type) override;

  private:
    friend class ConfigurationManager;
    // Drops the flat list, every observer link and the base, so that the manager can
    // destroy its sets in any order.
    void unlinkForDestruction();
    // The base chain, nearest base first, without the set itself.
    void baseChain(std::vector<CVConfiguration*>& chain) const;
    int inBaseChain(const RWEModel* model) const;
    void initialise(const char* function);

    RWEString name_;
    RWEString sourceFile_;
    RWEString baseConfigName_;
    CVConfiguration* baseConfig_ = nullptr;
    int editable_ = 1;
    std::unique_ptr<ParameterList> values_;
    std::unique_ptr<ParameterList> flat_;
    int baseChanging_ = 0;
};
