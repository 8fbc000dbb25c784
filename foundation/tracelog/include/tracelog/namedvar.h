// The process-wide tree of named variables behind trace switches and properties.
// Every variable has a dotted path, an optional text value and an integer value derived
// from the text. Variables are never removed, so references to them stay valid.
// Values are published atomically: a reader never sees a freed text or a torn integer.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "kit/cstring.h"

class CvGlobalVariablePrivate;

class CvGlobalNamedVariable {
  public:
    // The variable at a dotted path, made with its missing ancestors when absent.
    static CvGlobalNamedVariable& create(const char* path);
    // The variable `name` below the group at the dotted path `group`; `name` is one
    // segment even if it contains dots. An empty group means the root list.
    static CvGlobalNamedVariable& create(const char* group, const char* name);

    // Sets the text (a null text removes the value) and derives the integer value.
    void setValue(const char* text);
    // Sets the text to n in decimal and the integer value to n.
    void setValue(int n);

    // The integer derived from the text: 1 for "true", "yes", "enable" (any case) and
    // exactly "t", "T", "y", "Y"; otherwise the leading decimal number (atoi); 0 without text.
    static int toInt(const char* text);

    bool hasValue() const { return _value.load() != nullptr; }
    int intValue() const { return _intValue.load(std::memory_order_relaxed); }
    // The text value; empty when there is none.
    RWCString text() const;
    // The text value as a shared snapshot; null when there is none.
    std::shared_ptr<const std::string> value() const { return _value.load(); }
    // The text that the last change replaced; empty when there was none.
    RWCString oldValue() const;
    const RWCString& path() const { return _path; }
    const RWCString& name() const { return _name; }

    CvGlobalVariablePrivate* priv();

    CvGlobalNamedVariable(const char* name, const char* path);
    ~CvGlobalNamedVariable();
    CvGlobalNamedVariable(const CvGlobalNamedVariable&) = delete;
    CvGlobalNamedVariable& operator=(const CvGlobalNamedVariable&) = delete;

  private:
    void publish(std::shared_ptr<const std::string> text, int n);

    RWCString _path;
    RWCString _name;
    std::atomic<std::shared_ptr<const std::string>> _value;
    std::atomic<int> _intValue{0};
    std::shared_ptr<const std::string> _oldValue;    // under the value lock
    std::unique_ptr<CvGlobalVariablePrivate> _priv;  // under the tree lock
};

// The children of one variable, in the order they were made.
class CvGlobalVariablePrivate {
  public:
    CvGlobalVariablePrivate();
    ~CvGlobalVariablePrivate();
    CvGlobalNamedVariable* find(const char* name);
    CvGlobalNamedVariable* findOrCreate(const char* name, const char* path);

  private:
    struct Children;
    std::unique_ptr<Children> children_;
};

// A handle on the variable at a path, given a default when it has no value yet.
class CvGlobalProperty {
  public:
    CvGlobalProperty(const char* path, const char* defaultValue = nullptr);
    CvGlobalNamedVariable& variable() const { return _var; }

    // Applies a properties file: lines "name = value", where ";" and "#" start comments.
    // A missing file is ignored. Each applied line is traced, values of names that look
    // like secrets (PASSW, SECRET, KEY) masked.
    static void ReadPropertiesFile(const char* fileName);

  private:
    CvGlobalNamedVariable& _var;
};
