// Parameter: one named, typed value of a parameter set. The typed subclasses are in
// paramsets/typedparameters.h. A parameter reads itself from and writes itself to its
// form-file entry, gives its value as text (a qualifier such as ":end" selects the form),
// as numbers and as a boolean, parses a value text, and tells its observers of changes.
//
// Formats given to valueAsString(qualifier, format) of text and real parameters are used
// only when they hold exactly one conversion of the value's kind; otherwise the plain
// value text is given.
#pragma once

#include "kit/collectable.h"
#include "kitext/model.h"
#include "kitext/rwestring.h"

class CVConfiguration;
class FormFileEntry;

class Parameter : public RWCollectable, public RWEModel {
  public:
    Parameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name);
    // Copies every field, the owning set included; observers are not copied.
    Parameter(const Parameter& other);
    Parameter& operator=(const Parameter&) = delete;
    // Tells the observers DESTROYING first.
    ~Parameter() override;

    Parameter* copy() const override;
    // By full name, then by type name when the other has one.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;

    // Reads the parameter's own entry (label the type, value 0 the name, value 1 the
    // value text, then option children); 1 when read.
    virtual int readEntry(FormFileEntry& entry);
    // A new entry (the caller owns it).
    virtual FormFileEntry* formFileEntry() const;
    virtual int isValid() const;
    // The value text that is also written to the file.
    virtual RWEString editValueAsString() const;
    virtual RWEString valueAsString(const char* qualifier) const;
    virtual RWEString valueAsString(const char* qualifier, const char* format) const;
    virtual int valueAsInt() const;
    virtual double valueAsDouble() const;
    virtual int valueAsBoolean() const;
    virtual void valueFromString(const RWEString& text, int notify);
    virtual int valueCompareTo(Parameter* other) const;

    CVConfiguration* owningConfiguration() const { return owningConfiguration_; }
    void owningConfiguration(CVConfiguration& cfg) { owningConfiguration_ = &cfg; }

    const RWEString& name() const { return name_; }
    const RWEString& fullName() const { return fullName_; }
    const RWEString& description() const { return description_; }
    const RWEString& typeName() const { return typeName_; }
    int editable() const { return editable_; }
    int overridable() const { return overridable_; }
    int hidden() const { return hidden_; }
    int edited() const { return edited_; }

    // Setters; with notify non-zero the observers are told CHANGED.
    void name(const RWEString& s, int notify);
    void fullName(const RWEString& s, int notify);
    void description(const RWEString& s, int notify);
    void editable(int v, int notify);
    void overridable(int v, int notify);
    void hidden(int v, int notify);
    void typeName(const RWEString& s) { typeName_ = s; }
    void edited(int v) { edited_ = v ? 1 : 0; }

    // The parameter of the same full name in the owning set's base chain, or null.
    Parameter* overrides() const;
    int isOverride() const { return overrides() != nullptr; }

  protected:
    // Tells the observers DESTROYING, once. The typed destructors call it while their
    // values are still there, so that observers reading the value see a whole object.
    void announceDestroying();
    void notifyIf(int notify) {
        if (notify) changed(CHANGED);
    }

  private:
    CVConfiguration* owningConfiguration_;
    RWEString typeName_;
    RWEString name_;
    RWEString fullName_;
    RWEString description_;
    unsigned char editable_ = 1;
    unsigned char overridable_ = 1;
    unsigned char hidden_ = 0;
    unsigned char edited_ = 0;
    bool destroyAnnounced_ = false;
};
