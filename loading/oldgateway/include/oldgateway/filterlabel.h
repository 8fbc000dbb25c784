// Named filters and labels of a package. A FilterDefinition is a named filter expression
// over the package's objects; a LabelDefinition is a named list of expressions whose
// values, joined, label an object. Definitions read from the gateway's side files are
// read-only; users add and replace others through the package.
//
// Neither class throws: errors go to the definition's status and show in valid().
#pragma once

#include <iosfwd>
#include <memory>

#include "formula/expstate.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "sysutil/status.h"

class AttributeFactory;
class CvExpression;

class FilterDefinition : public RWCollectable {
    RWDECLARE_COLLECTABLE(FilterDefinition)

  public:
    FilterDefinition();
    // Null texts are empty; `statusStream` becomes the process-wide status stream.
    FilterDefinition(AttributeFactory* package, const char* name, const char* filter,
                     std::ostream& statusStream, int readOnly);
    FilterDefinition(const FilterDefinition& other);
    FilterDefinition& operator=(const FilterDefinition& other);
    ~FilterDefinition() override;

    // Compiles the filter over the package; an invalid one records its error (level 2).
    int validateFilter();

    // Only valid definitions compare: by package name, then by name.
    int compareTo(const RWCollectable* other) const override;
    // Valid, same package object, same name.
    bool isEqual(const RWCollectable* other) const override;

    AttributeFactory* attributeFactory() const { return _package; }
    void attributeFactory(AttributeFactory* package) { _package = package; }
    const RWEString& name() const { return _name; }
    void setName(const RWEString& name) { _name = name; }
    const RWEString& filter() const { return _filter; }
    void filter(const RWEString& text) { _filter = text; }
    int valid() const { return _valid; }
    int readOnly() const { return _readOnly; }
    void readOnly(int on) { _readOnly = on; }
    Status& status() { return _status; }

  private:
    AttributeFactory* _package = nullptr;
    RWEString _name;
    RWEString _filter;
    int _valid = 0;
    Status _status;
    int _readOnly = 1;
    const std::ostream* _errors = nullptr;
};

class LabelDefinition : public RWCollectable {
    RWDECLARE_COLLECTABLE(LabelDefinition)

  public:
    LabelDefinition();
    // The label of `text` (set() without error texts, flag 0).
    LabelDefinition(AttributeFactory* package, const char* name, const char* text, int readOnly);
    // No parts yet; `statusStream` becomes the process-wide status stream.
    LabelDefinition(AttributeFactory* package, const char* name, std::ostream& statusStream,
                    int readOnly);
    // Clones every part and prepares the clones for evaluation.
    LabelDefinition(const LabelDefinition& other);
    LabelDefinition& operator=(const LabelDefinition& other);
    ~LabelDefinition() override;

    // Replaces every part by those of `text`; true when every part was accepted.
    bool set(const RWEString& text, RWEString* errorTitle, RWEString* errorText, int flag);
    // Appends one part; whether it was accepted. `flag` goes to the expression's build.
    bool addLabel(const RWEString& expression, RWEString* errorTitle, RWEString* errorText,
                  int flag);
    // Splits a label text into part texts (collectable strings appended to `parts`);
    // the number of entries of `parts`.
    static int tokenise(RWEString text, RWOrdered& parts);
    // Each part's text in parentheses, joined by " : ".
    RWEString asString() const;
    // Prepares every part with `state`, or with the label's own state (reset) for null.
    void initialiseRun(CvExpState* state);
    int collectionsUsed(RWOrdered& out);

    // Only valid labels compare: package name, name, number of parts, part texts.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

    const RWOrdered& labelExpressions() const { return _parts; }
    int entries() const { return static_cast<int>(_parts.entries()); }
    CvExpression* operator[](int i) const;
    const RWEString& name() const { return _name; }
    void setName(const RWEString& name) { _name = name; }
    int valid() const { return _valid; }
    Status& status() { return _status; }
    int readOnly() const { return _readOnly; }
    void readOnly(int on) { _readOnly = on; }
    AttributeFactory* attributeFactory() const { return _package; }
    // Another package drops every part; the same package changes nothing.
    void attributeFactory(AttributeFactory* package);
    // Resets the own state and destroys every part.
    void clearAndDestroy();

  private:
    void copyFrom(const LabelDefinition& other);

    AttributeFactory* _package = nullptr;
    RWOrdered _parts;
    RWEString _name;
    int _valid = 0;
    Status _status;
    int _readOnly = 1;
    std::unique_ptr<CvExpState> _state = std::make_unique<CvExpState>();
    const std::ostream* _errors = nullptr;
};
