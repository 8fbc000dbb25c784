// Command-line arguments (Args of Arg options with their values) and the small
// name/value types NamedArg and AttributeTable.
#pragma once

#include <iosfwd>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"
#include "kitext/stringcollection.h"

class Tokenizer;

// One option: the word as it stood (dash included) and the words that followed it.
class Arg : public RWCollectable {
  public:
    explicit Arg(const RWEString& name) : _name(name) {}
    ~Arg() override;

    const RWEString& name() const { return _name; }
    // The first value, or the empty string.
    RWEString value() const;
    // The values in command-line order.
    const RWEStringCollection& values() const { return _values; }
    int numberOfValues() const { return _values.entries(); }
    void addValue(const RWEString& value);

    // "Arg::trace(). Name: <word> Value: <first value>" on standard output; the values
    // of options that hold secrets (the word contains "pass", "secret" or "key") show
    // as "********".
    void trace() const;

  private:
    RWEString _name;
    RWEStringCollection _values;
};

// The options of a command line in order; owns them. The program name is not looked at.
class Args : public RWOrdered {
  public:
    Args(int argc, char** argv);
    ~Args() override;
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    // The first option whose word equals `word` exactly (dash included), or null.
    Arg* arg(const RWEString& word) const;
    Arg* argAt(size_t i) const { return static_cast<Arg*>(at(i)); }
    void trace() const;
};

// A named string value; hashing, equality and order are those of the name.
class NamedArg : public RWCollectableString {
  public:
    explicit NamedArg(const RWEString& name) : RWCollectableString(name) {}
    NamedArg(const NamedArg&) = default;
    ~NamedArg() override;

    void value(const RWEString& value) { _value = value; }
    RWEString value() const { return _value; }
    RWEString name() const { return RWEString(static_cast<const RWCString&>(*this)); }
    NamedArg* clone() const { return new NamedArg(*this); }

  private:
    RWEString _value;
};

class NameValueManager : public RWCollectableString {
  public:
    NameValueManager() = default;
    explicit NameValueManager(const RWEString& name) : RWCollectableString(name) {}
    ~NameValueManager() override;
    virtual RWEString namedArgValue(const RWEString& name) = 0;
    virtual void addNamedArg(const RWEString& name, const RWEString& value) = 0;
};

// Named string attributes in the order their names were first added.
class AttributeTable : public NameValueManager {
  public:
    AttributeTable();
    explicit AttributeTable(const RWEString& ownName);
    ~AttributeTable() override;
    AttributeTable(const AttributeTable&) = delete;
    AttributeTable& operator=(const AttributeTable&) = delete;

    // The value of the attribute, or the empty string.
    RWEString namedArgValue(const RWEString& name) override;
    // Adds the attribute at the end, or replaces the value of the one of that name.
    void addNamedArg(const RWEString& name, const RWEString& value) override;
    virtual void addNamedArg(const RWEString& name, int value);
    virtual void addName(const RWEString& name);

    int isAttribute(const RWEString& name) const;
    int attributes() const { return static_cast<int>(_ordered.entries()); }
    // The value at a position of the insertion order; an index outside the table
    // gives the empty string (value) or changes nothing (setValue).
    RWEString value(int index) const;
    void setValue(int index, const RWEString& value);
    // Sets the values by position from the fields the tokenizer gives at "|", until it
    // is done; returns the number of attributes (0 for an empty table).
    int setValues(Tokenizer& tokenizer);

    // For each attribute in order: name, a tab, value, newline. 1 when the stream
    // shows no error afterwards.
    int output(std::ostream& os) const;

  private:
    NamedArg* find(const RWEString& name) const;

    RWEResizeHashTable _byName;
    RWOrdered _ordered;
};
