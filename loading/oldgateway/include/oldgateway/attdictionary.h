// AttributeDictionary: one object (row) of an old-gateway package, and DictionaryRef,
// the counted handle by which everything holds objects.
//
// An object holds one value per stored definition of its package, at the definition's
// dictionaryIndex, and the text of its id ("Id" attribute; a null id gets the package's
// next automatic id, "%09d"). It is the expression engine's CvFilterableBody: objects are
// counted, and the last handle (Filterable or DictionaryRef) deletes. A package holds its
// objects through DictionaryRef from the moment they are made; when it lets one go
// (cleared, removed, destroyed with the package) it detaches it, and the object lives on
// for any other handle, without a package.
//
// A value handed to the engine (attrGet, idAttribute) is a body borrowing the object's
// value; when the object drops or replaces a value that the engine still holds, the body
// takes the value over, so values kept in result caches never dangle.
#pragma once

#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

#include "formula/filterable.h"
#include "kitext/rwestring.h"
#include "sysutil/status.h"

class RWDBDatabase;
class Attribute;
class AttributeDef;
class AttributeFactory;
class CvExpression;
class LabelDefinition;
class Repository;
class RWETokenizer;
class RWOrdered;

class AttributeDictionary : public CvFilterableBody {
    RWDECLARE_COLLECTABLE(AttributeDictionary)

  public:
    enum StateFlag : unsigned { created = 1, updated = 2, valid = 4 };

    AttributeDictionary();
    // A search key: no package, no values.
    explicit AttributeDictionary(const RWEString& id);
    // A copy of the other's content in the same package.
    AttributeDictionary(const AttributeDictionary& other);
    // One data-file line (a modifiable text, which tells it from the id form below).
    AttributeDictionary(AttributeFactory& package, RWEString& line);
    // One record of a repository.
    AttributeDictionary(AttributeFactory& package, Repository& repository);
    // Default values and the given id.
    AttributeDictionary(AttributeFactory& package, const RWEString& id);
    // Default values and no id yet: `number` gives it. Touches nothing of the package but
    // its definitions, so that objects can be made on several threads at once.
    struct Unnumbered {};
    AttributeDictionary(AttributeFactory& package, Unnumbered);
    AttributeDictionary& operator=(const AttributeDictionary& other);
    ~AttributeDictionary() override;

    // Collectable identity: by id text.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;

    // Engine operations.
    RWEString idValue() const override { return _idValueText; }
    CvValueBody* idAttribute() const override;
    CvValueBody* attrGet(const char* name) override;
    CvValueBody* attrGet(const int column) override;
    // A plain attribute's text without making its body (virtual attributes: -1).
    int ownText(int column, RWEString& out) override;
    int attrIndex(const char* name) override;
    int attrExists(const char* name) override;
    int nAttributes() override;
    FilterableCollection* collection() override;

    // Old-model access.
    const RWEString& idValueText() const { return _idValueText; }
    AttributeFactory* factory() const { return _package ? *_package : nullptr; }
    virtual Attribute* fetch(const AttributeDef* def);
    virtual const Attribute* const_fetch(const AttributeDef* def) const;
    Attribute* attribute(const char* name);
    // Takes the definition's value out of the list (the caller owns it); null when none.
    Attribute* removeAttribute(AttributeDef* def);
    // Drops the definition's value (destroyed, or kept by an engine body still showing
    // it); the later values move up one slot.
    void dropAttribute(const AttributeDef* def);
    int size() const { return static_cast<int>(_values.size()); }
    void addAttribute(AttributeDef* def);
    void addAttribute(AttributeDef* def, Attribute* value);
    virtual void loadAttribute(AttributeDef& def, Attribute* value);
    Attribute* insert(AttributeDef* def, Attribute* value);

    Status& status() { return _status; }
    unsigned stateFlags() const { return _stateFlags; }
    void stateFlags(unsigned flags) { _stateFlags = flags; }
    bool isValid() const { return (_stateFlags & valid) != 0; }
    bool isCreated() const { return (_stateFlags & created) != 0; }
    bool isUpdated() const { return (_stateFlags & updated) != 0; }
    void setCreated(bool on) { setFlag(created, on); }
    void setUpdated(bool on) { setFlag(updated, on); }

