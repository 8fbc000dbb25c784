// CPMResponseReader: the target of XMLResponse that rebuilds a message query's answer as an
// element tree RESPONSE / DATASET (Separator "|") / SCHEMA, DATA, for the report output:
// every class starts with an ID of type STRING; a column named TIMSTRIN (any case) is
// declared TIME and its YYMMDDhhmm values become "YYYY/MM/DD hh:mm:00" (years below 69 in
// 20yy); an object without an id gets a running number (across classes); the parent id is
// written as "PARENT"; values are re-joined with "|", a "|" inside a value as DEL (127),
// the separator rule of data-set answers.
//
// A class that the schema did not declare raises "CPMResponseReader: class not declared in
// schema: " + name. The trace switch is the environment variable CPMResponseReader (on when
// set at all, read once).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hubclient/xmlresponse.h"
#include "kitext/rwestring.h"

class CvXMLElement;
class CPMNodeArena;

class CPMClassAttribute {
  public:
    explicit CPMClassAttribute(const RWEString& name);
    const RWEString& name() const { return _name; }
    // A TIMSTRIN value of exactly 10 characters converted; anything else unchanged.
    RWEString process(const RWEString& value) const;
    // The conversion appended to `out` (the reader's form, without a copy).
    void appendProcessed(const std::string& value, std::string& out) const;
    bool timeString() const { return _timeString; }

  private:
    RWEString _name;
    bool _timeString;
};

class CPMClass {
  public:
    explicit CPMClass(const RWEString& name);
    RWEString name() const { return _name; }
    const RWEString& nameRef() const { return _name; }
    void addAttribute(const RWEString& name);
    int attributes() const { return static_cast<int>(_attributes.size()); }
    const CPMClassAttribute& attribute(int index) const { return _attributes[static_cast<size_t>(index)]; }
    // The value as the attribute at index (0 .. attributes() - 1) processes it.
    RWEString process(const RWEString& value, int index) const;

  private:
    RWEString _name;
    std::vector<CPMClassAttribute> _attributes;
};

class CPMResponseReader : public XMLResponseTarget {
  public:
    CPMResponseReader();
    CPMResponseReader(const CPMResponseReader&) = delete;
    CPMResponseReader& operator=(const CPMResponseReader&) = delete;
    ~CPMResponseReader() override;

    void addClass(const RWEString& name) override;
    void addAttribute(const RWEString& name, const RWEString& type) override;
    void addId() override;
    void addParent() override;
    void addRelation(const RWEString& name, const RWEString& to, const RWEString& index, const RWEString& reverse,
                     const RWEString& coupling) override;
    void openClass(const RWEString& name, int expectedCount) override;
    void closeClass(const RWEString& name) override;
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values) override;
    // The same object read straight from its row, without a tokenizer's values.
    void addObjectRow(const RWEString& id, const RWEString& parent, const RWEString& row, char separator,
                      char substitute) override;

    // The RESPONSE element. The tree stays the reader's: no node of it may outlive the reader
    // (the objects' memory is released with it).
    CvXMLElement* xml() const { return _root.get(); }
    CvXMLElement* push(const RWEString& name);
    // "CPMResponseReader::pop(). Removing last item is illegal." for the root.
    CvXMLElement* pop();
    CvXMLElement* topOfStack() const { return _stack.empty() ? nullptr : _stack.back(); }

  private:
    CPMClass& requireCurrent(const RWEString& name) const;
    // The OBJECT element with its attributes, its text still to come; then the text added.
    CvXMLElement* beginObject(const RWEString& id, const RWEString& parent);
    void endObject(CvXMLElement* object, const RWEString& id);

    std::unique_ptr<CPMNodeArena> _arena;  // before the tree, which goes first
    std::unique_ptr<CvXMLElement> _root;
    std::vector<CvXMLElement*> _stack;  // not owned
    CPMClass* _current = nullptr;
    std::vector<std::unique_ptr<CPMClass>> _classes;  // sorted by name
    int _objectCounter = 0;
    RWEString _text;                   // the object's text, reused
    std::string _value;                // one value of a row, reused
    const CvXMLElement* _roomOf = nullptr;  // the DATA element whose room _room counts
    size_t _room = 0;
};