    // Takes the other's flags, id, status and copies of its values.
    virtual void setEqualTo(const AttributeDictionary& other);
    // 1 when every value is value-equal (the id skipped unless includeId).
    int valuesAreEqual(const AttributeDictionary& other, int includeId) const;
    // Gives a null id value an automatic id; sets the id text.
    void extractDetails();

    // Writes the object when it is created or updated (0 otherwise); with `bracket`, the
    // package-level calls around it. The repository's postWrite(object) result.
    int valuesIntoRepository(Repository& repository, int bracket);
    void valueIntoRepository(Repository& repository, AttributeDef* def);
    int lockForWrite(Repository& repository);

    // Database reloads of parts of this object: its row is selected by the id, bound as a
    // value. Only values the object does not hold yet are read.
    virtual void loadGroup(const RWEString& group);
    virtual void loadAttribute(const RWEString& name);
    // 1 when the database row holds what this object holds (its read columns), else 0.
    int isUnchanged();
    // "FROM table WHERE column = 'id'" (quotes doubled): the text form, for traces.
    RWEString createSelectFromThisDictionary() const;
    // The package's database, or null.
    const RWDBDatabase* getDatabase() const;

    // Labels: the expressions' results joined with " : " ("<NULL>" for no value); with
    // no label definitions, label() is the id.
    RWEString label(const RWOrdered& expressions);
    // The package's label of that name; label() when there is none.
    RWEString label(const RWEString& labelName);
    RWEString label(LabelDefinition& definition);
    // The package's label named "Default", else the id.
    RWEString label();
    static RWEString attributeLabel(Attribute* value);

    // The collectable as it is.
    RWCollectable* convert(RWCollectable* object) const { return object; }

    virtual void dump(std::ostream& out, int indent, int all) const;
    RWTime lastUpdateTime() const;
    void setUpdateTime(RWTime*) {}

    // The package destroys the object: it forgets the package and drops its values (an
    // engine body still showing one keeps it); the memory goes with the last handle.
    virtual void detach();
    // The id of an object made Unnumbered, as the id form of the constructor sets it.
    void number(const RWEString& id);

    static const RWEString _idAttributeName;

  private:
    friend class DictionaryRef;
    void setFlag(StateFlag f, bool on) { _stateFlags = on ? (_stateFlags | f) : (_stateFlags & ~f); }
    // Sizes the value list for the package's stored definitions.
    void presize();
    // Appends a value made by `make` for each stored definition until one fails.
    template <class Make>
    void fill(Make make, int& transients, int& virtuals, RWEString& message);
    // Finishes a construction: count check, then extractDetails or the failure.
    void finish(int transients, int virtuals, RWEString& message);
    // Drops every value (an engine body still holding one takes it over).
    void dropValues();
    void dropValue(size_t slot);
    // The engine body of the definition's value (made on first request), or null.
    CvValueBody* body(AttributeDef& def) const;

    std::vector<Attribute*> _values;
    // The package's own cell: null once the package is gone.
    std::shared_ptr<AttributeFactory*> _package;
    RWEString _idValueText;
    Status _status;
    unsigned _stateFlags = valid;
    // Engine bodies of the values, made on first request.
    mutable std::unique_ptr<std::vector<CvValue>> _bodies;
};

// A counted handle on an object (the same count as the engine's Filterable).
class DictionaryRef {
  public:
    DictionaryRef() = default;
    explicit DictionaryRef(AttributeDictionary* object) : _p(object) {
        if (_p) _p->addReference();
    }
    DictionaryRef(const DictionaryRef& other) : DictionaryRef(other._p) {}
    DictionaryRef(DictionaryRef&& other) noexcept : _p(other._p) { other._p = nullptr; }
    DictionaryRef& operator=(DictionaryRef other) noexcept {
        std::swap(_p, other._p);
        return *this;
    }
    ~DictionaryRef() { reset(); }

    void reset() {
        AttributeDictionary* p = _p;
        _p = nullptr;
        if (p && p->removeReference() == 0) delete p;
    }
    AttributeDictionary* get() const { return _p; }
    AttributeDictionary* operator->() const { return _p; }
    AttributeDictionary& operator*() const { return *_p; }
    explicit operator bool() const { return _p != nullptr; }
    // The handle the engine uses.
    Filterable filterable() const { return Filterable(_p); }

  private:
    AttributeDictionary* _p = nullptr;
};

using DictionaryList = std::vector<DictionaryRef>;
